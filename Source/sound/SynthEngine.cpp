/*
 * Renders the engine's audio at four times the device rate and brings it back down. prepare must
 * run first: it sets both rates, clears every stage and pins the three smoothed knobs; beginBlock
 * then sets each block's settings and knob targets. render walks the sample range and applies each
 * queued note event when its sample comes up. The reference path recomputes every control and
 * decimates one output at a time. The fast path reuses cached controls, works out the next
 * sample's controls before rendering this one, and decimates whole runs before the DC blocker and
 * gain.
 */
#include "sound/SynthEngine.h"

#include <algorithm>

void SynthEngine::prepare (double newSampleRate, float cutoff, float reso, float envmod) noexcept
{
    sampleRate = newSampleRate;
    // At 44100 Hz this gives 176400 Hz for the ladder. The output stage is prepared at the device
    // rate because its drive/tone smoothing and DC blocker step once per output sample.
    oversampledRate = oversampling * newSampleRate;
    ladder.prepare (oversampledRate);
    outputStage.prepare (newSampleRate);
    blockDecimator.reset();
    // Every cache key returns to its empty pattern, so the first fast sample recomputes all values
    // at the new rate.
    cachedControls.invalidate();
    voice.reset();

    // reset sets the ramp length for the new rate; setCurrentAndTargetValue then jumps straight to
    // the value with no glide.
    cutoffSmoothed.reset (newSampleRate, knobSmoothingSeconds);
    cutoffSmoothed.setCurrentAndTargetValue (numberOr (cutoff, 0.0f));
    resoSmoothed.reset (newSampleRate, knobSmoothingSeconds);
    resoSmoothed.setCurrentAndTargetValue (numberOr (reso, 0.0f));
    envmodSmoothed.reset (newSampleRate, knobSmoothingSeconds);
    envmodSmoothed.setCurrentAndTargetValue (numberOr (envmod, 0.0f));
}

void SynthEngine::beginBlock (const SoundSettings& settings, float cutoff, float reso, float envmod) noexcept
{
    sound = settings;
    cutoffSmoothed.setTargetValue (numberOr (cutoff, cutoffSmoothed.getTargetValue()));
    resoSmoothed.setTargetValue (numberOr (reso, resoSmoothed.getTargetValue()));
    envmodSmoothed.setTargetValue (numberOr (envmod, envmodSmoothed.getTargetValue()));
}

void SynthEngine::apply (const NoteEvent& event) noexcept
{
    // A start snaps the pitch and retriggers the filter envelope; a glide only moves the pitch
    // target and the accent flag, so the envelopes carry on.
    switch (event.kind)
    {
        case NoteEvent::Kind::start:
            voice.startNote (event.note, event.accent);
            break;
        case NoteEvent::Kind::glide:
            voice.glideTo (event.note, event.accent);
            break;
        case NoteEvent::Kind::release:
            voice.releaseGate();
            break;
    }
}

void SynthEngine::render (float* out, int from, int to, const NoteEventQueue& events, bool reference) noexcept
{
    const NoteEvent* nextEvent = events.begin();
    const NoteEvent* lastEvent = events.end();

    if (reference)
    {
        for (int i = from; i < to; ++i)
        {
            // The test is <=, so an event at or before sample i, including one before from, lands
            // before sample i is rendered.
            for (; nextEvent != lastEvent && nextEvent->sample <= i; ++nextEvent)
                apply (*nextEvent);
            out[i] = renderReferenceSample();
        }
    }
    else
    {
        // nextEvent is passed by reference, so the loop below sees only the events the fast path
        // did not apply.
        renderFast (out, from, to, nextEvent, lastEvent);
    }

    // Every event left over is applied here, whatever its sample.
    for (; nextEvent != lastEvent; ++nextEvent)
        apply (*nextEvent);
}

float SynthEngine::renderReferenceSample() noexcept
{
    const float cutoffNow = cutoffSmoothed.getNextValue();
    const float resoNow = resoSmoothed.getNextValue();
    const float envmodNow = envmodSmoothed.getNextValue();

    const auto fs = (float) sampleRate;
    // The envelopes and accent advance once per output sample, while the oscillator and ladder
    // step four times.
    const auto voiceNow = voice.updateControls (fs, sound.slideMs, sound.decay, sound.accent, resoNow);

    const float fc =
        DiodeLadder::cutoffFrequency (cutoffNow, envmodNow, resoNow, voiceNow.filterEnv, voiceNow.accentAmount);
    ladder.setCoefficients (fc, resoNow);

    const double increment = voice.phaseIncrement (sound.tune, oversampledRate);
    const auto stageNow = outputStage.updateControls (sound.drive, sound.tone, (float) oversampledRate);

    // All four oversampled sub-samples share the controls worked out above.
    for (int k = 0; k < oversampling; ++k)
    {
        const float oscillator = voice.renderOscillator (sound.wave, increment);
        const float filtered = ladder.process (oscillator);
        outputStage.pushOversampled (filtered, voiceNow.ampGain, stageNow);
    }

    return outputStage.removeDcAndScale (outputStage.decimate(), sound.volumeGain);
}

