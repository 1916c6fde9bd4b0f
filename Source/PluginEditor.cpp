/*
 * Builds the fixed hardware-style panel and binds every control to the processor's parameter tree,
 * so a moved control sets its parameter and a host change moves the control. The constructor
 * creates the ten knobs, the wave and mode boxes, the run button, three bar sliders and sixteen
 * step columns; resized places them at fixed coordinates, and paint draws the panel, section
 * strips and lettering around the two stored panel rectangles. A 30 Hz timer reads the processor's
 * atomic playing step with the length and mode parameters to highlight columns. RANDOM and CLEAR
 * write each step's five parameters in normalised units through the host-notifying setter.
 */
#include "PluginEditor.h"

#include "BinaryData.h"

namespace
{
// A knob's parameter ID and caption; the array order is the left-to-right order of the knob row.
struct KnobPlace
{
    const char* id;
    const char* caption;
};

// Ten places, so resized splits the 1096 px row into ten columns of 109 px.
constexpr KnobPlace knobPlaces[] = {
    {"tune", "Tune"},     {"cutoff", "Cutoff"},    {"reso", "Resonance"},  {"envmod", "Env Mod"},  {"decay", "Decay"},
    {"accent", "Accent"}, {"slide", "Slide Time"}, {"drive", "Overdrive"}, {"tone", "Drive Tone"}, {"volume", "Volume"},
};
} // namespace

