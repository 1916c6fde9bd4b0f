// Pins the instrument's sound. Every other sample test compares two paths of the same build (fast
// against reference engine, renderer against hosted plug-in), so a change that moved the sound on
// every path alike would pass them all; this table fails when any sample of these renders moves.
//
// Each case is pinned by a hash of its exact output samples (both channels) and of the step the
// processor published after every block, each value read as little-endian bytes so that any
// architecture with plain IEEE arithmetic must match them, and by the levels of its quarters, which
// are all that is compared where the arithmetic is not (x87). A change that moves them is a change
// of the instrument: make it on purpose, then re-pin by running
//
//     MORVEK_PRINT_GOLDEN=1 build/tests/MorvekTests --gtest_filter='GoldenRenders.*'
//
// which prints the new table to paste below. A different compiler, libm or JUCE may legitimately
// move it too (exp, exp2, pow and tan come from the C library), which is why the table is re-pinned
// rather than loosened.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>

using namespace morvektest;

namespace
{
// FNV-1a over bytes: simple and stable; one flipped bit anywhere changes it.
struct Fnv1a
{
    uint64_t value = 0xcbf29ce484222325ull;

    void add (const unsigned char* bytes, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 0x100000001b3ull;
    }

    // Values go in as little-endian bytes whatever the machine's own order, so a big-endian build
    // hashes the same samples to the same pins (the pins were taken on little-endian amd64).
    void addLittleEndian (uint32_t word)
    {
        const unsigned char bytes[] = {(unsigned char) word, (unsigned char) (word >> 8), (unsigned char) (word >> 16),
                                       (unsigned char) (word >> 24)};
        add (bytes, sizeof (bytes));
    }

    void addSamples (const float* samples, size_t count)
    {
        static_assert (sizeof (float) == sizeof (uint32_t));
        for (size_t i = 0; i < count; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            addLittleEndian (bits);
        }
    }

    void addStep (int32_t step) { addLittleEndian ((uint32_t) step); }
};

// Each quarter of a render (left channel) in two numbers, dB full scale: the RMS level of its
// samples, and that of their sample-to-sample differences, which weighs the high end (the cutoff's
// and resonance's part in the sound).
struct Levels
{
    std::array<float, 4> samples, differences;
};

// Where float and double operations are not evaluated in their own type (x87 keeps intermediates in
// 80 bits: FLT_EVAL_METHOD 2) the samples are close to amd64's but not equal, so the hashes cannot
// hold: there each case is compared by its levels alone. Built with x87 arithmetic for the engine
// and the sequencer, every hash moved and no level moved by more than 0.001 dB; nudging the knobs by
// one float step, as another libm's exp2 or tan might, moved none by more than 0.02 dB; the cutoff
// knob 2% higher moves the high end's level by about 0.1 dB.
constexpr bool exactArithmetic = FLT_EVAL_METHOD == 0;
constexpr float levelToleranceDb = 0.05f;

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
    Levels levels;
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
    setParam (block.processor, ParameterId::step (edit % 16, "gate"), (float) (edit % 2));
    setParam (block.processor, ParameterId::step ((edit + 3) % 16, "sld"), (float) ((edit + 1) % 2));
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
         "720607607b842f4f",
         {{-17.467f, -16.895f, -18.392f, -18.473f}, {-41.572f, -45.795f, -42.535f, -42.777f}}},
        {"default pattern, 48 kHz, one sample at a time",
         48000.0,
         1,
         1.0,
         {{"run", 1}},
         {},
         "596516a36a4e70e1",
         "66b5c0f6aa09eb53",
         {{-16.836f, -18.197f, -18.731f, -15.606f}, {-42.431f, -42.399f, -49.383f, -44.736f}}},
        {"default pattern, 96 kHz, blocks of 4096",
         96000.0,
         4096,
         2.0,
         {{"run", 1}},
         {},
         "9d7034df7c395675",
         "694c1d9c77b3d224",
         {{-17.424f, -16.881f, -18.345f, -18.422f}, {-47.916f, -52.101f, -48.855f, -49.111f}}},
        {"MIDI legato, accents and all-notes-off, 48 kHz",
         48000.0,
         256,
         2.2,
         {{"mode", 1}, {"slide", 140}},
         midiLegato,
         "34aa06980d043275",
         "1d31dfce99c388a1",
         {{-16.652f, -22.868f, -20.384f, -21.195f}, {-45.425f, -53.674f, -46.146f, -47.497f}}},
        {"host transport with jumps and a loop, 44.1 kHz",
         44100.0,
         300,
         2.0,
         {{"envmod", 0.9f}, {"decay", 0.8f}},
         hostTransportWithJumps,
         "cfbcd60e765595e9",
         "f2daa2f2878850a8",
         {{-16.446f, -15.927f, -21.492f, -16.918f}, {-37.463f, -36.965f, -42.054f, -40.398f}}},
        {"knob automation through the smoothers, 48 kHz",
         48000.0,
         480,
         2.0,
         {{"run", 1}, {"tempo", 97}},
         knobAutomation,
         "2bb9693f48cb9f89",
         "8187f5fdd8e529bb",
         {{-11.655f, -12.578f, -13.000f, -11.053f}, {-40.574f, -43.232f, -41.575f, -37.243f}}},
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
         "b89dcc45cd6ad890",
         {{2.514f, -0.100f, 2.274f, 1.986f}, {-7.774f, -15.157f, -15.483f, -7.648f}}},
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
         "dba53ee825cd3faf",
         {{-39.790f, -40.339f, -40.845f, -42.863f}, {-79.998f, -77.957f, -81.034f, -84.676f}}},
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
    Levels levels{};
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
    std::array<double, 4> sumsOfSquares{};
    std::array<int64_t, 4> counts{};
    std::array<double, 4> differenceSquares{};
    double previous = 0.0;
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
            samples.addSamples (buffer.getReadPointer (channel), (size_t) n);
        steps.addStep (p->playingStep.load());
        for (int i = 0; i < n; ++i)
        {
            const double sample = buffer.getSample (0, i);
            const auto quarter = (size_t) ((int64_t) (start + i) * 4 / total);
            sumsOfSquares[quarter] += sample * sample;
            differenceSquares[quarter] += (sample - previous) * (sample - previous);
            previous = sample;
            ++counts[quarter];
        }
        result.peak = std::max (result.peak, buffer.getMagnitude (0, 0, n));
    }
    p->setPlayHead (nullptr);
    result.samples = hex (samples.value);
    result.steps = hex (steps.value);
    const auto decibels = [] (double sumOfSquares, int64_t count)
    { return (float) (10.0 * std::log10 (std::max (sumOfSquares / (double) count, 1.0e-18))); };
    for (size_t quarter = 0; quarter < 4; ++quarter)
    {
        result.levels.samples[quarter] = decibels (sumsOfSquares[quarter], counts[quarter]);
        result.levels.differences[quarter] = decibels (differenceSquares[quarter], counts[quarter]);
    }
    return result;
}
} // namespace

