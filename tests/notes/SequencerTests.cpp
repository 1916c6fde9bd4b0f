/*
 * Checks MorvekProcessor's step sequencer against host play-head positions and against its own
 * internal clock. The Fixture owns a processor at 48 kHz wired to a TestPlayHead. Each test sets
 * the head's tempo, position and play state, renders blocks, then reads playingStep and the
 * voice's gate, pitch and envelopes through MorvekProcessorTestAccess. expectedGates rebuilds the
 * per-sample gate straight from the step parameters, so the sample-by-sample tests hold for
 * whatever pattern the processor starts with.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace morvektest;
using Inspect = MorvekProcessorTestAccess;

namespace
{
constexpr double rate = 48000.0;
// At 120 BPM a beat lasts 0.5 s, which is 24000 samples, so a sixteenth is 24000 / 4 = 6000
// samples.
constexpr int sixteenth = 6000; // 120 BPM at 48 kHz

struct Fixture
{
    std::unique_ptr<MorvekProcessor> p = makeProcessor (rate);
    TestPlayHead head;
    juce::AudioBuffer<float> buffer{1, 4096};
    juce::MidiBuffer midi;

    // The destructor detaches the head because members are destroyed in reverse order, so head
    // goes before the processor that points at it.
    Fixture() { p->setPlayHead (&head); }
    ~Fixture() { p->setPlayHead (nullptr); }

    void block (int n)
    {
        // Only the sample count changes; keepExistingContent false, clearExtraSpace false and
        // avoidReallocating true reuse the 4096-sample allocation.
        buffer.setSize (1, n, false, false, true);
        p->processBlock (buffer, midi);
    }

    // Renders sample by sample with the host playing from ppq, recording the gate per sample.
    std::vector<bool> gatesFromHost (double ppq, int numSamples, double bpm = 120.0)
    {
        std::vector<bool> gates;
        for (int i = 0; i < numSamples; ++i)
        {
            // The position advances by bpm / (60 * rate) beats per sample, which is 1/24000 at 120
            // BPM, so 6000 samples cover 0.25 beats, one sixteenth.
            head.set (bpm, ppq + i * bpm / (60.0 * rate), true);
            // One-sample blocks let the gate be read after every sample rather than once per
            // block.
            block (1);
            gates.push_back (Inspect::voice (*p).gateOn);
        }
        return gates;
    }
};

// What the gate should do for each sample of the default pattern, from the pattern itself.
std::vector<bool> expectedGates (MorvekProcessor& p, int firstSixteenth, int numSixteenths, int length = 16)
{
    std::vector<bool> gates;
    for (int k = firstSixteenth; k < firstSixteenth + numSixteenths; ++k)
    {
        // The double modulo maps negative sixteenths into 0..length-1. For example, k = -1 with
        // length 16 gives ((-1 % 16) + 16) % 16 = 15.
        const int step = ((k % length) + length) % length;
        const int next = (step + 1) % length;
        const bool gate = rawParam (p, ParameterId::step (step, "gate")) > 0.5f;
        // A step holds its gate for the whole sixteenth only when it slides and the step after it,
        // wrapping to 0, is gated.
        const bool holds = rawParam (p, ParameterId::step (step, "sld")) > 0.5f &&
                           rawParam (p, ParameterId::step (next, "gate")) > 0.5f;
        // Without a hold the gate is high for the first 3000 samples of the 6000 and low for the
        // rest.
        for (int i = 0; i < sixteenth; ++i)
            gates.push_back (gate && (i < sixteenth / 2 || holds));
    }
    return gates;
}
} // namespace

TEST (Sequencer, HostPlaysSixteenthsWithHalfGatesAndSlides)
{
    Fixture f;
    // Seventeen sixteenths let the last one wrap back to step 0.
    const auto gates = f.gatesFromHost (0.0, 17 * sixteenth);
    const auto expected = expectedGates (*f.p, 0, 17);
    ASSERT_EQ (gates.size(), expected.size());
    for (size_t i = 0; i < gates.size(); ++i)
        ASSERT_EQ (gates[i], expected[i]) << "sample " << i << ", sixteenth " << i / sixteenth;
    EXPECT_EQ (f.p->playingStep.load(), 0) << "the pattern wraps after 16 sixteenths";
}

TEST (Sequencer, PlayingStepFollowsTheLastSampleOfEachBlock)
{
    Fixture f;
    const int blockSize = 512;
    const double beatsPerSample = 120.0 / (60.0 * rate);
    for (int b = 0; b < 200; ++b)
    {
        // Each block starts at beat 3.0 plus the beats covered by the blocks before it, as a host
        // would report.
        const double start = 3.0 + b * blockSize * beatsPerSample;
        f.head.set (120.0, start, true);
        f.block (blockSize);
        // This is the sixteenth of the block's last sample. Block 0 ends at 3.0 + 511/24000 ≈
        // 3.0213 beats, times 4 is 12.085, floored to 12, so step 12.
        const auto lastSixteenth = (int64_t) std::floor ((start + (blockSize - 1) * beatsPerSample) * 4.0);
        ASSERT_EQ (f.p->playingStep.load(), (int) (lastSixteenth % 16)) << "block " << b;
    }
}

TEST (Sequencer, HostPositionsSelectSteps)
{
    struct Case
    {
        double ppq;
        int step;
        bool gateAfterFirstSample;
    };
    // Each step is floor(ppq * 4) mod 16. For example, 0.65 → 2.6 → 2, 1.15 → 4.6 → 4, 1.30 → 5.2
    // → 5, -0.25 → -1 → 15, and -4.25 → -17 → 15.
    const Case cases[] = {
        {0.0, 0, true},    // aligned to quarter-note 0
        {4.0, 0, true},    // every 4 quarter notes is step 0, whatever the bar
        {1.0, 4, true},    // quarter note 1 is the fifth sixteenth
        {-0.25, 15, true}, // pre-roll plays the last step at once
        {-4.25, 15, true}, // further back in the pre-roll too
        {1.15, 4, false},  // a jump into the second half of a sixteenth triggers and releases
        {0.65, 2, true},   // ... unless the step slides into a gated successor
        {1.30, 5, false},  // a rest
    };
    for (const auto& c : cases)
    {
        // A fresh fixture per case keeps one position's state from leaking into the next.
        Fixture f;
        f.head.set (120.0, c.ppq, true);
        f.block (1);
        EXPECT_EQ (f.p->playingStep.load(), c.step) << c.ppq;
        EXPECT_EQ (Inspect::voice (*f.p).gateOn, c.gateAfterFirstSample) << c.ppq;
    }

    // The jump: the step's pitch is taken but the amplitude never rises.
    Fixture f;
    f.head.set (120.0, 1.15, true);
    f.block (1);
    EXPECT_EQ (Inspect::voice (*f.p).pitch, 39.0f);
    EXPECT_EQ (Inspect::voice (*f.p).ampEnv, 0.0f);
    EXPECT_EQ (Inspect::voice (*f.p).filterEnv, std::exp (-6.9f / (0.2f * 48000.0f)))
        << "accented step 5 restarts the envelope";
}

TEST (Sequencer, TransposeAndOctavesFormTheNote)
{
    Fixture f;
    setParam (*f.p, "transpose", -5.0f);
    const std::pair<double, float> starts[] = {
        {0.5, 48.0f - 5.0f}, {1.5, 24.0f - 5.0f}, {3.75, 48.0f - 5.0f}, {1.0, 39.0f - 5.0f}};
    for (auto [ppq, note] : starts)
    {
        f.head.set (120.0, ppq, true);
        f.block (1);
        EXPECT_EQ (Inspect::voice (*f.p).targetPitch, note) << ppq;
        // Stopping the host between positions resets the sequencer, as HostStopWithoutRunResets
        // shows, so each position begins a new start.
        f.head.set (120.0, ppq, false);
        f.block (1);
    }
}

TEST (Sequencer, InternalClockStartsAtStepZeroAndStopsOnRunOff)
{
    Fixture f;
    f.p->setPlayHead (nullptr);
    setParam (*f.p, "tempo", 120.0f);
    setParam (*f.p, "run", 1.0f);
    f.block (1);
    EXPECT_EQ (f.p->playingStep.load(), 0);
    EXPECT_TRUE (Inspect::voice (*f.p).gateOn);
    // Five blocks of 6000 samples after the first sample reach sample 30001, which is sixteenth 5.
    for (int i = 0; i < 5; ++i)
        f.block (sixteenth);
    EXPECT_EQ (f.p->playingStep.load(), 5);

    setParam (*f.p, "run", 0.0f);
    f.block (64);
    EXPECT_EQ (f.p->playingStep.load(), -1);
    EXPECT_FALSE (Inspect::voice (*f.p).gateOn);
    EXPECT_EQ (Inspect::internalBeats (*f.p), 0.0);

    setParam (*f.p, "run", 1.0f);
    f.block (1);
    EXPECT_EQ (f.p->playingStep.load(), 0) << "starting again begins at step 0";
}

TEST (Sequencer, HostStopWithRunOnContinuesFromTheHeldPosition)
{
    Fixture f;
    setParam (*f.p, "tempo", 120.0f);
    setParam (*f.p, "run", 1.0f);
    f.head.info.reset();
    f.block (3 * sixteenth); // internal clock: sixteenths 0..2
    const double held = Inspect::internalBeats (*f.p);
    // 18000 samples at 24000 samples per beat is 0.75 beats.
    EXPECT_DOUBLE_EQ (held, 0.75);

    // Beat 10 is sixteenth 40, and 40 mod 16 = 8.
    f.head.set (120.0, 10.0, true); // host takes over at sixteenth 40 (step 8)
    f.block (64);
    EXPECT_EQ (f.p->playingStep.load(), 8);
    EXPECT_EQ (Inspect::internalBeats (*f.p), held);

    f.head.set (120.0, 10.0, false); // host stops: no reset, the internal clock resumes at sixteenth 3
    f.block (1);
    // The held 0.75 beats times 4 is sixteenth 3.
    EXPECT_EQ (f.p->playingStep.load(), 3);
    EXPECT_TRUE (Inspect::sequencer (*f.p).isRunning());
}

TEST (Sequencer, HostStopWithoutRunResets)
{
    Fixture f;
    f.head.set (120.0, 0.0, true);
    f.block (100);
    EXPECT_TRUE (Inspect::voice (*f.p).gateOn);
    f.head.set (120.0, 0.0, false);
    f.block (100);
    EXPECT_EQ (f.p->playingStep.load(), -1);
    EXPECT_FALSE (Inspect::voice (*f.p).gateOn);
}

TEST (Sequencer, ModeSwitchResetsButTheInternalClockKeepsRunning)
{
    Fixture f;
    f.head.info.reset();
    setParam (*f.p, "tempo", 120.0f);
    setParam (*f.p, "run", 1.0f);
    f.block (2 * sixteenth + 10);
    EXPECT_EQ (f.p->playingStep.load(), 2);

    setParam (*f.p, "mode", 1.0f);
    // The internal clock advances four sixteenths while MIDI mode is on, so on return it reaches
    // sixteenth 2 + 4 = 6.
    f.block (4 * sixteenth);
    EXPECT_EQ (f.p->playingStep.load(), -1);
    EXPECT_FALSE (Inspect::voice (*f.p).gateOn);

    setParam (*f.p, "mode", 0.0f);
    f.block (1);
    EXPECT_EQ (f.p->playingStep.load(), 6) << "continues from the advanced position";
}

TEST (Sequencer, LengthThreeWithASlideOnItsLastStep)
{
    Fixture f;
    setParam (*f.p, "length", 3.0f);
    setParam (*f.p, "s2_sld", 1.0f);
    setParam (*f.p, "s2_acc", 0.0f);
    // With length 3 the seven sixteenths play steps 0, 1, 2, 0, 1, 2, 0.
    const auto gates = f.gatesFromHost (0.0, 7 * sixteenth);
    const auto expected = expectedGates (*f.p, 0, 7, 3);
    for (size_t i = 0; i < gates.size(); ++i)
        ASSERT_EQ (gates[i], expected[i]) << "sample " << i;

    // Step 2 glides into step 0: no retrigger, so the filter envelope keeps decaying.
    Fixture g;
    setParam (*g.p, "length", 3.0f);
    setParam (*g.p, "s2_sld", 1.0f);
    g.gatesFromHost (0.0, 3 * sixteenth);
    const float envelopeBefore = Inspect::voice (*g.p).filterEnv;
    // Beat 0.75 is sixteenth 3, and 3 mod 3 is step 0, the successor of the sliding step 2.
    g.gatesFromHost (0.75, 1);
    EXPECT_LT (Inspect::voice (*g.p).filterEnv, envelopeBefore);
    EXPECT_EQ (Inspect::voice (*g.p).targetPitch, 36.0f);
    // A float compares unequal to itself only when it is NaN.
    EXPECT_EQ (Inspect::voice (*g.p).pitch, Inspect::voice (*g.p).pitch) << "no NaN";
    EXPECT_GT (Inspect::voice (*g.p).pitch, 36.0f) << "still gliding down from C'";

    // With step 0 a rest the slide has nothing to hold on to.
    Fixture h;
    setParam (*h.p, "length", 3.0f);
    setParam (*h.p, "s2_sld", 1.0f);
    setParam (*h.p, "s0_gate", 0.0f);
    // 0.635 beats is sixteenth 2.54, past the middle of step 2. With step 0 a rest the slide
    // cannot hold, so the gate has closed.
    const auto restGates = h.gatesFromHost (0.5 + 0.125 + 0.01, 1);
    EXPECT_FALSE (restGates.back());
}
