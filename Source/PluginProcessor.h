#pragma once

#include "BlockDecimator.h"
#include "ControlCache.h"
#include "DiodeLadder.h"
#include "OutputStage.h"
#include "Voice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Raw value pointers of one pattern step.
struct StepParams
{
    std::atomic<float>* note = nullptr;
    std::atomic<float>* oct = nullptr;
    std::atomic<float>* gate = nullptr;
    std::atomic<float>* acc = nullptr;
    std::atomic<float>* sld = nullptr;
};

// One pattern step as the engine plays it.
struct StepData
{
    int note = 0;
    int octave = 0;
    bool gate = true;
    bool accent = false;
    bool slide = false;
};

// Parameter values read once at the start of every block.
struct BlockParams
{
    int wave = 0;
    float tune = 0.0f;
    float decay = 0.0f;
    float accent = 0.0f;
    float slideMs = 60.0f;
    float drive = 0.0f;
    float tone = 0.0f;
    float volumeGain = 0.0f;
};

juce::String semitoneText (float value, int maximumLength);
juce::String percentText (float value, int maximumLength);

class MorvekProcessor : public juce::AudioProcessor
{
public:
    MorvekProcessor();
    ~MorvekProcessor() override;

    const juce::String getName() const override { return "Morvek"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.5; }

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    static juce::String stepId (int index, const char* suffix);

    static constexpr int numSteps = 16;
    static constexpr int latencySamples = 16;
    static constexpr int oversampling = 4;
    // No real sixteenth is this far before the timeline's start, so it can stand for "none handled".
    static constexpr int64_t noStep = std::numeric_limits<int64_t>::min();

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<int> playingStep{-1};

    double sampleRate = 44100.0;
    double oversampledRate = 176400.0;
    OutputStage outputStage;
    Voice voice;
    DiodeLadder ladder;

    int64_t lastAbsStep = noStep;
    int currentStep = -1;
    bool stepReleased = false;
    bool slideToNext = false;
    StepData steps[numSteps];

    std::atomic<float>* waveParam = nullptr;
    std::atomic<float>* tuneParam = nullptr;
    std::atomic<float>* cutoffParam = nullptr;
    std::atomic<float>* resoParam = nullptr;
    std::atomic<float>* envmodParam = nullptr;
    std::atomic<float>* decayParam = nullptr;
    std::atomic<float>* accentParam = nullptr;
    std::atomic<float>* slideParam = nullptr;
    std::atomic<float>* driveParam = nullptr;
    std::atomic<float>* volumeParam = nullptr;
    std::atomic<float>* toneParam = nullptr;
    std::atomic<float>* modeParam = nullptr;
    std::atomic<float>* runParam = nullptr;
    std::atomic<float>* tempoParam = nullptr;
    std::atomic<float>* transposeParam = nullptr;
    std::atomic<float>* lengthParam = nullptr;
    StepParams stepParams[numSteps];

    juce::SmoothedValue<float> cutoffSmoothed{0.0f};
    juce::SmoothedValue<float> resoSmoothed{0.0f};
    juce::SmoothedValue<float> envmodSmoothed{0.0f};

    double clockSampleRate = 44100.0;
    double internalBeats = 0.0;
    bool wasRunning = false;

    std::vector<int> heldNotes;

    // Renders with the straightforward per-sample engine instead of the fast one. Both give the
    // same samples; the slow one is kept to prove it.
    bool referenceEngine = false;

    // The voice operations through which the sequencer and MIDI input act.
    void startNote (float note, bool accent) noexcept { voice.startNote (note, accent); }
    void glideTo (float note, bool accent) noexcept { voice.glideTo (note, accent); }
    void releaseGate() noexcept { voice.releaseGate(); }

private:
    struct ClockState
    {
        bool running = false;
        double blockStartBeats = 0.0;
        double bpm = 120.0;
    };

    BlockParams readBlockParams() const noexcept;
    void refreshSteps() noexcept;
    ClockState updateClock (int numSamples) noexcept;
    void applyTransportTransitions (bool sequencerMode, bool running) noexcept;
    void resetSequencer() noexcept;
    void runStepLogic (int sampleIndex, double beatsPerSample, double blockStartBeats, int length, int transpose) noexcept;
    void handleMidiEvent (const juce::uint8* data, int numBytes) noexcept;
    void removeHeldNote (int note) noexcept;
    void handleNoteEvents (int sampleIndex) noexcept;
    float renderReferenceSample (const BlockParams& block) noexcept;
    void renderBlockFast (const BlockParams& block, float* out, int numSamples) noexcept;
    void renderOversampledGroup (const BlockParams& block, const Voice::Coefficients& voiceCoefficients) noexcept;

    // Per-block context of the note events.
    struct NoteContext
    {
        bool patternRuns = false;
        bool sequencerMode = true;
        double beatsPerSample = 0.0;
        double blockStartBeats = 0.0;
        int length = 16;
        int transpose = 0;
        juce::MidiBufferIterator midiEvent{};
        juce::MidiBufferIterator midiEnd{};
    };

    NoteContext notes;
    ControlCache controlCache;
    BlockDecimator blockDecimator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvekProcessor)
};
