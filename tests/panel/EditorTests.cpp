/*
 * Tests MorvekEditor against its processor: where each child sits, what it shows, and how widgets
 * and parameters follow each other in both directions, including automation from another thread
 * and a state load. They also cover how the timer refresh marks the current and active step
 * columns, and what the RANDOM and CLEAR buttons write. Children are found by their position in
 * the editor's child list, and childAs throws when a position holds something else. The paint
 * tests render the panel and a look-and-feel button to images and check pixel colours.
 */
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace
{
// The editor's children in the order it adds them; the tooltip window is always on top, so it stays last.
constexpr int firstKnob = 0, waveBoxIndex = 10, modeBoxIndex = 11, runIndex = 12, tempoIndex = 13, transposeIndex = 14,
              lengthIndex = 15, tempoLabelIndex = 16, transposeLabelIndex = 17, lengthLabelIndex = 18,
              waveLabelIndex = 19, modeLabelIndex = 20, randomIndex = 21, clearIndex = 22, firstColumn = 23,
              tooltipIndex = 39, numChildren = 40;

// A step column's children in the order it adds them.
constexpr int noteIndex = 0, octaveIndex = 1, gateIndex = 2, accentIndex = 3, slideIndex = 4;

template <typename Widget>
Widget& childAs (juce::Component& parent, int index)
{
    // dynamic_cast gives null both for an index past the end and for a child of another type, so
    // one check covers both.
    if (auto* widget = dynamic_cast<Widget*> (parent.getChildComponent (index)))
        return *widget;
    // Throwing instead of dereferencing null makes googletest report the test as failed with this
    // message.
    throw std::logic_error ("child " + std::to_string (index) + " of " + parent.getName().toStdString() +
                            " is missing or of another type");
}

// testValue is in the parameter's own units. suffix is what the slider appends to the parameter's
// text, for example " ms" for slide time.
struct KnobCase
{
    const char* id;
    const char* label;
    float testValue;
    const char* suffix;
};

const KnobCase knobCases[] = {
    {"tune", "TUNE", 3.5f, ""},
    {"cutoff", "CUTOFF", 0.8f, ""},
    {"reso", "RESONANCE", 0.1f, ""},
    {"envmod", "ENV MOD", 0.9f, ""},
    {"decay", "DECAY", 0.6f, ""},
    {"accent", "ACCENT", 0.2f, ""},
    {"slide", "SLIDE TIME", 150.0f, " ms"},
    {"drive", "OVERDRIVE", 0.75f, ""},
    {"tone", "DRIVE TONE", 0.4f, ""},
    {"volume", "VOLUME", -20.0f, " dB"},
};

// Indexed by a step column's child index, so gateIndex 2 picks "gate" and slideIndex 4 picks
// "sld".
const char* const stepSuffixes[] = {"note", "oct", "gate", "acc", "sld"};

class EditorFixture : public ::testing::Test
{
protected:
    // Declared after the processor, so the editor is deleted first.
    MorvekProcessor processor;
    std::unique_ptr<MorvekEditor> editor = std::make_unique<MorvekEditor> (processor);

    juce::Component& child (int index) { return *editor->getChildComponent (index); }
    // Inside a Knob the slider is child 0 and the caption label is child 1.
    juce::Slider& knobSlider (int k) { return childAs<juce::Slider> (childAs<Knob> (*editor, firstKnob + k), 0); }
    StepColumn& column (int i) { return childAs<StepColumn> (*editor, firstColumn + i); }
    juce::ComboBox& noteBox (int i) { return childAs<juce::ComboBox> (column (i), noteIndex); }
    juce::ComboBox& octaveBox (int i) { return childAs<juce::ComboBox> (column (i), octaveIndex); }
    juce::TextButton& stepButton (int i, int index) { return childAs<juce::TextButton> (column (i), index); }

    // The raw value is in the parameter's own range, for example 140 for tempo, not the normalised
    // 0..1.
    float raw (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    void setFromHost (const juce::String& id, float plainValue)
    {
        auto* parameter = processor.apvts.getParameter (id);
        // setValueNotifyingHost takes a normalised value, so the plain value is converted first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Calls the button's handler directly, with no mouse event involved.
    void click (int buttonIndex) { childAs<juce::TextButton> (*editor, buttonIndex).onClick(); }

    // Reads the first 16 parameters normalised, taken as the globals: ten knob parameters plus
    // wave, mode, run, tempo, transpose and length. Random and Clear must leave these untouched.
    std::vector<float> globalValues()
    {
        std::vector<float> values;
        for (int index = 0; index < 16; ++index)
            values.push_back (processor.getParameters()[index]->getValue());
        return values;
    }

    // Every widget shows the value its parameter holds now.
    void expectWidgetsMatchParameters()
    {
        for (int k = 0; k < 10; ++k)
            EXPECT_NEAR (knobSlider (k).getValue(), raw (knobCases[k].id), 1.0e-4) << knobCases[k].id;

        // Combo boxes hold choice values as 0-based item indices, so the raw choice value compares
        // directly.
        EXPECT_EQ (childAs<juce::ComboBox> (*editor, waveBoxIndex).getSelectedItemIndex(), (int) raw ("wave"));
        EXPECT_EQ (childAs<juce::ComboBox> (*editor, modeBoxIndex).getSelectedItemIndex(), (int) raw ("mode"));
        EXPECT_EQ (childAs<juce::TextButton> (*editor, runIndex).getToggleState(), raw ("run") > 0.5f);
        EXPECT_NEAR (childAs<juce::Slider> (*editor, tempoIndex).getValue(), raw ("tempo"), 1.0e-4);
        EXPECT_EQ (childAs<juce::Slider> (*editor, transposeIndex).getValue(), raw ("transpose"));
        EXPECT_EQ (childAs<juce::Slider> (*editor, lengthIndex).getValue(), raw ("length"));

        for (int i = 0; i < 16; ++i)
        {
            SCOPED_TRACE ("step " + std::to_string (i + 1));
            EXPECT_EQ (noteBox (i).getSelectedItemIndex(), (int) raw (ParameterId::step (i, "note")));
            EXPECT_EQ (octaveBox (i).getSelectedItemIndex(), (int) raw (ParameterId::step (i, "oct")));
            const bool gate = raw (ParameterId::step (i, "gate")) > 0.5f;
            EXPECT_EQ (stepButton (i, gateIndex).getToggleState(), gate);
            EXPECT_EQ (stepButton (i, gateIndex).getButtonText(), gate ? "ON" : "REST");
            EXPECT_EQ (stepButton (i, accentIndex).getToggleState(), raw (ParameterId::step (i, "acc")) > 0.5f);
            EXPECT_EQ (stepButton (i, slideIndex).getToggleState(), raw (ParameterId::step (i, "sld")) > 0.5f);
        }
    }
};

using EditorLayout = EditorFixture;
using EditorBinding = EditorFixture;
using EditorRefresh = EditorFixture;
using EditorRandom = EditorFixture;
using EditorPaint = EditorFixture;
} // namespace

//==============================================================================
TEST_F (EditorLayout, ChildrenSitWhereTheLayoutTablePutsThem)
{
    // The editor has a fixed size of 1180 by 660 and the user cannot resize it.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1180, 660));
    EXPECT_FALSE (editor->isResizable());
    ASSERT_EQ (editor->getNumChildComponents(), numChildren);

    const std::pair<int, juce::Rectangle<int>> fixed[] = {
        {modeLabelIndex, {660, 32, 42, 42}},  {modeBoxIndex, {702, 37, 150, 32}},
        {waveLabelIndex, {876, 32, 44, 42}},  {waveBoxIndex, {920, 37, 135, 32}},
        {runIndex, {42, 336, 95, 34}},        {tempoLabelIndex, {157, 336, 52, 34}},
        {tempoIndex, {209, 336, 116, 34}},    {transposeLabelIndex, {349, 336, 78, 34}},
        {transposeIndex, {427, 336, 95, 34}}, {lengthLabelIndex, {546, 336, 54, 34}},
        {lengthIndex, {600, 336, 90, 34}},    {clearIndex, {1052, 336, 86, 34}},
        {randomIndex, {940, 336, 100, 34}},
    };
    for (const auto& [index, bounds] : fixed)
        EXPECT_EQ (child (index).getBounds(), bounds) << "child " << index;

    for (int k = 0; k < 10; ++k)
    {
        auto& knob = childAs<Knob> (*editor, firstKnob + k);
        // Knobs step 109 px apart from x 45, so knob 9 starts at 1026 and ends at 1129.
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (45 + 109 * k, 134, 103, 139)) << "knob " << k;
        // The label takes the top 18 rows and the slider the remaining 139 - 18 = 121.
        EXPECT_EQ (childAs<juce::Label> (knob, 1).getBounds(), juce::Rectangle<int> (0, 0, 103, 18));
        EXPECT_EQ (childAs<juce::Slider> (knob, 0).getBounds(), juce::Rectangle<int> (0, 18, 103, 121));
    }

    const juce::Rectangle<int> stepControls[] = {
        {4, 30, 55, 26}, {4, 60, 55, 26}, {4, 90, 55, 26}, {4, 120, 55, 26}, {4, 150, 55, 26}};
    for (int i = 0; i < 16; ++i)
    {
        // Columns step 68 px from x 42, so column 15 spans 1062 to 1125.
        EXPECT_EQ (column (i).getBounds(), juce::Rectangle<int> (42 + 68 * i, 405, 63, 196)) << "column " << i;
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ (column (i).getChildComponent (c)->getBounds(), stepControls[c])
                << "column " << i << " control " << c;
    }
}

TEST_F (EditorLayout, ControlsCarryTheirCaptionsAndItems)
{
    for (int k = 0; k < 10; ++k)
    {
        auto& knob = childAs<Knob> (*editor, firstKnob + k);
        EXPECT_EQ (childAs<juce::Label> (knob, 1).getText(), knobCases[k].label);
        auto& slider = childAs<juce::Slider> (knob, 0);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        // ±2.3561945 rad is ±3π/4, a 270° sweep centred on straight up.
        EXPECT_FLOAT_EQ (slider.getRotaryParameters().startAngleRadians, -2.3561945f);
        EXPECT_FLOAT_EQ (slider.getRotaryParameters().endAngleRadians, 2.3561945f);
        EXPECT_TRUE (slider.getRotaryParameters().stopAtEnd);
    }

    // Value boxes take the panel's colours even though their sliders were built before joining it.
    for (auto* slider : {&knobSlider (0), &knobSlider (9), &childAs<juce::Slider> (*editor, tempoIndex)})
    {
        auto& valueBox = childAs<juce::Label> (*slider, 0);
        EXPECT_EQ (valueBox.findColour (juce::Label::outlineColourId), juce::Colour (0x00000000));
        EXPECT_EQ (valueBox.findColour (juce::Label::textColourId), grevlinui::text);
    }

    const std::pair<int, const char*> labels[] = {{tempoLabelIndex, "TEMPO"},
                                                  {transposeLabelIndex, "TRANSPOSE"},
                                                  {lengthLabelIndex, "LENGTH"},
                                                  {waveLabelIndex, "WAVE"},
                                                  {modeLabelIndex, "MODE"}};
    for (const auto& [index, text] : labels)
        EXPECT_EQ (childAs<juce::Label> (*editor, index).getText(), text);

    const std::pair<int, const char*> buttons[] = {{runIndex, "RUN"}, {randomIndex, "RANDOM"}, {clearIndex, "CLEAR"}};
    for (const auto& [index, text] : buttons)
        EXPECT_EQ (childAs<juce::TextButton> (*editor, index).getButtonText(), text);
    EXPECT_EQ (childAs<juce::TextButton> (*editor, runIndex).getTooltip(),
               "Play the pattern from the internal clock when the host is stopped");

    // Lists each item as text=id. Item IDs start at 1 because JUCE reserves 0 for no selection, so
    // the ID is the choice value plus one.
    auto items = [] (juce::ComboBox& box)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i) + "=" + juce::String (box.getItemId (i)));
        return texts.joinIntoString (" ");
    };
    EXPECT_EQ (items (childAs<juce::ComboBox> (*editor, waveBoxIndex)), "SAW=1 SQUARE=2");
    EXPECT_EQ (items (childAs<juce::ComboBox> (*editor, modeBoxIndex)), "SEQUENCER=1 MIDI=2");
    EXPECT_EQ (items (noteBox (7)), "C=1 C#=2 D=3 D#=4 E=5 F=6 F#=7 G=8 G#=9 A=10 A#=11 B=12 C'=13");
    EXPECT_EQ (items (octaveBox (7)), "DN=1 --=2 UP=3");
    EXPECT_EQ (stepButton (7, accentIndex).getButtonText(), "ACC");
    EXPECT_EQ (stepButton (7, slideIndex).getButtonText(), "SLD");
}