TEST (GoldenRenders, EveryPinnedRenderKeepsItsSamplesAndSteps)
{
    const bool print = std::getenv ("MORVEK_PRINT_GOLDEN") != nullptr;
    if (!exactArithmetic)
        std::cout << "Float arithmetic here is not plain IEEE (FLT_EVAL_METHOD " << FLT_EVAL_METHOD
                  << "): each render is compared by its levels within " << levelToleranceDb
                  << " dB; its sample and step hashes are not compared\n";
    const auto printLevels = [] (const std::array<float, 4>& levels)
    {
        std::cout << std::fixed << std::setprecision (3) << "{";
        for (size_t quarter = 0; quarter < 4; ++quarter)
            std::cout << (quarter == 0 ? "" : ", ") << levels[quarter] << "f";
        std::cout << "}";
    };
    for (const auto& golden : goldenCases())
    {
        const auto pinned = renderCase (golden);
        if (print)
        {
            std::cout << golden.name << ": \"" << pinned.samples << "\", \"" << pinned.steps << "\", {";
            printLevels (pinned.levels.samples);
            std::cout << ", ";
            printLevels (pinned.levels.differences);
            std::cout << "}\n";
        }
        EXPECT_GT (pinned.peak, 0.0f) << golden.name << " is silent, so it pins nothing";
        for (size_t quarter = 0; quarter < 4; ++quarter)
        {
            EXPECT_NEAR (pinned.levels.samples[quarter], golden.levels.samples[quarter], levelToleranceDb)
                << golden.name << ": the level of quarter " << quarter + 1 << " moved";
            EXPECT_NEAR (pinned.levels.differences[quarter], golden.levels.differences[quarter], levelToleranceDb)
                << golden.name << ": the high end's level in quarter " << quarter + 1 << " moved";
        }
        if (exactArithmetic)
        {
            EXPECT_EQ (pinned.samples, golden.samplesHash) << golden.name << ": the samples moved";
            EXPECT_EQ (pinned.steps, golden.stepsHash) << golden.name << ": the step trace moved";
        }
    }
}

TEST (GoldenRenders, HashReadsEverySampleAndStepAsLittleEndianBytes)
{
    // One, a half, a value with four different bytes, a subnormal and the lowest float.
    const float samples[] = {1.0f, -0.5f, 0.1f, 1.0e-40f, -3.40282347e38f};
    // The same samples as IEEE 754 singles written out by hand, least significant byte first.
    const unsigned char littleEndian[] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xbf, 0xcd, 0xcc,
                                          0xcc, 0x3d, 0xc2, 0x16, 0x01, 0x00, 0xff, 0xff, 0x7f, 0xff};
    unsigned char bigEndian[sizeof (littleEndian)];
    for (size_t i = 0; i < sizeof (littleEndian); ++i)
        bigEndian[i] = littleEndian[i - i % 4 + 3 - i % 4];

    Fnv1a fromSamples, fromLittleEndian, fromBigEndian, fromNative;
    fromSamples.addSamples (samples, std::size (samples));
    fromLittleEndian.add (littleEndian, sizeof (littleEndian));
    fromBigEndian.add (bigEndian, sizeof (bigEndian));
    fromNative.add (reinterpret_cast<const unsigned char*> (samples), sizeof (samples));

    EXPECT_EQ (hex (fromSamples.value), "38087e32268e8236");
    EXPECT_EQ (fromSamples.value, fromLittleEndian.value);
    EXPECT_NE (fromSamples.value, fromBigEndian.value) << "the byte order must matter to the hash";
    // The machine's own bytes give the pinned hashes only where they are little-endian: on amd64,
    // where the table was pinned from the raw bytes, the fixed order leaves every hash as it was.
    const uint32_t one = 1;
    const bool littleEndianMachine = *reinterpret_cast<const unsigned char*> (&one) == 1;
    EXPECT_EQ (fromNative.value == fromSamples.value, littleEndianMachine);
    EXPECT_EQ (fromNative.value == fromBigEndian.value, !littleEndianMachine);

    Fnv1a steps, stepBytes;
    for (const int32_t step : {3, -1, 15})
        steps.addStep (step);
    const unsigned char stepsLittleEndian[] = {3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 15, 0, 0, 0};
    stepBytes.add (stepsLittleEndian, sizeof (stepsLittleEndian));
    EXPECT_EQ (hex (steps.value), "9cf7bc94b263ec9d");
    EXPECT_EQ (steps.value, stepBytes.value);
}