// The control values of one output sample: the same steps as the reference sample, with unchanged
// values reused.
SynthEngine::SampleControls SynthEngine::computeControls (const Voice::Coefficients& voiceCoefficients) noexcept
{
    // The knobs are read in the same order as the reference, so both paths step the smoothers
    // identically.
    const float cutoffNow = cutoffSmoothed.getNextValue();
    const float resoNow = resoSmoothed.getNextValue();
    const float envmodNow = envmodSmoothed.getNextValue();

    float accentRise, accentFall;
    cachedControls.accentCoefficients (resoNow, (float) sampleRate, accentRise, accentFall);
    const auto voiceNow = voice.advance (voiceCoefficients, accentRise, accentFall, sound.accent);

    const float fc = cachedControls.cutoff (cutoffNow, envmodNow, resoNow, voiceNow.filterEnv, voiceNow.accentAmount);
    cachedControls.ladderCoefficients (ladder, fc, resoNow);

    SampleControls controls;
    // The coefficients are copied now because renderFast calls computeControls for the next
    // sample, which can overwrite the ladder's own coefficients, before this sample's group is
    // rendered.
    controls.ladder = ladder.currentCoefficients();
    controls.increment = cachedControls.phaseIncrement (voice, sound.tune, oversampledRate);
    controls.ampGain = voiceNow.ampGain;
    // Smoothing must advance every sample even when outputControls reuses its cached values.
    outputStage.smoothDriveAndTone (sound.drive, sound.tone);
    controls.stage = cachedControls.outputControls (outputStage, (float) oversampledRate);
    return controls;
}

// The oversampled group of one output sample, kept for the block decimator.
void SynthEngine::renderGroup (const SampleControls& controls) noexcept
{
    // Instead of going into the output stage's ring, the group goes to the block decimator.
    float group[oversampling];
    for (int k = 0; k < oversampling; ++k)
    {
        const float oscillator = voice.renderOscillator (sound.wave, controls.increment);
        const float filtered = ladder.process (oscillator, controls.ladder);
        group[k] = outputStage.driveAndTone (filtered, controls.ampGain, controls.stage);
    }
    blockDecimator.push (group);
}

// The ladder's sub-steps are one long chain of dependent operations; a sample's control values
// (exp2, log2 and divisions) are a chain too, but one that never waits for the audio. Working out
// the next sample's controls before this sample's audio lets the two chains run side by side.
// The controls and the audio touch separate state (the oscillator's phase, the ladder, the tone
// filter belong to the audio alone), so every value is the one the reference computes.
void SynthEngine::renderFast (float* out, int from, int to, const NoteEvent*& nextEvent,
                              const NoteEvent* lastEvent) noexcept
{
    // slideMs, decay and the rate stay fixed for the whole call, so these coefficients are looked
    // up once.
    const auto& voiceCoefficients = cachedControls.voiceCoefficients ((float) sampleRate, sound.slideMs, sound.decay);
    auto applyEventsAt = [&] (int sample)
    {
        for (; nextEvent != lastEvent && nextEvent->sample <= sample; ++nextEvent)
            apply (*nextEvent);
    };

    for (int start = from; start < to; start += BlockDecimator::maxRun)
    {
        const int end = start + std::min (BlockDecimator::maxRun, to - start);
        blockDecimator.reserve (end - start);
        // This is the decimator's fill before the run's groups are pushed, so run knows where they
        // begin.
        const int firstGroup = blockDecimator.fill;

        applyEventsAt (start);
        auto controls = computeControls (voiceCoefficients);
        for (int i = start; i < end; ++i)
        {
            const auto now = controls;
            // The last sample of a run looks no further ahead; the next run applies its own events
            // and computes its first controls itself.
            if (i + 1 < end)
            {
                applyEventsAt (i + 1);
                controls = computeControls (voiceCoefficients);
            }
            renderGroup (now);
        }

        // The decimated run is written into out first, then the DC blocker and gain go over it in
        // sample order.
        blockDecimator.run (outputStage.decimatorTaps, firstGroup, end - start, out + start);
        for (int i = start; i < end; ++i)
            out[i] = outputStage.removeDcAndScale (out[i], sound.volumeGain);
    }
}
