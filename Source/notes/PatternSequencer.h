#pragma once

#include "host/HostBeatTracker.h"
#include "notes/NoteEvents.h"
#include "Parameters.h"

#include <cstdint>
#include <limits>
#include <optional>

// Where the pattern is: the host's transport while it plays (with a beat position worked out by
// HostBeatTracker where the host gives none), else the internal clock at "tempo" while "run" is on.
class SequencerClock
{
public:
    struct Block
    {
        bool running = false;
        double startBeats = 0.0; // quarter notes at the block's first sample
        double bpm = 120.0;
        // Where the host started or jumped inside the block: the line above holds from this sample
        // on; before it the pattern plays on from playedOnBeats at playedOnBpm, or not at all.
        int newLineFrom = 0;
        bool playedOn = false;
        double playedOnBeats = 0.0;
        double playedOnBpm = 120.0;
    };

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        internalBeats = 0.0;
        beatTracker.prepare (newSampleRate);
    }

    Block advance (const std::optional<HostTransport>& host, double tempoBpm, bool runOn, int numSamples) noexcept;

    // Follows the host's transport through a block that plays nothing.
    void followHost (const std::optional<HostTransport>& host, double tempoBpm, int numSamples) noexcept
    {
        beatTracker.complete (host, tempoBpm, numSamples);
    }

    double sampleRateInUse() const noexcept { return sampleRate; }
    double internalPosition() const noexcept { return internalBeats; }

    // Host positions beyond any real session, which would overflow the sixteenth counter.
    static constexpr double maxHostQuarterNotes = 1.0e12;

private:
    double sampleRate = 44100.0;
    double internalBeats = 0.0;
    HostBeatTracker beatTracker;
};

// The 16-step pattern: turns a block of the clock into note events, sample by sample.
class PatternSequencer
{
public:
    // No real sixteenth is this far before the timeline's start, so it can stand for "none handled".
    static constexpr int64_t noStep = std::numeric_limits<int64_t>::min();
    // A step's gate closes this far into its sixteenth, unless it slides into the next.
    static constexpr double gateFraction = 0.5;
    // MIDI note of step note 0 in the middle octave.
    static constexpr int baseNote = 36;
    static constexpr int semitonesPerOctave = 12;
    static constexpr int sixteenthsPerQuarter = 4;

    void prepare (double sampleRate) noexcept;

    // Reads the clock for a block. The pattern stopping (or the mode leaving the sequencer)
    // releases the gate at the block's start. Returns whether the pattern plays in this block.
    bool beginBlock (const PatternSettings& settings, bool sequencerMode, const std::optional<HostTransport>& host,
                     int numSamples, NoteEventQueue& events) noexcept;

    // Queues the events of samples from .. to - 1 of the block begun with these settings and
    // returns the sample it got to: to, or earlier when the queue is full.
    int queueEvents (const PatternSettings& pattern, int from, int to, NoteEventQueue& events) noexcept;

    // Keeps up with the host's transport through a block that plays nothing (the plug-in bypassed).
    void followHost (const std::optional<HostTransport>& host, double tempoBpm, int numSamples) noexcept
    {
        clockState.followHost (host, tempoBpm, numSamples);
    }

    // The step now sounding, -1 when none.
    int currentStep() const noexcept { return current; }
    bool justStopped() const noexcept { return stoppedThisBlock; }
    // Whether the pattern played in the last block.
    bool isRunning() const noexcept { return wasRunning; }
    const SequencerClock& clock() const noexcept { return clockState; }

private:
    void stop (NoteEventQueue& events) noexcept;
    void step (const PatternSettings& pattern, int sampleIndex, double sixteenths, NoteEventQueue& events) noexcept;

    SequencerClock clockState;
    double beatsPerSample = 0.0;
    double blockStartBeats = 0.0;
    int newLineFrom = 0;
    bool playedOnBefore = false;
    double playedOnBeatsPerSample = 0.0;
    double playedOnStartBeats = 0.0;

    int64_t lastAbsoluteStep = noStep;
    int current = -1;
    bool stepReleased = false;
    bool slideToNext = false;
    bool wasRunning = false;
    bool stoppedThisBlock = false;
};
