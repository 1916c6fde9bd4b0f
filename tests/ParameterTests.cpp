/*
 * Checks the processor's parameter table against expectations written out by hand: the sixteen
 * globals in host order with their ranges, defaults and labels, then sixteen steps of five
 * parameters each following the id rule and the default pattern, then value texts, identity,
 * programs and output layouts. The tests index the host's parameter list directly, globals at 0 to
 * 15 and step parameters at 16 + 5 * step + kind, so the processor's declaration order is part of
 * what is checked. A processor made with no preparation is enough for every test here.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace morvektest;

namespace
{
// One row per global parameter; an interval of 0 is a continuous range, an interval of 1 a switch
// or whole-number count.
struct GlobalCase
{
    const char* id;
    const char* name;
    float minimum, maximum, interval, defaultValue;
    const char* label;
};

// Row i is compared with the parameter at host index i, so a parameter added to the processor
// anywhere but after these sixteen shifts every later comparison.
const GlobalCase globals[] = {
    {"wave", "Waveform", 0, 1, 1, 0, ""},
    {"tune", "Tune", -12, 12, 0.01f, 0, "st"},
    {"cutoff", "Cutoff", 0, 1, 0, 0.3f, ""},
    {"reso", "Resonance", 0, 1, 0, 0.75f, ""},
    {"envmod", "Env Mod", 0, 1, 0, 0.55f, ""},
    {"decay", "Decay", 0, 1, 0, 0.35f, ""},
    {"accent", "Accent", 0, 1, 0, 0.7f, ""},
    {"slide", "Slide Time", 10, 300, 0.1f, 60, "ms"},
    {"drive", "Drive", 0, 1, 0, 0.2f, ""},
    {"tone", "Drive Tone", 0, 1, 0, 0.65f, ""},
    {"volume", "Volume", -36, 6, 0.1f, -6, "dB"},
    {"mode", "Mode", 0, 1, 1, 0, ""},
    {"run", "Run (internal clock)", 0, 1, 1, 0, ""},
    {"tempo", "Internal Tempo", 60, 200, 0.1f, 128, "bpm"},
    {"transpose", "Transpose", -12, 12, 1, 0, ""},
    {"length", "Pattern Length", 1, 16, 1, 16, ""},
};
} // namespace

TEST (Parameters, GlobalsInHostOrderWithRangesDefaultsAndLabels)
{
    MorvekProcessor p;
    const auto& params = p.getParameters();
    // 16 globals plus 16 steps of 5 parameters each.
    ASSERT_EQ (params.size(), 96);

    for (int index = 0; index < 16; ++index)
    {
        const auto& c = globals[index];
        SCOPED_TRACE (c.id);
        // A failed cast ends the whole test, not just this row, because ASSERT returns from the
        // test body.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), c.id);
        EXPECT_EQ (ranged->getName (100), c.name);
        EXPECT_EQ (ranged->getLabel(), c.label);
        const auto& range = ranged->getNormalisableRange();
        // Exact float comparisons: the range ends and interval are compared as declared, with no
        // arithmetic in between.
        EXPECT_EQ (range.start, c.minimum);
        EXPECT_EQ (range.end, c.maximum);
        EXPECT_EQ (range.interval, c.interval);
        // The declared default exactly; the live value within float rounding of it, since JUCE 7.0.6
        // and later keep the default's unsnapped round trip through 0..1 until the value first moves.
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), c.defaultValue);
        EXPECT_FLOAT_EQ (rawParam (p, c.id), c.defaultValue);
        EXPECT_NE (p.apvts.getRawParameterValue (c.id), nullptr);
    }

    // The slide knob's middle of travel is a quarter of the way up its range.
    auto* slide = p.apvts.getParameter ("slide");
    // A linear range would give 10 + 0.5 * 290 = 155 ms; 82.5 is 10 + 0.25 * 290, so the knob's
    // mapping to milliseconds is not linear.
    EXPECT_FLOAT_EQ (slide->convertFrom0to1 (0.5f), 82.5f);
}

TEST (Parameters, StepParametersFollowTheIdRuleAndDefaultPattern)
{
    EXPECT_EQ (ParameterId::step (0, "note"), "s0_note");
    EXPECT_EQ (ParameterId::step (9, "acc"), "s9_acc");
    EXPECT_EQ (ParameterId::step (15, "sld"), "s15_sld");

    MorvekProcessor p;
    const auto& params = p.getParameters();
    const char* suffixes[] = {"note", "oct", "gate", "acc", "sld"};
    const char* kinds[] = {"Note", "Octave", "Gate", "Accent", "Slide"};
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 5; ++k)
        {
            // Five parameters per step in the order note, oct, gate, acc, sld: step index 3's
            // slide, for example, is at 16 + 15 + 4 = 35.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[16 + 5 * i + k]);
            ASSERT_NE (ranged, nullptr);
            EXPECT_EQ (ranged->getParameterID(), ParameterId::step (i, suffixes[k]));
            // Names count steps from 1 while ids count from 0, so s3_sld is named "Step 4 Slide".
            EXPECT_EQ (ranged->getName (100), "Step " + juce::String (i + 1) + " " + kinds[k]);
        }

    // The default pattern by step index: the note choice (0 to 12 above the octave's C) and the
    // octave; index 5 is the only rest, indexes 0, 4, 8, 11 and 15 are accented and 2, 6, 10 and
    // 13 slide.
    const int notes[] = {0, 0, 12, 0, 3, 0, 0, 0, 7, 0, 10, 12, 0, 5, 3, 0};
    const int octaves[] = {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE (i);
        const bool accent = i == 0 || i == 4 || i == 8 || i == 11 || i == 15;
        const bool slide = i == 2 || i == 6 || i == 10 || i == 13;
        EXPECT_EQ (rawParam (p, ParameterId::step (i, "note")), notes[i]);
        EXPECT_EQ (rawParam (p, ParameterId::step (i, "oct")), octaves[i]);
        EXPECT_EQ (rawParam (p, ParameterId::step (i, "gate")), i == 5 ? 0.0f : 1.0f);
        EXPECT_EQ (rawParam (p, ParameterId::step (i, "acc")), accent ? 1.0f : 0.0f);
        EXPECT_EQ (rawParam (p, ParameterId::step (i, "sld")), slide ? 1.0f : 0.0f);
    }

    auto* note = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter ("s3_note"));
    ASSERT_NE (note, nullptr);
    // Thirteen choices span an octave and its top note, the last named C'.
    EXPECT_EQ (note->choices.size(), 13);
    EXPECT_EQ (note->choices[12], "C'");
}

TEST (Parameters, ValueTexts)
{
    // -0.004 must read 0.00 rather than -0.00, so a value that rounds to zero loses its minus
    // sign.
    const std::pair<float, const char*> semitones[] = {{-0.004f, "0.00 st"}, {0.01f, "0.01 st"},    {-0.5f, "-0.50 st"},
                                                       {12.0f, "12.00 st"},  {-12.0f, "-12.00 st"}, {7.25f, "7.25 st"}};
    for (auto [value, text] : semitones)
        EXPECT_EQ (semitoneText (value, 0), text) << value;

    // The first two pin how values near a half percent round: 0.125 gives 12 while 0.555 gives 56.
    const std::pair<float, const char*> percents[] = {
        {0.555f, "56%"}, {0.125f, "12%"}, {0.3f, "30%"}, {1.0f, "100%"}, {0.0f, "0%"}};
    for (auto [value, text] : percents)
        EXPECT_EQ (percentText (value, 0), text) << value;

    MorvekProcessor p;
    // The same formatters are wired to the live parameters: the default cutoff of 0.3 reads 30%
    // and the default tune 0.00 st.
    EXPECT_EQ (p.apvts.getParameter ("cutoff")->getCurrentValueAsText(), "30%");
    EXPECT_EQ (p.apvts.getParameter ("tune")->getCurrentValueAsText(), "0.00 st");
}

TEST (Processor, IdentityProgramsAndInitialState)
{
    MorvekProcessor p;
    EXPECT_EQ (p.getName(), "Morvek");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    // One program only: any index, out of range or negative, is named Default, and setting program
    // 3 leaves the current program at 0.
    EXPECT_EQ (p.getNumPrograms(), 1);
    for (int index : {0, 5, -1})
        EXPECT_EQ (p.getProgramName (index), "Default");
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.5);

    // -1 before any block has been processed: no step is playing.
    EXPECT_EQ (p.playingStep.load(), -1);
    EXPECT_TRUE (MorvekProcessorTestAccess::heldNotes (p).empty());
    EXPECT_EQ (rawParam (p, "volume"), -6.0f);
    EXPECT_EQ (rawParam (p, "length"), 16.0f);
}

TEST (Processor, AcceptsOnlyMonoOrStereoOutput)
{
    MorvekProcessor p;
    using Set = juce::AudioChannelSet;
    // Only one output bus is given, and only mono or stereo on it is accepted; the last check
    // shows that a layout with no output bus at all is refused too.
    const std::pair<Set, bool> cases[] = {{Set::mono(), true},
                                          {Set::stereo(), true},
                                          {Set::disabled(), false},
                                          {Set::createLCR(), false},
                                          {Set::create5point1(), false}};
    for (auto& [set, expected] : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), expected) << set.getDescription();
    }
    EXPECT_FALSE (p.checkBusesLayoutSupported ({}));
}
