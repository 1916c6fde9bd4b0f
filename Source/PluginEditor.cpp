#include "PluginEditor.h"

#include "BinaryData.h"

#include <algorithm>
#include <cmath>

//==============================================================================
namespace grevlinui
{
LookAndFeel::LookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, panelHi);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::arrowColourId, dim);
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, acid.withAlpha ((juce::uint8) 0x40));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFFFFFFFF));
    setColour (juce::Label::textColourId, dim);
    setColour (juce::Slider::textBoxTextColourId, text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonColourId, panelHi);
    setColour (juce::TextButton::buttonOnColourId, acid);
    setColour (juce::TextButton::textColourOffId, text);
    setColour (juce::TextButton::textColourOnId, bg);
}

LookAndFeel::~LookAndFeel() = default;

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The body is the panel's own hardware, so the button's background colour is not used.
    const auto r = button.getLocalBounds().toFloat().reduced (1.5f);

    auto base = shouldDrawButtonAsDown ? juce::Colour (0xFF16191B) : juce::Colour (0xFF303638);
    if (shouldDrawButtonAsHighlighted)
        base = base.brighter (0.12f);

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (r.expanded (1.0f), 2.0f);

    g.setGradientFill (juce::ColourGradient (base.brighter (0.12f), r.getX(), r.getY(),
                                             base.darker (0.2f), r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, 2.0f);

    g.setColour (dim.withAlpha (0.35f));
    g.drawRoundedRectangle (r, 2.0f, 1.0f);

    if (button.getToggleState())
    {
        const auto on = button.findColour (juce::TextButton::buttonOnColourId);
        const auto cx = r.getCentreX();
        g.setColour (on.withAlpha (0.18f));
        g.fillEllipse (cx - 7.0f, 3.5f, 14.0f, 8.0f);
        g.setColour (on);
        g.fillEllipse (cx - 2.5f, 4.5f, 5.0f, 5.0f);
    }
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (panelFont (11.5f, juce::Font::bold));
    // Toggled-on buttons keep the off colour: the lamp, not the text, shows the state.
    g.setColour (button.findColour (juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.4f));

    auto area = button.getLocalBounds();
    if (button.getToggleState())
        area = {0, 6, button.getWidth(), std::max (0, button.getHeight() - 6)}; // room for the lamp

    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1);
}

void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId)
                     .withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.4f));
    const auto r = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (1.0f);
    g.fillRoundedRectangle (r, 2.0f);

    g.setColour (dim.withAlpha (0.4f));
    g.drawRoundedRectangle (r, 2.0f, 1.0f);
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return panelFont (13.0f, juce::Font::bold);
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // No arrow is drawn, so the text may use the whole box.
    label.setBounds (0, 0, box.getWidth(), box.getHeight());
    label.setJustificationType (juce::Justification::centred);
    label.setFont (getComboBoxFont (box));
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto b = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (4.0f);
    const auto radius = std::min (b.getWidth(), b.getHeight()) / 2.0f;
    const auto c = b.getCentre();
    const auto range = rotaryEndAngle - rotaryStartAngle;

    // Angles run clockwise from twelve o'clock, as JUCE passes them.
    const auto pointAt = [c] (float r, float angle)
    { return juce::Point<float> (c.x + r * std::sin (angle), c.y - r * std::cos (angle)); };

    for (int i = 0; i <= 20; ++i)
    {
        const auto angle = (float) i * range / 20.0f + rotaryStartAngle;
        const bool major = i % 5 == 0;
        const auto length = major ? 7.0f : 4.0f;
        g.setColour (dim.withAlpha (major ? 0.95f : 0.5f));
        g.drawLine ({pointAt (radius - length, angle), pointAt (radius, angle)}, 1.0f);
    }

    const auto body = radius - 10.0f;
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillEllipse (c.x - body - 2.0f, c.y - body + 1.0f, 2.0f * body + 4.0f, 2.0f * body + 4.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF454A4C), c.x, c.y - body,
                                             juce::Colour (0xFF101213), c.x, c.y + body, false));
    g.fillEllipse (c.x - body, c.y - body, 2.0f * body, 2.0f * body);

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    for (int j = 0; j < 40; ++j)
    {
        const auto angle = (float) j * 6.2831855f / 40.0f;
        const auto s = std::sin (angle), co = std::cos (angle);
        g.drawLine (c.x + (body - 3.0f) * s, c.y + (body - 3.0f) * co, c.x + body * s, c.y + body * co, 1.4f);
    }

    const auto cap = body - 5.0f;
    const auto capArea = juce::Rectangle<float> (c.x - cap, c.y - cap, 2.0f * cap, 2.0f * cap);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF414648), c.x, c.y - cap,
                                             juce::Colour (0xFF272A2C), c.x, c.y + cap, false));
    g.fillEllipse (capArea);
    g.setColour (juce::Colours::black);
    g.drawEllipse (capArea, 1.8f);

    juce::Path pointer;
    pointer.addRoundedRectangle (-1.6f, 1.0f - cap, 3.2f, 0.35f * cap, 0.6f);
    g.setColour (slider.isEnabled() ? accentCol : dim);
    g.fillPath (pointer, juce::AffineTransform::rotation (rotaryStartAngle + sliderPos * range).translated (c));
}
} // namespace grevlinui

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& caption)
    : attachment (state, paramId, slider)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 16);
    slider.setRotaryParameters (-2.3561945f, 2.3561945f, true);

    auto* parameter = state.getParameter (paramId);
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));

    if (paramId == "slide")
        slider.setTextValueSuffix (" ms");
    else if (paramId == "volume")
        slider.setTextValueSuffix (" dB");

    addAndMakeVisible (slider);

    label.setText (caption.toUpperCase(), juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (grevlinui::panelFont (12.0f, juce::Font::bold));
    addAndMakeVisible (label);
}

