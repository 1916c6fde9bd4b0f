// Engine cost per output sample at 48 kHz in 512-sample blocks, with the real-time factor.
// Run: build/bench/MorvekBenchmarks

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void setParam (MorvekProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void reportPerSample (benchmark::State& state, int64_t samples)
{
    state.SetItemsProcessed (samples);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter ((double) samples / rate, benchmark::Counter::kIsRate);
}

enum class Load
{
    heldAccentedNote,
    defaultPattern,
    midiLegato,
};

void renderLoad (benchmark::State& state, Load load)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MorvekProcessor p;
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    if (load == Load::heldAccentedNote)
    {
        setParam (p, "mode", 1.0f);
        setParam (p, "reso", 1.0f);
        setParam (p, "drive", 0.5f);
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    }
    else if (load == Load::defaultPattern)
    {
        setParam (p, "run", 1.0f);
    }
    else
    {
        setParam (p, "mode", 1.0f);
    }

    int64_t samples = 0;
    int blockIndex = 0;
    juce::MidiBuffer legato;
    for (auto _ : state)
    {
        if (load == Load::midiLegato)
        {
            // Overlapping notes every 64 ms: every new key glides from the last.
            legato.clear();
            const int note = 36 + (blockIndex * 5) % 24;
            if (blockIndex % 6 == 0)
            {
                legato.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (blockIndex % 12 == 0 ? 110 : 80)), 100);
                legato.addEvent (juce::MidiMessage::noteOff (1, 36 + ((blockIndex - 6) * 5) % 24), 300);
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
    reportPerSample (state, samples);
}

void HeldAccentedNoteFullReso (benchmark::State& state)
{
    renderLoad (state, Load::heldAccentedNote);
}
void DefaultPattern (benchmark::State& state)
{
    renderLoad (state, Load::defaultPattern);
}
void MidiLegato (benchmark::State& state)
{
    renderLoad (state, Load::midiLegato);
}

// The pieces on their own, per output sample (four oversampled samples each).
void LadderOnly (benchmark::State& state)
{
    DiodeLadder ladder;
    ladder.prepare (4.0 * rate);
    ladder.setCoefficients (1200.0f, 1.0f);
    float x = 0.3f;
    int64_t samples = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 4; ++k)
            x = -ladder.process (x) * 0.5f + 0.1f;
        benchmark::DoNotOptimize (x);
        ++samples;
    }
    reportPerSample (state, samples);
}

void DecimatorOnly (benchmark::State& state)
{
    OutputStage stage;
    stage.prepare (rate);
    const auto controls = stage.updateControls (0.5f, 0.5f, 4.0f * (float) rate);
    float y = 0.25f;
    int64_t samples = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 4; ++k)
            stage.pushOversampled (y, 1.0f, controls);
        y = stage.decimate() * 0.5f + 0.1f;
        benchmark::DoNotOptimize (y);
        ++samples;
    }
    reportPerSample (state, samples);
}
} // namespace

BENCHMARK (HeldAccentedNoteFullReso)->MinTime (2.0);
BENCHMARK (DefaultPattern)->MinTime (2.0);
BENCHMARK (MidiLegato)->MinTime (2.0);
BENCHMARK (LadderOnly)->MinTime (1.0);
BENCHMARK (DecimatorOnly)->MinTime (1.0);

BENCHMARK_MAIN();
