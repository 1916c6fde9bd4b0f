#pragma once

#include "sound/BlockDecimator.h"
#include "sound/CachedControlValues.h"
#include "sound/DiodeLadder.h"
#include "notes/NoteEvents.h"
#include "sound/OutputStage.h"
#include "Parameters.h"
#include "sound/Voice.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The sound engine: the voice, the diode ladder and the output stage at four times the device rate,
// decimated to it. It renders the samples between note events and applies each event at its
// sample. Two paths give the same samples bit for bit: the straightforward one recomputes every
// control value every sample and decimates one output at a time, the fast one reuses control
// values whose inputs did not change and decimates runs of outputs in vector lanes.
class SynthEngine
{
public:
    static constexpr int oversampling = 4;
    // The decimator's delay: 64 oversampled samples, the centre of its 129 taps.
    static constexpr int latencySamples = (OutputStage::numTaps - 1) / 2 / oversampling;
    static_assert (latencySamples == 16);
    // The three knobs that glide to a new value instead of stepping to it.
    static constexpr double knobSmoothingSeconds = 0.02;

    // Rate-dependent constants; silence; the smoothed knobs start at the given values.
    void prepare (double sampleRate, float cutoff, float reso, float envmod) noexcept;

    // The block's settings. The smoothed knobs head for the new values; one that is not a number
    // keeps its target.
    void beginBlock (const SoundSettings& settings, float cutoff, float reso, float envmod) noexcept;

    // Renders samples from .. to - 1 of the block into out, applying each queued event just before
    // its sample; events queued for sample `to` are applied after the last one.
    void render (float* out, int from, int to, const NoteEventQueue& events, bool reference) noexcept;

    bool gateIsOpen() const noexcept { return voice.gateOn; }
    double sampleRateInUse() const noexcept { return sampleRate; }

    // For tests: the state of the pieces.
    const Voice& voiceState() const noexcept { return voice; }
    const OutputStage& outputStageState() const noexcept { return outputStage; }
    const DiodeLadder& ladderState() const noexcept { return ladder; }
    const juce::SmoothedValue<float>& cutoffSmoother() const noexcept { return cutoffSmoothed; }

private:
    void apply (const NoteEvent& event) noexcept;
    float renderReferenceSample() noexcept;
    // Everything the audio of one output sample needs from the controls.
    struct SampleControls
    {
        DiodeLadder::Coefficients ladder;
        double increment;
        float ampGain;
        OutputStage::Controls stage;
    };

    SampleControls computeControls (const Voice::Coefficients& voiceCoefficients) noexcept;
    void renderGroup (const SampleControls& controls) noexcept;
    void renderFast (float* out, int from, int to, const NoteEvent*& nextEvent, const NoteEvent* lastEvent) noexcept;

    double sampleRate = 44100.0;
    double oversampledRate = oversampling * 44100.0;
    SoundSettings sound;

    Voice voice;
    DiodeLadder ladder;
    OutputStage outputStage;
    BlockDecimator blockDecimator;
    CachedControlValues cachedControls;

    juce::SmoothedValue<float> cutoffSmoothed{0.0f};
    juce::SmoothedValue<float> resoSmoothed{0.0f};
    juce::SmoothedValue<float> envmodSmoothed{0.0f};
};