TEST_F (EditorLayout, TooltipsShowInsideThePanel)
{
    int tooltipWindows = 0;
    for (auto* component : editor->getChildren())
        tooltipWindows += dynamic_cast<juce::TooltipWindow*> (component) != nullptr ? 1 : 0;
    EXPECT_EQ (tooltipWindows, 1) << "none shows no tooltip at all; two show every tip twice";

    auto& tooltips = childAs<juce::TooltipWindow> (*editor, tooltipIndex);
    EXPECT_FALSE (tooltips.isVisible()) << "hidden until the mouse rests on a control";

    // Shown for the RUN button, the tip opens inside the editor, beside the pointer, and no window
    // of its own: a plug-in's editor lives inside the host's window.
    auto& run = childAs<juce::TextButton> (*editor, runIndex);
    const auto pointer = run.getScreenBounds().getCentre();
    // displayTip shows the tip at once, with no hover delay.
    tooltips.displayTip (pointer, run.getTooltip());
    EXPECT_TRUE (tooltips.isVisible());
    // A tip window not on the desktop is drawn as a child of the editor instead of as a window of
    // its own.
    EXPECT_FALSE (tooltips.isOnDesktop());
    EXPECT_TRUE (editor->getLocalBounds().contains (tooltips.getBounds()));
    // The pointer is converted from screen to editor coordinates, and the tip must lie within 30
    // px of it.
    EXPECT_TRUE (tooltips.getBounds().expanded (30).contains (editor->getLocalPoint (nullptr, pointer)));
}