Knob::~Knob() = default;

void Knob::resized()
{
    auto area = getLocalBounds();
    label.setBounds (area.removeFromTop (18));
    slider.setBounds (area);
}

//==============================================================================
StepColumn::StepColumn (juce::AudioProcessorValueTreeState& state, int index)
    : stepIndex (index)
{
    noteBox.addItemList ({"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B", "C'"}, 1);
    octaveBox.addItemList ({"DN", "--", "UP"}, 1);
    addAndMakeVisible (noteBox);
    addAndMakeVisible (octaveBox);

    gateButton.setColour (juce::TextButton::buttonOnColourId, grevlinui::accentCol);
    accentButton.setColour (juce::TextButton::buttonOnColourId, grevlinui::accentCol);
    slideButton.setColour (juce::TextButton::buttonOnColourId, grevlinui::slideCol);

    for (auto* button : {&gateButton, &accentButton, &slideButton})
    {
        button->setClickingTogglesState (true);
        addAndMakeVisible (*button);
    }

    // Also runs when the attachment changes the toggle, so the text follows the parameter from any source.
    gateButton.onStateChange = [this]
    { updateGateText(); };

    // The boxes hold their items already, so each attachment's first update selects the right one.
    using Attachments = juce::AudioProcessorValueTreeState;
    noteAttachment = std::make_unique<Attachments::ComboBoxAttachment> (state, MorvekProcessor::stepId (stepIndex, "note"), noteBox);
    octaveAttachment = std::make_unique<Attachments::ComboBoxAttachment> (state, MorvekProcessor::stepId (stepIndex, "oct"), octaveBox);
    gateAttachment = std::make_unique<Attachments::ButtonAttachment> (state, MorvekProcessor::stepId (stepIndex, "gate"), gateButton);
    accentAttachment = std::make_unique<Attachments::ButtonAttachment> (state, MorvekProcessor::stepId (stepIndex, "acc"), accentButton);
    slideAttachment = std::make_unique<Attachments::ButtonAttachment> (state, MorvekProcessor::stepId (stepIndex, "sld"), slideButton);

    updateGateText();
}

StepColumn::~StepColumn() = default;

void StepColumn::updateGateText()
{
    gateButton.setButtonText (gateButton.getToggleState() ? "ON" : "REST");
}

void StepColumn::resized()
{
    auto r = getLocalBounds();
    // The top strip holds the lamp and the bottom one the step number.
    r.removeFromTop (28);
    r.removeFromBottom (16);

    const int rowHeight = r.getHeight() / 5;
    for (auto* control : std::initializer_list<juce::Component*>{&noteBox, &octaveBox, &gateButton, &accentButton, &slideButton})
        control->setBounds (r.removeFromTop (rowHeight).reduced (4, 2));
}

