/*
 * Checks the processor's audio output at the level of whole blocks: both channels carry the same
 * signal, the volume floor gives exact silence, latency, tail and the state after prepare hold at
 * every sample rate, knob smoothing ramps linearly, and a zero-length block leaves the voice
 * alone. Each test builds a fresh processor through the helpers, sets parameters by ID, renders,
 * then reads engine and voice internals through MorvekProcessorTestAccess.
 */
#include "ExactCompare.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace morvektest;
using Inspect = MorvekProcessorTestAccess;

namespace
{
std::unique_ptr<MorvekProcessor> playingPattern (double rate = 48000.0)
{
    auto p = makeProcessor (rate);
    setParam (*p, "run", 1.0f);
    return p;
}

float peak (const std::vector<float>& samples)
{
    float m = 0.0f;
    for (float s : samples)
        m = std::max (m, std::abs (s));
    return m;
}
} // namespace

TEST (Frame, EveryChannelCarriesTheSameSignal)
{
    auto p = playingPattern();
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, 0, 4096), 0.0f);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << i;
}

TEST (Frame, VolumeFloorIsExactSilence)
{
    // -36 dB is the floor and must give a peak of exactly zero, while -35.9 dB, just above it,
    // must not. Each level renders 24000 samples, which is half a second at 48 kHz.
    for (auto [db, silent] : {std::pair{-36.0f, true}, std::pair{-35.9f, false}})
    {
        auto p = playingPattern();
        setParam (*p, "volume", db);
        const auto out = render (*p, 24000);
        EXPECT_EQ (exactlyEqual (peak (out), 0.0f), silent) << db;
    }
}

TEST (Frame, LatencyTailAndPrepareState)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        auto p = makeProcessor (rate);
        // The latency is a fixed 16 samples at every rate tested, not a time that grows with the
        // rate.
        EXPECT_EQ (p->getLatencySamples(), 16) << rate;
        EXPECT_EQ (p->getTailLengthSeconds(), 0.5);
        EXPECT_EQ (Inspect::voice (*p).pitch, 36.0f);
        EXPECT_EQ (Inspect::engine (*p).outputStageState().driveSmoothed, 0.0f);
        EXPECT_EQ (Inspect::engine (*p).outputStageState().toneSmoothed, 0.65f);
        // The ladder runs at four times the sample rate, for example 192000 at 48 kHz.
        EXPECT_EQ (Inspect::engine (*p).ladderState().rate, 4.0 * rate);
    }
}

TEST (Frame, SmoothedKnobsRampLinearlyOverTwentyMilliseconds)
{
    auto p = makeProcessor (44100.0);
    setParam (*p, "cutoff", 0.9f);
    juce::AudioBuffer<float> buffer (1, 1);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    // One sample consumed; the ramp is floor(0.02 * 44100) = 882 samples long.
    EXPECT_TRUE (Inspect::engine (*p).cutoffSmoother().isSmoothing());
    // The cutoff starts at 0.3, so one step of the ramp is (0.9 - 0.3) / 882.
    EXPECT_NEAR (Inspect::engine (*p).cutoffSmoother().getCurrentValue(), 0.3f + 0.6f / 882.0f, 1.0e-6f);
    // 1 + 880 = 881 samples consumed, one short of the 882-sample ramp, so the smoother is still
    // moving.
    render (*p, 880, 64);
    EXPECT_TRUE (Inspect::engine (*p).cutoffSmoother().isSmoothing());
    render (*p, 1, 1);
    EXPECT_FALSE (Inspect::engine (*p).cutoffSmoother().isSmoothing());
    // The 882nd sample lands exactly on the target, with no rounding left over.
    EXPECT_EQ (Inspect::engine (*p).cutoffSmoother().getCurrentValue(), 0.9f);
}

TEST (Frame, ZeroLengthBlockOnlyPublishes)
{
    auto p = playingPattern();
    render (*p, 100);
    const auto voiceBefore = Inspect::voice (*p);
    const auto beatsBefore = Inspect::internalBeats (*p);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);

    // The empty block must not advance the envelope, the oscillator phase or the beat counter.
    // playingStep, which was step 0 after 100 samples, stays at step 0.
    EXPECT_EQ (Inspect::voice (*p).ampEnv, voiceBefore.ampEnv);
    EXPECT_EQ (Inspect::voice (*p).oscPhase, voiceBefore.oscPhase);
    EXPECT_EQ (Inspect::internalBeats (*p), beatsBefore);
    EXPECT_EQ (p->playingStep.load(), 0);
}