TEST (EditorLayoutClamping, TooSmallControlsGetZeroSizesNotNegativeOnes)
{
    MorvekProcessor processor;
    StepColumn column (processor.apvts, 0);
    // A height of 40 cannot fit five controls stacked from y 30, and the layout clamps each height
    // at 0 rather than letting it go negative.
    column.setSize (63, 40);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ (column.getChildComponent (c)->getHeight(), 0) << "control " << c;

    Knob knob (processor.apvts, "cutoff", "Cutoff");
    knob.setSize (103, 10);
    // At height 10 the label keeps its place at the top but gets only 10 of its 18 rows, and the
    // slider below it gets none.
    EXPECT_EQ (knob.getChildComponent (1)->getBounds(), juce::Rectangle<int> (0, 0, 103, 10));
    EXPECT_EQ (knob.getChildComponent (0)->getHeight(), 0);
}

//==============================================================================
TEST_F (EditorBinding, KnobsWriteAndFollowTheirParameters)
{
    for (int k = 0; k < 10; ++k)
    {
        const auto& c = knobCases[k];
        SCOPED_TRACE (c.id);
        auto& slider = knobSlider (k);
        auto* parameter = processor.apvts.getParameter (c.id);

        // Double-clicking returns the parameter's default, converted from normalised to plain
        // units.
        EXPECT_DOUBLE_EQ (slider.getDoubleClickReturnValue(),
                          parameter->convertFrom0to1 (parameter->getDefaultValue()));

        slider.setValue (c.testValue, juce::sendNotificationSync);
        EXPECT_NEAR (raw (c.id), c.testValue, 1.0e-4);
        // The slider's text reuses the parameter's own text plus the case's suffix.
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), parameter->getCurrentValueAsText() + c.suffix);

        const auto fromHost = parameter->convertFrom0to1 (0.1f);
        // No dispatch loop runs here, so the slider must follow a change made on the message
        // thread at once.
        parameter->setValueNotifyingHost (0.1f);
        EXPECT_NEAR (slider.getValue(), fromHost, 1.0e-4);
    }
    // The volume knob formats with one decimal and " dB", and the cutoff knob shows 0..1 as a
    // percentage.
    EXPECT_EQ (knobSlider (9).getTextFromValue (-6.0), "-6.0 dB");
    EXPECT_EQ (knobSlider (1).getTextFromValue (0.3), "30%");
}

