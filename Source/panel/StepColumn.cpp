/*
 * Builds one step's column: two combo boxes and three toggle buttons, each attached to that step's
 * parameter through ParameterId::step, with the step's lamp and number painted around them. The
 * widgets are filled and set up before the attachments are made, and the gate button's text
 * follows its toggle through onStateChange. setHighlight stores whether the step is current and in
 * the pattern and repaints only when either changes; paint reads those two flags.
 */
#include "panel/StepColumn.h"

#include "panel/LookAndFeel.h"
#include "Parameters.h"

#include <algorithm>

StepColumn::StepColumn (juce::AudioProcessorValueTreeState& state, int index)
    : stepIndex (index)
{
    // Item ids start at 1; the attachment selects by position, so this order ties each name to a
    // parameter value.
    noteBox.addItemList ({"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B", "C'"}, 1);
    octaveBox.addItemList ({"DN", "--", "UP"}, 1);
    addAndMakeVisible (noteBox);
    addAndMakeVisible (octaveBox);

    // Gate and accent share the accent lamp colour and slide has its own; drawButtonBackground
    // reads these.
    gateButton.setColour (juce::TextButton::buttonOnColourId, grevlinui::accentCol);
    accentButton.setColour (juce::TextButton::buttonOnColourId, grevlinui::accentCol);
    slideButton.setColour (juce::TextButton::buttonOnColourId, grevlinui::slideCol);

    for (auto* button : {&gateButton, &accentButton, &slideButton})
    {
        // Clicking flips the toggle itself, so the button attachments see the change and pass it
        // to the parameter.
        button->setClickingTogglesState (true);
        addAndMakeVisible (*button);
    }

    // Also runs when the attachment changes the toggle, so the text follows the parameter from any source.
    gateButton.onStateChange = [this] { updateGateText(); };

    // The boxes hold their items already, so each attachment's first update selects the right one.
    using Attachments = juce::AudioProcessorValueTreeState;
    noteAttachment =
        std::make_unique<Attachments::ComboBoxAttachment> (state, ParameterId::step (stepIndex, "note"), noteBox);
    octaveAttachment =
        std::make_unique<Attachments::ComboBoxAttachment> (state, ParameterId::step (stepIndex, "oct"), octaveBox);
    gateAttachment =
        std::make_unique<Attachments::ButtonAttachment> (state, ParameterId::step (stepIndex, "gate"), gateButton);
    accentAttachment =
        std::make_unique<Attachments::ButtonAttachment> (state, ParameterId::step (stepIndex, "acc"), accentButton);
    slideAttachment =
        std::make_unique<Attachments::ButtonAttachment> (state, ParameterId::step (stepIndex, "sld"), slideButton);

    // Needed because the attachment's first update may leave the toggle unchanged; e.g. a gate
    // parameter that starts off leaves the button's text "ON" until this sets "REST".
    updateGateText();
}

StepColumn::~StepColumn() = default;

void StepColumn::updateGateText()
{
    gateButton.setButtonText (gateButton.getToggleState() ? "ON" : "REST");
}

void StepColumn::setHighlight (bool isCurrentStep, bool isInPattern)
{
    // Returning early avoids a repaint on every call when nothing changed.
    if (current == isCurrentStep && active == isInPattern)
        return;

    current = isCurrentStep;
    active = isInPattern;
    repaint();
}

void StepColumn::resized()
{
    auto r = getLocalBounds();
    // The top strip holds the lamp and the bottom one the step number.
    r.removeFromTop (28);
    r.removeFromBottom (16);

    // E.g. a 200-pixel column leaves 200 - 28 - 16 = 156, giving five rows of 31 and one spare
    // pixel at the bottom.
    const int rowHeight = r.getHeight() / 5;
    for (auto* control :
         std::initializer_list<juce::Component*>{&noteBox, &octaveBox, &gateButton, &accentButton, &slideButton})
        control->setBounds (r.removeFromTop (rowHeight).reduced (4, 2));
}

void StepColumn::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (current ? grevlinui::panelHi.brighter (0.08f) : grevlinui::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 2.0f);

    const auto lampBand = std::min (h, 26.0f);
    // The lamp is centred horizontally; lampBand keeps it within a column shorter than 26 pixels.
    // For taller columns it spans y = 10 to 20.
    const auto lamp = juce::Rectangle<float> (w / 2.0f - 5.0f, lampBand / 2.0f - 3.0f, 10.0f, 10.0f);
    if (current)
    {
        g.setColour (grevlinui::accentCol.withAlpha (0.3f));
        g.fillEllipse (lamp.expanded (4.0f));
    }
    g.setColour (current ? grevlinui::accentCol : juce::Colour (0xFF383B3C));
    g.fillEllipse (lamp);

    // Every fourth step is numbered brighter, like the beat marks of a step sequencer.
    g.setColour (stepIndex % 4 == 0 ? grevlinui::text : grevlinui::dim);
    g.setFont (grevlinui::panelFont (10.0f, juce::Font::bold));
    const auto numberBand = std::min (h, 16.0f);
    // Numbers are shown from 1, so stepIndex 0 prints "1" and steps 1, 5, 9 and 13 are the bright
    // ones.
    g.drawText (juce::String (stepIndex + 1), juce::Rectangle<float> (0.0f, h - numberBand, w, numberBand),
                juce::Justification::centred, true);

    // The veil is painted last in paint, so it dims the background, lamp and number; the child
    // controls paint after paint and are not covered.
    if (!active)
    {
        g.setColour (grevlinui::bg.withAlpha (0.6f));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    }
}