MorvekEditor::MorvekEditor (MorvekProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processorRef (p)
{
    setLookAndFeel (&lookAndFeel);

    // Parsing can fail and leave the logo null; paint checks for that before each draw.
    logo = juce::Drawable::createFromImageData (BinaryData::Zund_svg, (size_t) BinaryData::Zund_svgSize);
    if (logo != nullptr)
        logo->replaceColour (juce::Colours::black, grevlinui::acid);

    auto& apvts = processorRef.apvts;
    using Attachments = juce::AudioProcessorValueTreeState;

    for (const auto& place : knobPlaces)
        addAndMakeVisible (knobs.add (new Knob (apvts, place.id, place.caption)));

    // Item IDs start at 1 because a combo box treats ID 0 as no selection; the attachment selects
    // by item index, so the list order must follow the parameter's choice order.
    waveBox.addItemList ({"SAW", "SQUARE"}, 1);
    modeBox.addItemList ({"SEQUENCER", "MIDI"}, 1);
    addAndMakeVisible (waveBox);
    addAndMakeVisible (modeBox);
    waveAttachment = std::make_unique<Attachments::ComboBoxAttachment> (apvts, "wave", waveBox);
    modeAttachment = std::make_unique<Attachments::ComboBoxAttachment> (apvts, "mode", modeBox);

    // The attachment reads the button's toggle state, so a click must flip it for "run" to change.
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

    const std::pair<juce::Label*, const char*> captions[] = {{&tempoLabel, "TEMPO"},
                                                             {&transposeLabel, "TRANSPOSE"},
                                                             {&lengthLabel, "LENGTH"},
                                                             {&waveLabel, "WAVE"},
                                                             {&modeLabel, "MODE"}};
    for (const auto& [label, caption] : captions)
    {
        label->setText (caption, juce::dontSendNotification);
        label->setFont (grevlinui::panelFont (11.0f, juce::Font::bold));
        label->setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (*label);
    }

    randomButton.onClick = [this] { randomisePattern(); };
    clearButton.onClick = [this] { clearPattern(); };
    randomButton.setColour (juce::TextButton::textColourOffId, grevlinui::text);
    clearButton.setColour (juce::TextButton::textColourOffId, grevlinui::text);
    addAndMakeVisible (randomButton);
    addAndMakeVisible (clearButton);

    // Each column is built with its step index, 0 to 15.
    for (int i = 0; i < MorvekProcessor::numSteps; ++i)
        addAndMakeVisible (stepColumns.add (new StepColumn (apvts, i)));

    // A slider builds its value box before it has a parent and copies the colours of the look it finds
    // then; unlike a combo box it does not refresh when it is added, so hand it the panel's look now.
    sendLookAndFeelChange();

    // Sizing triggers resized, which lays out every child created above.
    setSize (1180, 660);
    startTimerHz (30);
    // An editor opened while the pattern plays shows the sounding step at once, not a tick later.
    timerCallback();
}

MorvekEditor::~MorvekEditor()
{
    // The timer stops first so no callback runs while members are torn down; the look is cleared
    // before the lookAndFeel member it points at is destroyed.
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
    // With ten knobs each column is 109 px, narrowed to 103 px by 3 px on either side; the 6 px
    // left over stays at the row's right end.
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

    // Columns sit 68 px apart and 63 px wide, leaving 5 px gaps; the last starts at 42 + 68 × 15 =
    // 1062 and ends at 1125, inside the pattern panel.
    for (int i = 0; i < stepColumns.size(); ++i)
        stepColumns[i]->setBounds (42 + 68 * i, 405, 63, 196);
}

void MorvekEditor::timerCallback()
{
    // The processor stores -1 when no step sounds, which matches no column index.
    const int sounding = processorRef.playingStep.load();
    const float length = processorRef.apvts.getRawParameterValue ("length")->load();
    const float mode = processorRef.apvts.getRawParameterValue ("mode")->load();
    // Choice 0 is SEQUENCER, so a raw value below 0.5 means sequencer mode; in MIDI mode every
    // column is left unlit.
    const bool sequencer = mode < 0.5f;

    for (int i = 0; i < stepColumns.size(); ++i)
    {
        const bool current = sequencer && i == sounding;
        // A length of 8 marks columns 0 to 7 as inside the pattern.
        const bool active = sequencer && i < (int) length;
        stepColumns[i]->setHighlight (current, active);
    }
}

//==============================================================================
void MorvekEditor::writeStep (int step, const char* suffix, float normalisedValue)
{
    // An ID that names no parameter gives null and nothing is written; the value must already be
    // in the 0 to 1 range.
    if (auto* parameter = processorRef.apvts.getParameter (ParameterId::step (step, suffix)))
        parameter->setValueNotifyingHost (normalisedValue);
}

void MorvekEditor::randomisePattern()
{
    // Semitones above the step's C: a minor-pentatonic acid line, weighted towards the root and fifth.
    static constexpr int noteTable[] = {0, 0, 0, 3, 5, 7, 7, 10, 12};
    auto& random = juce::Random::getSystemRandom();

    for (int i = 0; i < MorvekProcessor::numSteps; ++i)
    {
        // One of nine equally likely slots: the root fills three, the fifth two, so each is picked
        // that much more often.
        const int note = random.nextInt (9);
        const float octave = random.nextFloat();
        // Semitones over 12 give the normalised value, e.g. a fifth of 7 writes 0.583.
        writeStep (i, "note", (float) noteTable[note] / 12.0f);
        // About 15% of steps go to the lowest octave, 15% to the highest and 70% to the middle.
        writeStep (i, "oct", octave < 0.15f ? 0.0f : (octave > 0.85f ? 1.0f : 0.5f));

        const float gate = random.nextFloat();
        // Roughly 82% of steps sound, 25% are accented and 20% slide.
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
        // Every step goes back to C in the middle octave with its gate open and no accent or
        // slide.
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
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xFF303536), 0.0f, 0.0f, grevlinui::bg, 0.0f, (float) h, false));
    g.fillRoundedRectangle (panelArea, 9.0f);

    g.setColour (grevlinui::dim.withAlpha (0.45f));
    g.drawRoundedRectangle (panelArea.reduced (4.0f), 6.0f, 1.0f);

    // A faint white line every 3 px gives the panel a brushed texture.
    for (int y = 14; y < h - 10; y += 3)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x03));
        g.drawHorizontalLine (y, 14.0f, (float) (w - 14));
    }

    // Four 8 px screw heads, each inset from its corner.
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

    // The final true lets text that overflows its area end in an ellipsis rather than spill
    // outside it.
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

    // The rounded outline and the 18 px title strip are both taken from the section rectangle
    // stored by resized.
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
    // The thirty-eight spaces push each title group across the strip to stand over its own knobs.
    drawSection (soundPanel, "SOUND CONTROL" + gap + "VCO / VCF / ENVELOPE" + gap + "MOD / FX / OUTPUT");
    drawSection (patternPanel, "PATTERN CONTROL  /  16 STEPS");

    g.setColour (grevlinui::dim);
    g.setFont (grevlinui::panelFont (10.0f, juce::Font::bold));
    drawTextLine ("PITCH     /     OCTAVE     /     GATE     /     ACCENT     /     SLIDE",
                  {40.0f, 380.0f, 700.0f, 18.0f});

    // A small copy of the logo in the footer, beside the licence line.
    if (logo != nullptr)
        logo->drawWithin (g, {36.0f, 630.0f, 28.0f, 11.0f}, juce::RectanglePlacement::centred, 1.0f);

    drawTextLine ("01     /     CREATIVE COMMONS CC0", {78.0f, 627.0f, 480.0f, 16.0f});
    drawTextLine ("TURN IT. TIE IT. ACID.", {870.0f, 627.0f, 270.0f, 16.0f}, juce::Justification::centredRight);
}