TEST_F (EditorBinding, GlobalControlsWriteAndFollowTheirParameters)
{
    auto& wave = childAs<juce::ComboBox> (*editor, waveBoxIndex);
    auto& mode = childAs<juce::ComboBox> (*editor, modeBoxIndex);
    auto& run = childAs<juce::TextButton> (*editor, runIndex);
    auto& tempo = childAs<juce::Slider> (*editor, tempoIndex);
    auto& transpose = childAs<juce::Slider> (*editor, transposeIndex);
    auto& length = childAs<juce::Slider> (*editor, lengthIndex);

    // Index 1 is the second item, SQUARE for wave and MIDI for mode, which is value 1.
    wave.setSelectedItemIndex (1, juce::sendNotificationSync);
    mode.setSelectedItemIndex (1, juce::sendNotificationSync);
    run.setToggleState (true, juce::sendNotificationSync);
    tempo.setValue (140.0, juce::sendNotificationSync);
    transpose.setValue (-5.0, juce::sendNotificationSync);
    length.setValue (7.0, juce::sendNotificationSync);
    EXPECT_EQ (raw ("wave"), 1.0f);
    EXPECT_EQ (raw ("mode"), 1.0f);
    EXPECT_EQ (raw ("run"), 1.0f);
    EXPECT_FLOAT_EQ (raw ("tempo"), 140.0f);
    EXPECT_EQ (raw ("transpose"), -5.0f);
    EXPECT_EQ (raw ("length"), 7.0f);

    setFromHost ("wave", 0.0f);
    setFromHost ("mode", 0.0f);
    setFromHost ("run", 0.0f);
    setFromHost ("tempo", 90.0f);
    setFromHost ("transpose", 12.0f);
    setFromHost ("length", 1.0f);
    expectWidgetsMatchParameters();
    EXPECT_EQ (wave.getText(), "SAW");
    EXPECT_EQ (mode.getText(), "SEQUENCER");

    // Tempo text depends on the value's formatting, so only the unit is checked.
    EXPECT_TRUE (tempo.getTextFromValue (tempo.getValue()).endsWith (" bpm"));
    EXPECT_EQ (transpose.getTextFromValue (transpose.getValue()), "12");
    EXPECT_EQ (length.getTextFromValue (length.getValue()), "1");
    for (auto* bar : {&tempo, &transpose, &length})
    {
        EXPECT_EQ (bar->getSliderStyle(), juce::Slider::LinearBar);
        // The three bar sliders show their track in acid with alpha 0x40.
        EXPECT_EQ (bar->findColour (juce::Slider::trackColourId), grevlinui::acid.withAlpha ((juce::uint8) 0x40));
    }
}

TEST_F (EditorBinding, StepControlsWriteAndFollowTheirParameters)
{
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE ("step " + std::to_string (i + 1));
        // ID 13 is C', stored as note value 12. ID 1 is DN, stored as octave value 0.
        noteBox (i).setSelectedId (13, juce::sendNotificationSync);  // C'
        octaveBox (i).setSelectedId (1, juce::sendNotificationSync); // DN
        EXPECT_EQ (raw (ParameterId::step (i, "note")), 12.0f);
        EXPECT_EQ (raw (ParameterId::step (i, "oct")), 0.0f);

        for (int b = gateIndex; b <= slideIndex; ++b)
        {
            auto& button = stepButton (i, b);
            const auto id = ParameterId::step (i, stepSuffixes[b]);
            // Toggling from whatever state the button has means each parameter both changes and
            // must match the new state.
            const bool before = button.getToggleState();
            button.setToggleState (!before, juce::sendNotificationSync);
            EXPECT_EQ (raw (id), before ? 0.0f : 1.0f) << id;
        }
        EXPECT_EQ (stepButton (i, gateIndex).getButtonText(),
                   stepButton (i, gateIndex).getToggleState() ? "ON" : "REST");

        // Note value 6 is F#, counting C as 0, and octave value 2 is UP.
        setFromHost (ParameterId::step (i, "note"), 6.0f);
        setFromHost (ParameterId::step (i, "oct"), 2.0f);
        setFromHost (ParameterId::step (i, "gate"), 0.0f);
        EXPECT_EQ (noteBox (i).getText(), "F#");
        EXPECT_EQ (octaveBox (i).getText(), "UP");
        EXPECT_EQ (stepButton (i, gateIndex).getButtonText(), "REST");
        setFromHost (ParameterId::step (i, "gate"), 1.0f);
        EXPECT_EQ (stepButton (i, gateIndex).getButtonText(), "ON");
    }
    expectWidgetsMatchParameters();
}

