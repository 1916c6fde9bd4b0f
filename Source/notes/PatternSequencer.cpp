/*
 * Drives the step pattern from a clock that follows the host's transport while it plays and
 * otherwise an internal beat counter. beginBlock asks SequencerClock::advance for the block's
 * tempo and beat position, releases the gate if playing stopped, and stores per-sample beat rates.
 * queueEvents then turns each sample into a position in sixteenths and hands it to step, which
 * fires a step's note once when a new sixteenth begins and closes the gate partway through unless
 * it slides. beginBlock must run before queueEvents in each block.
 */
#include "notes/PatternSequencer.h"

#include <algorithm>
#include <cmath>

SequencerClock::Block SequencerClock::advance (const std::optional<HostTransport>& hostSays, double tempoBpm,
                                               bool runOn, int numSamples) noexcept
{
    const auto host = beatTracker.complete (hostSays, tempoBpm, numSamples);
    Block block;
    block.bpm = tempoBpm;

    if (host)
    {
        // A host tempo that cannot drive a clock is ignored, like a host that sends none.
        if (HostBeatTracker::usableTempo (host->bpm))
            block.bpm = *host->bpm;

        // Only a playing host with a position of sane size takes over; otherwise the internal
        // clock below may run.
        if (host->isPlaying && host->ppqPosition && std::abs (*host->ppqPosition) < maxHostQuarterNotes)
        {
            block.startBeats = *host->ppqPosition;
            block.running = true;
            // Kept within 0..numSamples, so a negative block size still gives 0.
            block.newLineFrom = std::clamp (host->newLineFrom, 0, std::max (numSamples, 0));
            if (block.newLineFrom > 0 && host->playedOnBeats && std::abs (*host->playedOnBeats) < maxHostQuarterNotes &&
                HostBeatTracker::usableTempo (host->playedOnBpm))
            {
                block.playedOn = true;
                block.playedOnBeats = *host->playedOnBeats;
                block.playedOnBpm = host->playedOnBpm;
            }
        }
    }

    // The internal clock moves only in blocks the host does not drive; e.g. at 120 bpm and 48 kHz
    // a 480-sample block advances it by 480 * 120 / (48000 * 60) = 0.02 quarter notes.
    if (!block.running && runOn)
    {
        block.bpm = tempoBpm;
        block.startBeats = internalBeats;
        internalBeats = internalBeats + numSamples * block.bpm / (sampleRate * 60.0);
        block.running = true;
    }

    // Switching run off rewinds the internal clock, so the next run starts from beat 0.
    if (!runOn)
        internalBeats = 0.0;

    return block;
}

void PatternSequencer::prepare (double sampleRate) noexcept
{
    clockState.prepare (sampleRate);
    lastAbsoluteStep = noStep;
    stepReleased = false;
    current = -1;
    wasRunning = false;
}

void PatternSequencer::stop (NoteEventQueue& events) noexcept
{
    // The release lands at sample 0, ahead of anything queued later in the block.
    events.release (0);
    lastAbsoluteStep = noStep;
    stepReleased = false;
    slideToNext = false;
    current = -1;
}

bool PatternSequencer::beginBlock (const PatternSettings& settings, bool sequencerMode,
                                   const std::optional<HostTransport>& host, int numSamples,
                                   NoteEventQueue& events) noexcept
{
    const auto block = clockState.advance (host, settings.tempoBpm, settings.run, numSamples);

    // Outside sequencer mode wasRunning alone decides, so leaving the mode while playing counts as
    // one stop; wasRunning then becomes false and no further stops follow.
    stoppedThisBlock = sequencerMode ? (wasRunning && !block.running) : wasRunning;
    if (stoppedThisBlock)
        stop (events);
    wasRunning = sequencerMode && block.running;

    beatsPerSample = block.bpm / (60.0 * clockState.sampleRateInUse());
    blockStartBeats = block.startBeats;
    newLineFrom = block.newLineFrom;
    playedOnBefore = block.playedOn;
    playedOnBeatsPerSample = block.playedOnBpm / (60.0 * clockState.sampleRateInUse());
    playedOnStartBeats = block.playedOnBeats;
    return sequencerMode && block.running;
}

int PatternSequencer::queueEvents (const PatternSettings& pattern, int from, int to, NoteEventQueue& events) noexcept
{
    // A sample starts at most one step and closes at most one gate.
    constexpr int maxEventsPerSample = 2;
    for (int i = from; i < to; ++i)
    {
        // Room for two events is checked before each sample, so a returned position never splits
        // one sample's events.
        if (!events.hasRoomFor (maxEventsPerSample))
            return i;
        // E.g. 120 bpm at 48 kHz gives 1/24000 beat per sample; sample 6000 of a block starting at
        // beat 0 is 0.25 beats, which is sixteenth 1. Samples before newLineFrom without a
        // played-on line queue nothing.
        if (i >= newLineFrom)
            step (pattern, i, (i * beatsPerSample + blockStartBeats) * sixteenthsPerQuarter, events);
        else if (playedOnBefore)
            step (pattern, i, (i * playedOnBeatsPerSample + playedOnStartBeats) * sixteenthsPerQuarter, events);
    }
    return to;
}

void PatternSequencer::step (const PatternSettings& pattern, int sampleIndex, double sixteenths,
                             NoteEventQueue& events) noexcept
{
    const int length = pattern.length;
    const auto absoluteStep = (int64_t) std::floor (sixteenths);
    const double fraction = sixteenths - (double) absoluteStep;
    // % keeps the sign of a negative position, so it is wrapped: absolute step -1 in a 16-step
    // pattern gives -1, then 15. length must be nonzero.
    int stepIndex = (int) (absoluteStep % length);
    if (stepIndex < 0)
        stepIndex += length;

    // A step fires once per sixteenth however many samples fall in it; any jump to another
    // sixteenth, forwards or back, counts as a new step.
    if (absoluteStep != lastAbsoluteStep)
    {
        const auto s = pattern.steps[stepIndex].decode();
        if (s.gate)
        {
            const auto note = (float) (s.note + pattern.transpose + baseNote + semitonesPerOctave * s.octave);
            // Glide only when the previous step chose to slide and the gate is still open;
            // otherwise the note starts afresh.
            if (slideToNext && events.gateIsOpen())
                events.glide (sampleIndex, note, s.accent);
            else
                events.start (sampleIndex, note, s.accent);
        }
        else
        {
            events.release (sampleIndex);
        }

        lastAbsoluteStep = absoluteStep;
        current = stepIndex;
        stepReleased = !s.gate;
        slideToNext = false;
    }

    if (fraction >= gateFraction && !stepReleased)
    {
        // A slide into a gated next step leaves the gate open instead of releasing, and that step
        // then glides.
        if (pattern.steps[stepIndex].decode().slide && pattern.steps[(stepIndex + 1) % length].decode().gate)
            slideToNext = true;
        else
            events.release (sampleIndex);
        stepReleased = true;
    }
}
