// Reading a Standard MIDI File into the events the synth plays, with checks that name what in the
// file cannot be played.

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace morvektool
{
// The longest span a tool plays or renders: no real file or render comes near a day.
constexpr double longestRenderSeconds = 86400.0;

// A quarter note shorter than this (60000 BPM) is no tempo anyone plays: such a value is a broken
// tempo map, and would stack every later event onto the same instant.
constexpr int shortestQuarterNoteMicroseconds = 1000;

struct TimedMidiEvent
{
    juce::int64 sample; // from the file's start
    juce::MidiMessage message;
};

struct MidiFileEvents
{
    // The note-ons, note-offs and controllers of every track and channel, in time order; events
    // on the same sample keep their track and file order.
    std::vector<TimedMidiEvent> events;

    // Where the file ends: its last event of any kind, end-of-track included.
    juce::int64 endSample = 0;

    // The tempo the file opens with: its tempo at tick 0, or 120 bpm (the standard's default)
    // when it sets none there or counts time in SMPTE frames.
    double openingBpm = 120.0;
};

// Reads a type 0 or type 1 Standard MIDI File (at most maxMidiFileBytes) and times its events at
// sampleRate through its tempo map. Fails (unusableInput) when it is not such a file, has no time
// division, holds a tempo event with a quarter note shorter than shortestQuarterNoteMicroseconds
// (naming the track and tick), or has an event later than longestRenderSeconds (naming it too).
MidiFileEvents readMidiFileEvents (const juce::File& file, double sampleRate);
} // namespace morvektool