TEST_F (EditorBinding, ChangesFromAnotherThreadArriveOnTheMessageThread)
{
    // Host automation comes from the host's own threads; the attachments hand it over asynchronously.
    std::thread host (
        [this]
        {
            processor.apvts.getParameter ("s4_gate")->setValueNotifyingHost (0.0f);
            processor.apvts.getParameter ("cutoff")->setValueNotifyingHost (0.9f);
        });
    host.join();
    // The change arrives as a queued message, so the message loop runs for 50 ms to deliver it
    // before the widgets are read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (stepButton (4, gateIndex).getButtonText(), "REST");
    EXPECT_NEAR (knobSlider (1).getValue(), 0.9, 1.0e-6);
}

TEST_F (EditorBinding, StateLoadUpdatesEveryWidget)
{
    // A second processor serves as the source, so the state crosses only through the saved memory
    // block.
    MorvekProcessor source;
    const std::pair<const char*, float> changes[] = {
        {"cutoff", 0.9f},  {"volume", -12.0f},  {"wave", 1.0f},    {"mode", 1.0f},    {"run", 1.0f},
        {"tempo", 175.0f}, {"transpose", 3.0f}, {"length", 9.0f},  {"s0_note", 7.0f}, {"s0_oct", 0.0f},
        {"s0_gate", 0.0f}, {"s5_gate", 1.0f},   {"s15_acc", 0.0f}, {"s2_sld", 0.0f},  {"s9_sld", 1.0f}};
    for (const auto& [id, value] : changes)
    {
        auto* parameter = source.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    juce::MemoryBlock state;
    source.getStateInformation (state);

    processor.setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& [id, value] : changes)
        ASSERT_FLOAT_EQ (raw (id), value) << id;
    expectWidgetsMatchParameters();
    // s0_note 7 maps to G, counting C as 0.
    EXPECT_EQ (noteBox (0).getText(), "G");
    EXPECT_EQ (stepButton (0, gateIndex).getButtonText(), "REST");
    EXPECT_EQ (stepButton (5, gateIndex).getButtonText(), "ON");
}

//==============================================================================
TEST_F (EditorRefresh, FlagsFollowModeLengthAndPlayingStep)
{
    struct Case
    {
        const char* name;
        float mode, length;
        int playing, expectedCurrent, expectedActive;
    };
    // The current column is -1 whenever playingStep is outside 0..15 or the mode is MIDI. Active
    // columns number the length in sequencer mode and none in MIDI mode. A sounding step beyond
    // the length is still marked current.
    const Case cases[] = {
        {"full pattern, nothing sounding", 0, 16, -1, -1, 16},
        {"full pattern, last step", 0, 16, 15, 15, 16},
        {"step index past the pattern", 0, 16, 16, -1, 16},
        {"length 1", 0, 1, 0, 0, 1},
        {"sounding step outside the length", 0, 1, 5, 5, 1},
        {"length 5", 0, 5, 2, 2, 5},
        {"MIDI mode", 1, 16, 3, -1, 0},
        {"MIDI mode, nothing sounding", 1, 1, -1, -1, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setFromHost ("mode", c.mode);
        setFromHost ("length", c.length);
        // playingStep is written directly and the timer callback is called by hand, so no real
        // timer is needed.
        processor.playingStep = c.playing;
        editor->timerCallback();

        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ (column (i).isCurrent(), i == c.expectedCurrent) << "column " << i;
            EXPECT_EQ (column (i).isActive(), i < c.expectedActive) << "column " << i;
        }
    }
}

TEST (EditorRefreshAtOpening, ANewEditorShowsTheSoundingStepAtOnce)
{
    MorvekProcessor processor;
    processor.apvts.getParameter ("length")->setValueNotifyingHost (
        processor.apvts.getParameter ("length")->convertTo0to1 (8.0f));
    // The state is set before the editor exists, so the flags must come from its constructor
    // without any timer tick.
    processor.playingStep = 6;
    MorvekEditor editor (processor);

    for (int i = 0; i < 16; ++i)
    {
        auto& column = childAs<StepColumn> (editor, firstColumn + i);
        EXPECT_EQ (column.isCurrent(), i == 6) << i;
        EXPECT_EQ (column.isActive(), i < 8) << i;
    }
}

