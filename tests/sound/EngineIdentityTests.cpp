// The fast engine must give exactly the samples of the straightforward one, in every situation
// that exercises a cached value or a decimator run boundary.

#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace morvektest;

namespace
{
// Each flag defaults to false, so a row in the table below only spells out as many trailing fields
// as it needs. For example, "host transport" stops after its third field.
struct Scenario
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings;
    bool hostTransport = false;
    bool midi = false;
    bool sweepKnobs = false;
};

// The rows pair parameter settings with the three flags. "knob sweeps" reaches its sweepKnobs flag
// positionally as the fifth field. The last two rows set no "run", so their sound comes from the
// host transport or from MIDI.
const Scenario scenarios[] = {
    {"default pattern", {{"run", 1}}},
    {"square, full reso, full drive",
     {{"run", 1}, {"wave", 1}, {"reso", 1}, {"drive", 1}, {"accent", 1}, {"cutoff", 0.1f}}},
    {"saw, no reso, no drive, long glides",
     {{"run", 1}, {"reso", 0}, {"drive", 0}, {"slide", 300}, {"tempo", 200}, {"tune", -7.3f}}},
    {"knob sweeps", {{"run", 1}, {"tone", 0}}, false, false, true},
    {"host transport", {{"envmod", 1}, {"decay", 1}}, true},
    {"midi legato and accents", {{"mode", 1}, {"slide", 120}, {"drive", 0.5f}}, false, true},
};

// The fast and reference renders get identical settings, MIDI and transport, so any sample that
// differs comes from the engine choice alone. Only channel 0 is returned, as one vector
// concatenated across blocks.
std::vector<float> renderScenario (const Scenario& scenario, double rate, int blockSize, bool reference)
{
    auto p = makeProcessor (rate, blockSize);
    p->useReferenceEngine (reference);
    TestPlayHead head;
    p->setPlayHead (&head);
    for (auto [id, value] : scenario.settings)
        setParam (*p, id, value);

    // The total is 1.5 s, so it is not a whole number of blocks. At 44100 Hz it is 66150 samples;
    // with blocks of 4096 that is 16 full blocks and a final block of 614.
    const int total = (int) (1.5 * rate);
    const double bpm = 133.0;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        juce::MidiBuffer midi;
        // The whole timeline is scanned on every block, and each event that falls inside the
        // current block is placed at its offset within it. Notes come every 4111 samples. For
        // example, at=8222 gives note 36 + (2·7)%25 = 50. Velocity is 127 when at is divisible by
        // 3, otherwise 70. When at is divisible by 5, a note-off follows one sample later.
        if (scenario.midi)
            for (int at = 0; at < total; at += 4111)
                if (at >= start && at < start + n)
                {
                    const int note = 36 + (at / 4111 * 7) % 25;
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (at % 3 == 0 ? 127 : 70)),
                                   at - start);
                    if (at % 5 == 0)
                        midi.addEvent (juce::MidiMessage::noteOff (1, note), at - start + 1);
                }
        if (scenario.hostTransport)
            head.set (bpm, -0.5 + start * bpm / (60.0 * rate), (start / 20000) % 3 != 2);
        // Block starts step by n, so exactly one block start lands in the first n samples of each
        // 2048-sample window. That makes the sweep run once per window whatever the block size.
        if (scenario.sweepKnobs && start % 2048 < n)
        {
            // phase rises from 0 toward 1 over the render, so cutoff, envmod and drive climb while
            // reso and tone fall.
            const float phase = (float) start / (float) total;
            setParam (*p, "cutoff", phase);
            setParam (*p, "reso", 1.0f - phase);
            setParam (*p, "envmod", phase * 0.5f);
            setParam (*p, "drive", phase);
            setParam (*p, "tone", 1.0f - phase);
        }
        // Reallocation is avoided, so the shorter final block reuses the same storage.
        buffer.setSize (2, n, false, false, true);
        p->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    // head is destroyed before p, because locals are destroyed in reverse order. Detaching it
    // keeps p from holding a dangling play head.
    p->setPlayHead (nullptr);
    return out;
}
} // namespace

TEST (EngineIdentity, FastEngineMatchesTheReferenceSampleForSample)
{
    // 6 scenarios × 3 rates × 3 block sizes gives 54 fast/reference pairs.
    for (const auto& scenario : scenarios)
        for (double rate : {44100.0, 48000.0, 96000.0})
            for (int blockSize : {1, 37, 4096})
            {
                const auto fast = renderScenario (scenario, rate, blockSize, false);
                const auto reference = renderScenario (scenario, rate, blockSize, true);
                ASSERT_EQ (fast.size(), reference.size());
                // std::mismatch compares with ==, so the check is exact with no tolerance. The
                // index equals the size only when every sample matches.
                const auto firstDifference =
                    std::mismatch (fast.begin(), fast.end(), reference.begin()).first - fast.begin();
                EXPECT_EQ (firstDifference, (long) fast.size())
                    << scenario.name << " at " << rate << " Hz in blocks of " << blockSize;
                // This rules out passing by producing identical silence from both engines.
                EXPECT_GT (*std::max_element (reference.begin(), reference.end()), 0.0f) << scenario.name;
            }
}