void StepColumn::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (isCurrent ? grevlinui::panelHi.brighter (0.08f) : grevlinui::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 2.0f);

    const auto lampBand = std::min (h, 26.0f);
    const auto lamp = juce::Rectangle<float> (w / 2.0f - 5.0f, lampBand / 2.0f - 3.0f, 10.0f, 10.0f);
    if (isCurrent)
    {
        g.setColour (grevlinui::accentCol.withAlpha (0.3f));
        g.fillEllipse (lamp.expanded (4.0f));
    }
    g.setColour (isCurrent ? grevlinui::accentCol : juce::Colour (0xFF383B3C));
    g.fillEllipse (lamp);

    // Every fourth step is numbered brighter, like the beat marks of a step sequencer.
    g.setColour (stepIndex % 4 == 0 ? grevlinui::text : grevlinui::dim);
    g.setFont (grevlinui::panelFont (10.0f, juce::Font::bold));
    const auto numberBand = std::min (h, 16.0f);
    g.drawText (juce::String (stepIndex + 1), juce::Rectangle<float> (0.0f, h - numberBand, w, numberBand),
                juce::Justification::centred, true);

    if (!isActive)
    {
        g.setColour (grevlinui::bg.withAlpha (0.6f));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    }
}

//==============================================================================
namespace
{
struct KnobSpec
{
    const char* id;
    const char* caption;
};

constexpr KnobSpec knobSpecs[] = {
    {"tune", "Tune"},
    {"cutoff", "Cutoff"},
    {"reso", "Resonance"},
    {"envmod", "Env Mod"},
    {"decay", "Decay"},
    {"accent", "Accent"},
    {"slide", "Slide Time"},
    {"drive", "Overdrive"},
    {"tone", "Drive Tone"},
    {"volume", "Volume"},
};
} // namespace