//==============================================================================
TEST_F (EditorRandom, AClickDrawsEightyValuesInTheirOrder)
{
    // JUCE refuses to reseed the shared generator, so the reference copies its current state.
    juce::Random reference (juce::Random::getSystemRandom().getSeed());
    click (randomIndex);

    // The same draws, decoded by hand: note, octave, gate, accent, slide for each step.
    const int semitones[] = {0, 0, 0, 3, 5, 7, 7, 10, 12};
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE ("step " + std::to_string (i + 1));
        const int note = semitones[reference.nextInt (9)];
        const float octave = reference.nextFloat();
        const float gate = reference.nextFloat(), accent = reference.nextFloat(), slide = reference.nextFloat();
        EXPECT_EQ (raw (ParameterId::step (i, "note")), (float) note);
        // Octave draws below 0.15 go down, above 0.85 go up, and the remaining 70 % stay in the
        // middle.
        EXPECT_EQ (raw (ParameterId::step (i, "oct")), octave < 0.15f ? 0.0f : (octave > 0.85f ? 2.0f : 1.0f));
        EXPECT_EQ (raw (ParameterId::step (i, "gate")), gate < 0.82f ? 1.0f : 0.0f);
        EXPECT_EQ (raw (ParameterId::step (i, "acc")), accent < 0.25f ? 1.0f : 0.0f);
        EXPECT_EQ (raw (ParameterId::step (i, "sld")), slide < 0.2f ? 1.0f : 0.0f);
    }
    // After 16 steps of 5 draws, one more draw from each generator must agree, which fails if the
    // click drew more or fewer than 80.
    EXPECT_EQ (juce::Random::getSystemRandom().nextInt(), reference.nextInt()) << "exactly 80 draws per click";
    expectWidgetsMatchParameters();
}

TEST_F (EditorRandom, ManyClicksKeepToTheNoteSetAndOdds)
{
    setFromHost ("length", 11.0f);
    setFromHost ("transpose", -3.0f);
    setFromHost ("tempo", 99.0f);
    setFromHost ("cutoff", 0.12f);
    const auto globalsBefore = globalValues();

    constexpr int clicks = 1000;
    // Each click randomises all 16 steps, so 1000 clicks give 16000 samples of each property.
    constexpr int draws = clicks * 16;
    std::array<int, 13> notes{};
    std::array<int, 3> octaves{};
    int gates = 0, accents = 0, slides = 0;

    for (int n = 0; n < clicks; ++n)
    {
        click (randomIndex);
        for (int i = 0; i < 16; ++i)
        {
            // Step values are whole numbers, so the raw note 0..12 and octave 0..2 serve directly
            // as bin indices.
            ++notes[(size_t) raw (ParameterId::step (i, "note"))];
            ++octaves[(size_t) raw (ParameterId::step (i, "oct"))];
            gates += raw (ParameterId::step (i, "gate")) > 0.5f;
            accents += raw (ParameterId::step (i, "acc")) > 0.5f;
            slides += raw (ParameterId::step (i, "sld")) > 0.5f;
        }
    }

    // Five standard deviations of a binomial count: a wrong threshold or weight lands far outside.
    auto expectRate = [] (const char* what, int count, double probability)
    {
        const double mean = draws * probability;
        // For the gate, p = 0.82 gives a mean of 13120 and sigma = √(16000 · 0.82 · 0.18) ≈ 48.6,
        // so the allowed band is about ±243.
        const double sigma = std::sqrt (draws * probability * (1.0 - probability));
        EXPECT_NEAR (count, mean, 5.0 * sigma) << what;
    };

    const std::pair<int, double> allowed[] = {{0, 3.0 / 9}, {3, 1.0 / 9},  {5, 1.0 / 9},
                                              {7, 2.0 / 9}, {10, 1.0 / 9}, {12, 1.0 / 9}};
    for (const auto& [semitone, probability] : allowed)
        expectRate (("note " + std::to_string (semitone)).c_str(), notes[(size_t) semitone], probability);
    for (int semitone : {1, 2, 4, 6, 8, 9, 11})
        EXPECT_EQ (notes[(size_t) semitone], 0) << "note " << semitone << " is outside the set";

    expectRate ("octave down", octaves[0], 0.15);
    expectRate ("octave middle", octaves[1], 0.70);
    expectRate ("octave up", octaves[2], 0.15);
    expectRate ("gate", gates, 0.82);
    expectRate ("accent", accents, 0.25);
    expectRate ("slide", slides, 0.20);

    // Randomising steps must not move any global parameter set above.
    EXPECT_EQ (globalValues(), globalsBefore);
}

TEST_F (EditorRandom, ClearGivesSixteenPlainMidOctaveCs)
{
    // Randomising and then editing a few steps gives Clear values away from its result to undo.
    click (randomIndex);
    setFromHost ("s3_acc", 1.0f);
    setFromHost ("s8_gate", 0.0f);
    setFromHost ("s12_oct", 2.0f);
    setFromHost ("length", 4.0f);
    const auto globalsBefore = globalValues();

    click (clearIndex);

    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE ("step " + std::to_string (i + 1));
        EXPECT_EQ (raw (ParameterId::step (i, "note")), 0.0f);
        EXPECT_EQ (raw (ParameterId::step (i, "oct")), 1.0f);
        EXPECT_EQ (raw (ParameterId::step (i, "gate")), 1.0f);
        EXPECT_EQ (raw (ParameterId::step (i, "acc")), 0.0f);
        EXPECT_EQ (raw (ParameterId::step (i, "sld")), 0.0f);
        EXPECT_EQ (noteBox (i).getText(), "C");
        EXPECT_EQ (octaveBox (i).getText(), "--");
        EXPECT_EQ (stepButton (i, gateIndex).getButtonText(), "ON");
    }
    expectWidgetsMatchParameters();
    EXPECT_EQ (globalValues(), globalsBefore);
}

