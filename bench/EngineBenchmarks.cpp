// Engine cost per output sample at 48 kHz in 512-sample blocks, with the real-time factor.
// Run: build/bench/MorvekBenchmarks

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <ctime>
#include <juce_events/juce_events.h>
#include <vector>

// The one place a benchmark looks inside the processor: the ladder's coefficients after a sample.
struct MorvekProcessorTestAccess
{
    static const DiodeLadder& ladder (const MorvekProcessor& p) { return p.engine.ladderState(); }
};

namespace
{
constexpr double rate = 48000.0;

// ns per output sample and how many times faster than real time, from the thread's own CPU time,
// so that other work on the machine does not count against the engine.
struct PerSampleReport
{
    benchmark::State& state;
    double start = threadSeconds();

    static double threadSeconds()
    {
        timespec now{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
    }

    void finish (int64_t samples)
    {
        const double seconds = threadSeconds() - start;
        state.counters["ns_per_sample"] = seconds * 1.0e9 / (double) samples;
        state.counters["realtime_x"] = ((double) samples / rate) / seconds;
    }
};

enum class Load
{
    heldAccentedNote,
    defaultPattern,
    midiLegato,
    movingKnobs,
};

// Sets a processor up for a load and feeds it, block by block, what the load plays.
class LoadDriver
{
public:
    LoadDriver (MorvekProcessor& processor, Load loadToPlay, int blockSizeToUse)
        : p (processor)
        , load (loadToPlay)
        , blockSize (blockSizeToUse)
    {
        p.setRateAndBufferSizeDetails (rate, blockSize);
        p.prepareToPlay (rate, blockSize);

        switch (load)
        {
            case Load::heldAccentedNote:
                setPlainValue (p.apvts, "mode", 1.0f);
                setPlainValue (p.apvts, "reso", 1.0f);
                setPlainValue (p.apvts, "drive", 0.5f);
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
                break;
            case Load::defaultPattern:
            case Load::movingKnobs:
                setPlainValue (p.apvts, "run", 1.0f);
                break;
            case Load::midiLegato:
                setPlainValue (p.apvts, "mode", 1.0f);
                break;
        }
    }

    void renderBlock (juce::AudioBuffer<float>& buffer)
    {
        const int elapsed = blockIndex * blockSize;
        if (load == Load::midiLegato && elapsed % legatoStepSamples < blockSize)
        {
            // Overlapping notes every 64 ms: every new key glides from the last.
            const int step = elapsed / legatoStepSamples;
            midi.addEvent (
                juce::MidiMessage::noteOn (1, 36 + (step * 5) % 24, (juce::uint8) (step % 2 == 0 ? 110 : 80)), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + ((step - 1) * 5) % 24), 0);
        }
        if (load == Load::movingKnobs && elapsed % knobMoveSamples < blockSize)
        {
            // New targets more often than the 20 ms the smoothers take, so all three always glide.
            const float phase = (float) ((elapsed / knobMoveSamples) % 37) / 36.0f;
            setPlainValue (p.apvts, "cutoff", 0.2f + 0.6f * phase);
            setPlainValue (p.apvts, "reso", 1.0f - 0.7f * phase);
            setPlainValue (p.apvts, "envmod", 0.3f + 0.5f * (1.0f - phase));
        }
        p.processBlock (buffer, midi);
        midi.clear();
        ++blockIndex;
    }

private:
    static constexpr int legatoStepSamples = 3072;
    static constexpr int knobMoveSamples = 480;

    MorvekProcessor& p;
    Load load;
    int blockSize;
    int blockIndex = 0;
    juce::MidiBuffer midi;
};

void renderLoad (benchmark::State& state, Load load, bool reference)
{
    const int blockSize = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    MorvekProcessor p;
    p.useReferenceEngine (reference);
    LoadDriver driver (p, load, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    int64_t samples = 0;
    PerSampleReport report{state};
    for (auto _ : state)
    {
        driver.renderBlock (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        samples += blockSize;
    }
    report.finish (samples);
}

// The ladder alone, as a load drives it: its coefficients for every output sample of two seconds
// of the load, replayed on a saw. This is the floor of the load's cost: the ladder's sub-steps are
// one chain of dependent float operations whose order fixes the sound.
void ladderAlone (benchmark::State& state, Load load)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MorvekProcessor p;
    LoadDriver driver (p, load, 1);
    juce::AudioBuffer<float> buffer (2, 1);
    std::vector<DiodeLadder> coefficients;
    for (int i = 0; i < 2 * (int) rate; ++i)
    {
        driver.renderBlock (buffer);
        coefficients.push_back (MorvekProcessorTestAccess::ladder (p));
    }

    DiodeLadder ladder;
    ladder.prepare (4.0 * rate);
    float phase = 0.0f;
    size_t index = 0;
    int64_t samples = 0;
    PerSampleReport report{state};
    for (auto _ : state)
    {
        const auto& now = coefficients[index];
        ladder.stepCoeff = now.stepCoeff;
        ladder.feedbackGain = now.feedbackGain;
        ladder.substeps = now.substeps;
        float y = 0.0f;
        for (int k = 0; k < 4; ++k)
        {
            phase = phase >= 1.0f ? phase - 1.0f : phase + 1.0f / 2048.0f;
            y = ladder.process (0.5f - phase);
        }
        benchmark::DoNotOptimize (y);
        index = index + 1 == coefficients.size() ? 0 : index + 1;
        ++samples;
    }
    report.finish (samples);
}

void HeldAccentedNoteFullReso (benchmark::State& state)
{
    renderLoad (state, Load::heldAccentedNote, false);
}
void HeldAccentedNoteFullResoReference (benchmark::State& state)
{
    renderLoad (state, Load::heldAccentedNote, true);
}
void HeldAccentedNoteFullResoLadderAlone (benchmark::State& state)
{
    ladderAlone (state, Load::heldAccentedNote);
}
void DefaultPattern (benchmark::State& state)
{
    renderLoad (state, Load::defaultPattern, false);
}
void DefaultPatternReference (benchmark::State& state)
{
    renderLoad (state, Load::defaultPattern, true);
}
void DefaultPatternLadderAlone (benchmark::State& state)
{
    ladderAlone (state, Load::defaultPattern);
}
void MidiLegato (benchmark::State& state)
{
    renderLoad (state, Load::midiLegato, false);
}
void MidiLegatoReference (benchmark::State& state)
{
    renderLoad (state, Load::midiLegato, true);
}
void MidiLegatoLadderAlone (benchmark::State& state)
{
    ladderAlone (state, Load::midiLegato);
}
void MovingKnobs (benchmark::State& state)
{
    renderLoad (state, Load::movingKnobs, false);
}
void MovingKnobsReference (benchmark::State& state)
{
    renderLoad (state, Load::movingKnobs, true);
}
void MovingKnobsLadderAlone (benchmark::State& state)
{
    ladderAlone (state, Load::movingKnobs);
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
BENCHMARK (MovingKnobs)->Arg (512)->Arg (1)->MinTime (1.0);
BENCHMARK (MovingKnobsReference)->Arg (512)->Arg (1)->MinTime (1.0);
BENCHMARK (HeldAccentedNoteFullResoLadderAlone)->MinTime (1.0);
BENCHMARK (DefaultPatternLadderAlone)->MinTime (1.0);
BENCHMARK (MidiLegatoLadderAlone)->MinTime (1.0);
BENCHMARK (MovingKnobsLadderAlone)->MinTime (1.0);
BENCHMARK (LadderOnly)->MinTime (1.0);
BENCHMARK (DecimatorOnly)->MinTime (1.0);

BENCHMARK_MAIN();
