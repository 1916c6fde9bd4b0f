// Pins the instrument's sound. Every other sample test compares two paths of the same build (fast
// against reference engine, renderer against hosted plug-in), so a change that moved the sound on
// every path alike would pass them all; this table fails when any sample of these renders moves.
//
// Each case is pinned by a hash of its exact output samples (both channels) and of the step the
// processor published after every block. A change that moves them is a change of the instrument:
// make it on purpose, then re-pin by running
//
//     MORVEK_PRINT_GOLDEN=1 build/tests/MorvekTests --gtest_filter='GoldenRenders.*'
//
// which prints the new table to paste below. A different compiler, libm or JUCE may legitimately
// move it too (exp, exp2, pow and tan come from the C library), which is why the table is re-pinned
// rather than loosened.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>

using namespace morvektest;

namespace
{
// FNV-1a over bytes: simple and stable; one flipped bit anywhere changes it.
struct Fnv1a
{
    uint64_t value = 0xcbf29ce484222325ull;

    void add (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 0x100000001b3ull;
    }
};

// What a case may do before each block: move the play head, queue MIDI, turn knobs.
struct BlockContext
{
    MorvekProcessor& processor;
    TestPlayHead& head;
    juce::MidiBuffer& midi;
    double rate;
    int start;      // first sample of the block
    int numSamples; // length of the block
    int blockIndex;
};

struct GoldenCase
{
    const char* name;
    double rate;
    int blockSize;
    double seconds;
    std::vector<std::pair<const char*, float>> settings;
    std::function<void (BlockContext&)> beforeBlock;
    const char* samplesHash;
    const char* stepsHash;
};

// Queues a MIDI message at an absolute sample if it falls inside this block.
void queueAt (BlockContext& block, int sample, const juce::MidiMessage& message)
{
    if (sample >= block.start && sample < block.start + block.numSamples)
        block.midi.addEvent (message, sample - block.start);
}

void midiLegato (BlockContext& block)
{
    // Overlapping notes (glides), accented and plain velocities, a release into silence, and
    // both all-notes-off controllers.
    const int beat = (int) (block.rate * 0.125);
    const int notes[] = {36, 43, 48, 39, 46, 34, 51, 41};
    for (int i = 0; i < 8; ++i)
    {
        const int on = i * beat;
        queueAt (block, on, juce::MidiMessage::noteOn (1 + i % 3, notes[i], (juce::uint8) (i % 3 == 0 ? 110 : 80)));
        queueAt (block, on + beat + beat / 3, juce::MidiMessage::noteOff (1 + i % 3, notes[i]));
    }
    queueAt (block, 11 * beat, juce::MidiMessage::noteOn (1, 40, (juce::uint8) 127));
    queueAt (block, 11 * beat + beat / 2, juce::MidiMessage::noteOn (1, 45, (juce::uint8) 99));
    queueAt (block, 12 * beat, juce::MidiMessage::controllerEvent (1, 123, 0));
    queueAt (block, 13 * beat, juce::MidiMessage::noteOn (2, 38, (juce::uint8) 100));
    queueAt (block, 13 * beat + beat / 2, juce::MidiMessage::noteOn (2, 50, (juce::uint8) 64));
    queueAt (block, 14 * beat, juce::MidiMessage::controllerEvent (2, 120, 0));
}

void hostTransportWithJumps (BlockContext& block)
{
    // Plays from just before the start, jumps ahead, loops back, stops, and starts again at
    // another tempo.
    const double seconds = block.start / block.rate;
    const double bpm = seconds < 1.2 ? 126.0 : 141.0;
    double ppq = -0.25 + seconds * bpm / 60.0;
    bool playing = true;
    if (seconds >= 0.5 && seconds < 0.8)
        ppq += 9.37;
    else if (seconds >= 0.8 && seconds < 1.0)
        ppq = 2.0 + (seconds - 0.8) * bpm / 60.0;
    else if (seconds >= 1.0 && seconds < 1.2)
        playing = false;
    block.head.set (bpm, ppq, playing);
}

void knobAutomation (BlockContext& block)
{
    // Jumps every 50 ms, so the 20 ms smoothers and the drive and tone followers are always moving.
    if (block.blockIndex % 4 != 0)
        return;
    const float phase = (float) (block.blockIndex % 23) / 22.0f;
    setParam (block.processor, "cutoff", phase);
    setParam (block.processor, "reso", 1.0f - phase);
    setParam (block.processor, "envmod", 0.3f + 0.7f * phase * phase);
    setParam (block.processor, "drive", 1.0f - phase);
    setParam (block.processor, "tone", phase);
    setParam (block.processor, "volume", -20.0f + 20.0f * phase);
}

void rewritePattern (BlockContext& block)
{
    // Editing the pattern while it plays: lengths, gates, slides and transposes change under it.
    if (block.blockIndex % 8 != 7)
        return;
    const int edit = block.blockIndex / 8;
    setParam (block.processor, "length", (float) (1 + (edit * 5) % 16));
    setParam (block.processor, "transpose", (float) ((edit * 7) % 25 - 12));
    setParam (block.processor, MorvekProcessor::stepId (edit % 16, "gate"), (float) (edit % 2));
    setParam (block.processor, MorvekProcessor::stepId ((edit + 3) % 16, "sld"), (float) ((edit + 1) % 2));
}

const std::vector<GoldenCase>& goldenCases()
{
    static const std::vector<GoldenCase> cases = {
        {"default pattern, 44.1 kHz, blocks of 512",
         44100.0,
         512,
         2.0,
         {{"run", 1}},
         {},
         "ae7da264c73a4061",
         "720607607b842f4f"},
        {"default pattern, 48 kHz, one sample at a time",
         48000.0,
         1,
         1.0,
         {{"run", 1}},
         {},
         "596516a36a4e70e1",
         "66b5c0f6aa09eb53"},
        {"default pattern, 96 kHz, blocks of 4096",
         96000.0,
         4096,
         2.0,
         {{"run", 1}},
         {},
         "9d7034df7c395675",
         "694c1d9c77b3d224"},
        {"MIDI legato, accents and all-notes-off, 48 kHz",
         48000.0,
         256,
         2.2,
         {{"mode", 1}, {"slide", 140}},
         midiLegato,
         "34aa06980d043275",
         "1d31dfce99c388a1"},
        {"host transport with jumps and a loop, 44.1 kHz",
         44100.0,
         300,
         2.0,
         {{"envmod", 0.9f}, {"decay", 0.8f}},
         hostTransportWithJumps,
         "cfbcd60e765595e9",
         "f2daa2f2878850a8"},
        {"knob automation through the smoothers, 48 kHz",
         48000.0,
         480,
         2.0,
         {{"run", 1}, {"tempo", 97}},
         knobAutomation,
         "2bb9693f48cb9f89",
         "8187f5fdd8e529bb"},
        {"square at the extremes, 48 kHz",
         48000.0,
         333,
         1.5,
         {{"run", 1},
          {"wave", 1},
          {"reso", 1},
          {"drive", 1},
          {"tone", 1},
          {"volume", 6},
          {"cutoff", 1},
          {"accent", 1},
          {"envmod", 1}},
         {},
         "72d0ada64754e15d",
         "b89dcc45cd6ad890"},
        {"square, closed and dark, pattern edited while it plays, 88.2 kHz",
         88200.0,
         1000,
         2.0,
         {{"run", 1},
          {"wave", 1},
          {"reso", 0},
          {"drive", 0.6f},
          {"tone", 0},
          {"volume", -35},
          {"cutoff", 0},
          {"tempo", 200},
          {"slide", 300}},
         rewritePattern,
         "0fb2b652a2e7b0bd",
         "dba53ee825cd3faf"},
    };
    return cases;
}

std::string hex (uint64_t value)
{
    std::ostringstream text;
    text << std::hex << std::setw (16) << std::setfill ('0') << value;
    return text.str();
}

struct Pinned
{
    std::string samples, steps;
    float peak = 0.0f;
};

Pinned renderCase (const GoldenCase& golden)
{
    auto p = makeProcessor (golden.rate, golden.blockSize);
    TestPlayHead head;
    p->setPlayHead (&head);
    for (auto [id, value] : golden.settings)
        setParam (*p, id, value);

    const int total = (int) std::lround (golden.seconds * golden.rate);
    Fnv1a samples, steps;
    Pinned result;
    juce::AudioBuffer<float> buffer (2, golden.blockSize);
    for (int start = 0, blockIndex = 0; start < total; start += golden.blockSize, ++blockIndex)
    {
        const int n = std::min (golden.blockSize, total - start);
        juce::MidiBuffer midi;
        BlockContext context{*p, head, midi, golden.rate, start, n, blockIndex};
        if (golden.beforeBlock)
            golden.beforeBlock (context);

        buffer.setSize (2, n, false, false, true);
        p->processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            samples.add (buffer.getReadPointer (channel), sizeof (float) * (size_t) n);
        const int step = p->playingStep.load();
        steps.add (&step, sizeof (step));
        result.peak = std::max (result.peak, buffer.getMagnitude (0, 0, n));
    }
    p->setPlayHead (nullptr);
    result.samples = hex (samples.value);
    result.steps = hex (steps.value);
    return result;
}
} // namespace

TEST (GoldenRenders, EveryPinnedRenderKeepsItsSamplesAndSteps)
{
    const bool print = std::getenv ("MORVEK_PRINT_GOLDEN") != nullptr;
    for (const auto& golden : goldenCases())
    {
        const auto pinned = renderCase (golden);
        if (print)
            std::cout << golden.name << ": \"" << pinned.samples << "\", \"" << pinned.steps << "\"\n";
        EXPECT_GT (pinned.peak, 0.0f) << golden.name << " is silent, so it pins nothing";
        EXPECT_EQ (pinned.samples, golden.samplesHash) << golden.name << ": the samples moved";
        EXPECT_EQ (pinned.steps, golden.stepsHash) << golden.name << ": the step trace moved";
    }
}