//==============================================================================
namespace
{
juce::File snapshotFile()
{
    // The tests run from build/tests; the picture goes to the build folder for a person to look at.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("editor-snapshot.png");
}

// Colour channels may differ by up to tolerance, but alpha must match exactly.
void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance, const std::string& where)
{
    const bool near = std::abs (actual.getRed() - expected.getRed()) <= tolerance &&
                      std::abs (actual.getGreen() - expected.getGreen()) <= tolerance &&
                      std::abs (actual.getBlue() - expected.getBlue()) <= tolerance &&
                      actual.getAlpha() == expected.getAlpha();
    EXPECT_TRUE (near) << where << ": got " << actual.toDisplayString (true) << ", expected "
                       << expected.toDisplayString (true);
}
} // namespace

TEST_F (EditorPaint, SnapshotShowsCaseScrewsStripsLampsAndVeil)
{
    setFromHost ("mode", 0.0f);
    setFromHost ("length", 5.0f);
    setFromHost ("run", 1.0f);
    processor.playingStep = 2;
    // The timer callback is called by hand so the lamps and veil reflect step 2 and length 5
    // before the snapshot.
    editor->timerCallback();

    // The snapshot includes child components at scale 1, so pixel coordinates equal editor
    // coordinates.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 1180);
    ASSERT_EQ (image.getHeight(), 660);

    const auto file = snapshotFile();
    // JUCE's FileOutputStream appends to a file that already exists, so the old picture is deleted
    // first.
    file.deleteFile();
    {
        // The scope closes the stream, flushing the PNG before the pixels are checked.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    auto at = [&image] (int x, int y) { return image.getPixelAt (x, y); };
    auto expectAt = [&] (int x, int y, juce::Colour expected, const std::string& what, int tolerance = 0)
    {
        expectColourNear (at (x, y), expected, tolerance,
                          what + " at (" + std::to_string (x) + ", " + std::to_string (y) + ")");
    };

    // The case around the panel.
    const std::pair<int, int> outside[] = {{1, 1}, {1178, 1}, {1, 658}, {1178, 658}, {2, 330}};
    for (auto [x, y] : outside)
        expectAt (x, y, juce::Colour (0xFF0E1011), "case");

    // Screw heads, with their slot rising to the right through the middle.
    const std::pair<int, int> screws[] = {{14, 14}, {1158, 14}, {14, 638}, {1158, 638}};
    for (auto [sx, sy] : screws)
    {
        expectAt (sx + 2, sy + 2, juce::Colour (0xFF0E1112), "screw head");
        expectAt (sx + 5, sy + 5, juce::Colour (0xFF0E1112), "screw head");
        // The slot crossing this pixel is brighter than the head's dark colour in the green
        // channel.
        EXPECT_GT (at (sx + 3, sy + 4).getGreen(), 0x30) << "screw slot at " << sx << ", " << sy;
    }

    // The logo, recoloured to the title colour.
    expectAt (54, 41, grevlinui::acid, "logo");

    // Both section strips in acid, framed one pixel inside their section.
    for (int stripTop : {101, 303})
    {
        expectAt (31, stripTop + 9, grevlinui::acid, "strip start");
        expectAt (1148, stripTop + 9, grevlinui::acid, "strip end");
        expectAt (1148, stripTop, grevlinui::acid, "strip top row");
        expectAt (1148, stripTop + 17, grevlinui::acid, "strip bottom row");
        // Rows stripTop through stripTop + 17 are acid, so the row at + 18 must not be.
        EXPECT_NE (at (1148, stripTop + 18), grevlinui::acid) << "strip is 18 rows high";
    }

    // The sound title keeps its runs of spaces: three groups of dark text, starting 10 px into the strip
    // and ending where the unjustified string ends.
    {
        std::vector<std::pair<int, int>> groups;
        // A column counts as dark if any strip row has green below 0x90. Columns within 24 px of
        // the last dark one join its group, so letters and single spaces merge while the 38-space
        // runs split the title into three groups.
        for (int x = 29; x < 1151; ++x)
        {
            bool dark = false;
            for (int y = 101; y < 119 && !dark; ++y)
                dark = at (x, y).getGreen() < 0x90;
            if (!dark)
                continue;
            if (groups.empty() || x - groups.back().second > 24)
                groups.push_back ({x, x});
            else
                groups.back().second = x;
        }
        const auto gap = juce::String::repeatedString (" ", 38);
        const auto title = "SOUND CONTROL" + gap + "VCO / VCF / ENVELOPE" + gap + "MOD / FX / OUTPUT";
        // The expected end comes from measuring the same string in the same panel font, so the
        // check holds whatever the font's metrics are.
        const auto titleWidth = grevlinui::panelTextWidth (grevlinui::panelFont (11.0f, juce::Font::bold), title);

        ASSERT_EQ (groups.size(), 3u);
        EXPECT_NEAR (groups.front().first, 39, 2);
        EXPECT_NEAR (groups.back().second, 39.0f + titleWidth, 3.0f);
        EXPECT_GT (groups[1].first - groups[0].second, 100);
        EXPECT_GT (groups[2].first - groups[1].second, 100);
    }

    // Step lamps: lit on the sounding step (column 3), dark elsewhere; the glow only on the lit one.
    const auto columnX = [] (int i) { return 42 + 68 * i; };
    const auto brightened = grevlinui::panelHi.brighter (0.08f);
    expectAt (columnX (2) + 31, 420, grevlinui::accentCol, "lit lamp");
    // A tolerance of 2 absorbs rounding when the 30 % accent glow is blended over the brightened
    // background.
    expectAt (columnX (2) + 31, 412, brightened.overlaidWith (grevlinui::accentCol.withAlpha (0.3f)), "glow", 2);
    expectAt (columnX (2) + 1, 500, brightened, "current column background");
    for (int i : {0, 1, 3, 4})
    {
        expectAt (columnX (i) + 31, 420, juce::Colour (0xFF383B3C), "dark lamp");
        expectAt (columnX (i) + 31, 412, grevlinui::panel, "no glow");
        expectAt (columnX (i) + 1, 500, grevlinui::panel, "column background");
    }

    // The veil darkens the columns beyond the length, but not their controls.
    const auto veil = grevlinui::bg.withAlpha (0.6f);
    // With length 5, columns 5 and beyond are veiled, and 5, 10 and 15 are sampled from that
    // range.
    for (int i : {5, 10, 15})
    {
        expectAt (columnX (i) + 1, 500, grevlinui::panel.overlaidWith (veil), "veiled background", 2);
        expectAt (columnX (i) + 31, 420, juce::Colour (0xFF383B3C).overlaidWith (veil), "veiled lamp", 2);
        // The note box is drawn above the veil, so it keeps the plain panelHi colour.
        expectAt (columnX (i) + 8, 439, grevlinui::panelHi, "unveiled note box");
    }
    expectAt (columnX (0) + 8, 439, grevlinui::panelHi, "note box");

    // Knob pointers: "tune" at mid travel points straight up, "cutoff" at 30 % leans left.
    expectAt (96, 178, grevlinui::accentCol, "tune pointer");
    expectAt (184, 189, grevlinui::accentCol, "cutoff pointer");
    // This pixel mirrors the cutoff pointer's position on the right, so a pointer leaning right
    // would fail here.
    EXPECT_NE (at (226, 189), grevlinui::accentCol) << "the cutoff pointer must not lean right";

    // The RUN button is on, so its lamp is lit in acid.
    expectAt (89, 343, grevlinui::acid, "run lamp");
}

//==============================================================================
TEST (EditorLookAndFeel, ButtonBodyFollowsStateAndOnlyTheLampTakesTheOnColour)
{
    grevlinui::LookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setLookAndFeel (&lookAndFeel);
    button.setSize (60, 34);

    auto render = [&] (bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, 60, 34, true);
        juce::Graphics g (image);
        // Red is passed as the background colour, yet the expected colours below never contain it.
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
        return image;
    };

    struct Case
    {
        bool highlighted, down;
        juce::uint32 top, bottom;
    };
    const Case cases[] = {
        {false, false, 0xFF464B4D, 0xFF282D2E},
        {true, false, 0xFF595E60, 0xFF3A3E40},
        {false, true, 0xFF2E3133, 0xFF121416},
        {true, true, 0xFF444748, 0xFF26282A},
    };
    for (const auto& c : cases)
    {
        const auto image = render (c.highlighted, c.down);
        const auto where = std::string (c.highlighted ? "highlighted" : "plain") + (c.down ? " down" : " up");
        // Rows 2 and 31 sit just inside the gradient's ends (1.5 and 32.5).
        expectColourNear (image.getPixelAt (30, 2), juce::Colour (c.top), 2, where + " top");
        expectColourNear (image.getPixelAt (30, 31), juce::Colour (c.bottom), 2, where + " bottom");
    }

    // Neither of the button's own colours shows while it is off.
    const auto plain = render (false, false);
    // These colours are set only after the plain render, so the comparison shows that neither one
    // reaches an off button.
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFF00FF00));
    const auto off = render (false, false);
    for (int y : {2, 7, 20, 31})
        EXPECT_EQ (off.getPixelAt (30, y), plain.getPixelAt (30, y)) << "row " << y;

    // Toggled on, the lamp takes the on colour and the body stays as it was.
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = render (false, false);
    EXPECT_EQ (on.getPixelAt (30, 7), juce::Colour (0xFF00FF00)) << "lamp dot";
    // Only the lamp dot changes when the button turns on. Pixels below and beside it match the off
    // render.
    EXPECT_EQ (on.getPixelAt (30, 20), off.getPixelAt (30, 20)) << "body below the lamp";
    EXPECT_EQ (on.getPixelAt (5, 7), off.getPixelAt (5, 7)) << "body beside the lamp";

    button.setLookAndFeel (nullptr);
}
