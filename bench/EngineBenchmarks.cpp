// Engine cost per output sample at 48 kHz in 512-sample blocks, with the real-time factor.
// Run: build/bench/MorvekBenchmarks

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <juce_events/juce_events.h>

namespace
{
constexpr double rate = 48000.0;

// ns per output sample and how many times faster than real time, from the loop's own wall time.
struct PerSampleReport
{
    benchmark::State& state;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void finish (int64_t samples)
    {
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.counters["ns_per_sample"] = seconds * 1.0e9 / (double) samples;
        state.counters["realtime_x"] = ((double) samples / rate) / seconds;
    }
};

enum class Load
{
    heldAccentedNote,
    defaultPattern,
    midiLegato,
};

void renderLoad (benchmark::State& state, Load load, bool reference)
{
    const int blockSize = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    MorvekProcessor p;
    p.useReferenceEngine (reference);
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    if (load == Load::heldAccentedNote)
    {
        setPlainValue (p.apvts, "mode", 1.0f);
        setPlainValue (p.apvts, "reso", 1.0f);
        setPlainValue (p.apvts, "drive", 0.5f);
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    }
    else if (load == Load::defaultPattern)
    {
        setPlainValue (p.apvts, "run", 1.0f);
    }
    else
    {
        setPlainValue (p.apvts, "mode", 1.0f);
    }

    int64_t samples = 0;
    int blockIndex = 0;
    juce::MidiBuffer legato;
    const int blocksPerLegatoStep = std::max (1, 3072 / blockSize);
    PerSampleReport report{state};
    for (auto _ : state)
    {
        if (load == Load::midiLegato)
        {
            // Overlapping notes every 64 ms: every new key glides from the last.
            legato.clear();
            const int step = blockIndex / blocksPerLegatoStep;
            if (blockIndex % blocksPerLegatoStep == 0)
            {
                legato.addEvent (juce::MidiMessage::noteOn (1, 36 + (step * 5) % 24, (juce::uint8) (step % 2 == 0 ? 110 : 80)), 0);
                legato.addEvent (juce::MidiMessage::noteOff (1, 36 + ((step - 1) * 5) % 24), 0);
            }
            p.processBlock (buffer, legato);
        }
        else
        {
            p.processBlock (buffer, midi);
            midi.clear();
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        samples += blockSize;
        ++blockIndex;
    }
    report.finish (samples);
}

void HeldAccentedNoteFullReso (benchmark::State& state)
{
    renderLoad (state, Load::heldAccentedNote, false);
}
void DefaultPattern (benchmark::State& state)
{
    renderLoad (state, Load::defaultPattern, false);
}
void MidiLegato (benchmark::State& state)
{
    renderLoad (state, Load::midiLegato, false);
}
void HeldAccentedNoteFullResoReference (benchmark::State& state)
{
    renderLoad (state, Load::heldAccentedNote, true);
}
void DefaultPatternReference (benchmark::State& state)
{
    renderLoad (state, Load::defaultPattern, true);
}
void MidiLegatoReference (benchmark::State& state)
{
    renderLoad (state, Load::midiLegato, true);
}

// The pieces on their own, per output sample (four oversampled samples each).
void LadderOnly (benchmark::State& state)
{
    DiodeLadder ladder;
    ladder.prepare (4.0 * rate);
    ladder.setCoefficients (1200.0f, 1.0f);
    float x = 0.3f;
    int64_t samples = 0;
    PerSampleReport report{state};
    for (auto _ : state)
    {
        for (int k = 0; k < 4; ++k)
            x = -ladder.process (x) * 0.5f + 0.1f;
        benchmark::DoNotOptimize (x);
        ++samples;
    }
    report.finish (samples);
}

void DecimatorOnly (benchmark::State& state)
{
    OutputStage stage;
    stage.prepare (rate);
    const auto controls = stage.updateControls (0.5f, 0.5f, 4.0f * (float) rate);
    float y = 0.25f;
    int64_t samples = 0;
    PerSampleReport report{state};
    for (auto _ : state)
    {
        for (int k = 0; k < 4; ++k)
            stage.pushOversampled (y, 1.0f, controls);
        y = stage.decimate() * 0.5f + 0.1f;
        benchmark::DoNotOptimize (y);
        ++samples;
    }
    report.finish (samples);
}
} // namespace

// Each load with the fast engine and with the straightforward reference, in 512-sample blocks and
// one sample at a time.
BENCHMARK (HeldAccentedNoteFullReso)->Arg (512)->Arg (1)->MinTime (1.0);
BENCHMARK (HeldAccentedNoteFullResoReference)->Arg (512)->Arg (1)->MinTime (1.0);
BENCHMARK (DefaultPattern)->Arg (512)->Arg (1)->MinTime (1.0);
BENCHMARK (DefaultPatternReference)->Arg (512)->Arg (1)->MinTime (1.0);
BENCHMARK (MidiLegato)->Arg (512)->Arg (1)->MinTime (1.0);
BENCHMARK (MidiLegatoReference)->Arg (512)->Arg (1)->MinTime (1.0);
BENCHMARK (LadderOnly)->MinTime (1.0);
BENCHMARK (DecimatorOnly)->MinTime (1.0);

BENCHMARK_MAIN();