MorvekEditor::MorvekEditor (MorvekProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processorRef (p)
{
    setLookAndFeel (&lookAndFeel);

    logo = juce::Drawable::createFromImageData (BinaryData::Zund_svg, (size_t) BinaryData::Zund_svgSize);
    if (logo != nullptr)
        logo->replaceColour (juce::Colours::black, grevlinui::acid);

    auto& apvts = processorRef.apvts;
    using Attachments = juce::AudioProcessorValueTreeState;

    for (const auto& spec : knobSpecs)
        addAndMakeVisible (knobs.add (new Knob (apvts, spec.id, spec.caption)));

    waveBox.addItemList ({"SAW", "SQUARE"}, 1);
    modeBox.addItemList ({"SEQUENCER", "MIDI"}, 1);
    addAndMakeVisible (waveBox);
    addAndMakeVisible (modeBox);
    waveAttachment = std::make_unique<Attachments::ComboBoxAttachment> (apvts, "wave", waveBox);
    modeAttachment = std::make_unique<Attachments::ComboBoxAttachment> (apvts, "mode", modeBox);

    runButton.setClickingTogglesState (true);
    runButton.setTooltip ("Play the pattern from the internal clock when the host is stopped");
    addAndMakeVisible (runButton);
    runAttachment = std::make_unique<Attachments::ButtonAttachment> (apvts, "run", runButton);

    for (auto* slider : {&tempoSlider, &transposeSlider, &lengthSlider})
    {
        slider->setSliderStyle (juce::Slider::LinearBar);
        slider->setColour (juce::Slider::trackColourId, grevlinui::acid.withAlpha ((juce::uint8) 0x40));
        slider->setColour (juce::Slider::backgroundColourId, grevlinui::panelHi);
        addAndMakeVisible (*slider);
    }
    tempoAttachment = std::make_unique<Attachments::SliderAttachment> (apvts, "tempo", tempoSlider);
    transposeAttachment = std::make_unique<Attachments::SliderAttachment> (apvts, "transpose", transposeSlider);
    lengthAttachment = std::make_unique<Attachments::SliderAttachment> (apvts, "length", lengthSlider);
    tempoSlider.setTextValueSuffix (" bpm");
    tempoSlider.setNumDecimalPlacesToDisplay (0);

    const std::pair<juce::Label*, const char*> captions[] = {
        {&tempoLabel, "TEMPO"}, {&transposeLabel, "TRANSPOSE"}, {&lengthLabel, "LENGTH"}, {&waveLabel, "WAVE"}, {&modeLabel, "MODE"}};
    for (const auto& [label, caption] : captions)
    {
        label->setText (caption, juce::dontSendNotification);
        label->setFont (grevlinui::panelFont (11.0f, juce::Font::bold));
        label->setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (*label);
    }

    randomButton.onClick = [this]
    { randomisePattern(); };
    clearButton.onClick = [this]
    { clearPattern(); };
    randomButton.setColour (juce::TextButton::textColourOffId, grevlinui::text);
    clearButton.setColour (juce::TextButton::textColourOffId, grevlinui::text);
    addAndMakeVisible (randomButton);
    addAndMakeVisible (clearButton);

    for (int i = 0; i < MorvekProcessor::numSteps; ++i)
        addAndMakeVisible (stepColumns.add (new StepColumn (apvts, i)));

    // A slider builds its value box before it has a parent and copies the colours of the look it finds
    // then; unlike a combo box it does not refresh when it is added, so hand it the panel's look now.
    sendLookAndFeelChange();

    setSize (1180, 660);
    startTimerHz (30);
    // An editor opened while the pattern plays shows the sounding step at once, not a tick later.
    timerCallback();
}

MorvekEditor::~MorvekEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void MorvekEditor::resized()
{
    modeLabel.setBounds (660, 32, 42, 42);
    modeBox.setBounds (702, 37, 150, 32);
    waveLabel.setBounds (876, 32, 44, 42);
    waveBox.setBounds (920, 37, 135, 32);

    soundPanel = {28, 100, 1124, 182};
    auto knobRow = juce::Rectangle<int> (42, 134, 1096, 139);
    const int columnWidth = knobRow.getWidth() / knobs.size();
    for (auto* knob : knobs)
        knob->setBounds (knobRow.removeFromLeft (columnWidth).reduced (3, 0));

    patternPanel = {28, 302, 1124, 313};
    runButton.setBounds (42, 336, 95, 34);
    tempoLabel.setBounds (157, 336, 52, 34);
    tempoSlider.setBounds (209, 336, 116, 34);
    transposeLabel.setBounds (349, 336, 78, 34);
    transposeSlider.setBounds (427, 336, 95, 34);
    lengthLabel.setBounds (546, 336, 54, 34);
    lengthSlider.setBounds (600, 336, 90, 34);
    clearButton.setBounds (1052, 336, 86, 34);
    randomButton.setBounds (940, 336, 100, 34);

    for (int i = 0; i < stepColumns.size(); ++i)
        stepColumns[i]->setBounds (42 + 68 * i, 405, 63, 196);
}

void MorvekEditor::timerCallback()
{
    const int sounding = processorRef.playingStep.load();
    const float length = processorRef.apvts.getRawParameterValue ("length")->load();
    const float mode = processorRef.apvts.getRawParameterValue ("mode")->load();
    const bool sequencer = mode < 0.5f;

    for (int i = 0; i < stepColumns.size(); ++i)
    {
        auto& column = *stepColumns[i];
        const bool current = sequencer && i == sounding;
        const bool active = sequencer && i < (int) length;

        if (column.isCurrent != current)
        {
            column.isCurrent = current;
            column.repaint();
        }
        if (column.isActive != active)
        {
            column.isActive = active;
            column.repaint();
        }
    }
}

//==============================================================================
void MorvekEditor::writeStep (int step, const char* suffix, float normalisedValue)
{
    if (auto* parameter = processorRef.apvts.getParameter (MorvekProcessor::stepId (step, suffix)))
        parameter->setValueNotifyingHost (normalisedValue);
}

void MorvekEditor::randomisePattern()
{
    // Semitones above the step's C: a minor-pentatonic acid line, weighted towards the root and fifth.
    static constexpr int noteTable[] = {0, 0, 0, 3, 5, 7, 7, 10, 12};
    auto& random = juce::Random::getSystemRandom();

    for (int i = 0; i < MorvekProcessor::numSteps; ++i)
    {
        const int note = random.nextInt (9);
        const float octave = random.nextFloat();
        writeStep (i, "note", (float) noteTable[note] / 12.0f);
        writeStep (i, "oct", octave < 0.15f ? 0.0f : (octave > 0.85f ? 1.0f : 0.5f));

        const float gate = random.nextFloat();
        writeStep (i, "gate", gate < 0.82f ? 1.0f : 0.0f);
        const float accent = random.nextFloat();
        writeStep (i, "acc", accent < 0.25f ? 1.0f : 0.0f);
        const float slide = random.nextFloat();
        writeStep (i, "sld", slide < 0.2f ? 1.0f : 0.0f);
    }
}

void MorvekEditor::clearPattern()
{
    for (int i = 0; i < MorvekProcessor::numSteps; ++i)
    {
        writeStep (i, "note", 0.0f);
        writeStep (i, "acc", 0.0f);
        writeStep (i, "sld", 0.0f);
        writeStep (i, "oct", 0.5f);
        writeStep (i, "gate", 1.0f);
    }
}

//==============================================================================
void MorvekEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (juce::Colour (0xFF0E1011));

    const auto panelArea = getLocalBounds().reduced (5).toFloat();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF303536), 0.0f, 0.0f, grevlinui::bg, 0.0f, (float) h, false));
    g.fillRoundedRectangle (panelArea, 9.0f);

    g.setColour (grevlinui::dim.withAlpha (0.45f));
    g.drawRoundedRectangle (panelArea.reduced (4.0f), 6.0f, 1.0f);

    for (int y = 14; y < h - 10; y += 3)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x03));
        g.drawHorizontalLine (y, 14.0f, (float) (w - 14));
    }

    const juce::Point<int> screws[] = {{14, 14}, {w - 22, 14}, {14, h - 22}, {w - 22, h - 22}};
    for (const auto screw : screws)
    {
        const auto s = screw.toFloat();
        g.setColour (juce::Colour (0xFF0E1112));
        g.fillEllipse (s.x, s.y, 8.0f, 8.0f);
        g.setColour (grevlinui::dim.withAlpha (0.45f));
        g.drawLine (s.x + 2.0f, s.y + 6.0f, s.x + 6.0f, s.y + 2.0f, 1.0f);
    }

    if (logo != nullptr)
        logo->drawWithin (g, {36.0f, 29.0f, 98.0f, 38.0f}, juce::RectanglePlacement::centred, 1.0f);

    const auto drawTextLine = [&g] (const juce::String& line, juce::Rectangle<float> area,
                                    juce::Justification justification = juce::Justification::centredLeft)
    { g.drawText (line, area, justification, true); };

    g.setColour (grevlinui::acid);
    g.setFont (grevlinui::panelFont (34.0f, juce::Font::bold));
    drawTextLine ("V17", {145.0f, 23.0f, 100.0f, 47.0f});
    g.setFont (grevlinui::panelFont (12.0f, juce::Font::plain));
    drawTextLine ("MODIFIED ACID BASS SYNTHESIZER", {36.0f, 62.0f, 320.0f, 20.0f});
    g.setFont (grevlinui::panelFont (11.0f, juce::Font::bold));
    drawTextLine ("ZUND", {390.0f, 33.0f, 190.0f, 18.0f});

    g.setColour (grevlinui::dim);
    g.setFont (grevlinui::panelFont (10.0f, juce::Font::plain));
    drawTextLine ("DIODE LADDER  /  4x ENGINE", {390.0f, 53.0f, 210.0f, 18.0f});

    const auto drawSection = [&g, &drawTextLine] (juce::Rectangle<int> area, const juce::String& title)
    {
        g.setColour (grevlinui::dim.withAlpha (0.7f));
        g.drawRoundedRectangle (area.toFloat(), 3.0f, 1.0f);

        const auto strip = area.reduced (1).withHeight (18);
        g.setColour (grevlinui::acid);
        g.fillRect (strip);

        g.setColour (grevlinui::bg);
        g.setFont (grevlinui::panelFont (11.0f, juce::Font::bold));
        drawTextLine (title, strip.reduced (10, 0).toFloat());
    };

    // Each group of the title stands over its own knobs; the gaps are spaces, not justification.
    const auto gap = juce::String::repeatedString (" ", 38);
    drawSection (soundPanel, "SOUND CONTROL" + gap + "VCO / VCF / ENVELOPE" + gap + "MOD / FX / OUTPUT");
    drawSection (patternPanel, "PATTERN CONTROL  /  16 STEPS");

    g.setColour (grevlinui::dim);
    g.setFont (grevlinui::panelFont (10.0f, juce::Font::bold));
    drawTextLine ("PITCH     /     OCTAVE     /     GATE     /     ACCENT     /     SLIDE", {40.0f, 380.0f, 700.0f, 18.0f});

    if (logo != nullptr)
        logo->drawWithin (g, {36.0f, 630.0f, 28.0f, 11.0f}, juce::RectanglePlacement::centred, 1.0f);

    drawTextLine ("01     /     CREATIVE COMMONS CC0", {78.0f, 627.0f, 480.0f, 16.0f});
    drawTextLine ("TURN IT. TIE IT. ACID.", {870.0f, 627.0f, 270.0f, 16.0f}, juce::Justification::centredRight);
}
