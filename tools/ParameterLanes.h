// A parameter's moves over a render, played the way a host plays automation: at each block's
// start, every moving parameter is set to its value at that sample through the setter a host's
// automation uses, and the synth's own smoothing takes it from there.

#pragma once

#include "MidiFileInput.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace morvektool
{
struct LanePoint
{
    juce::int64 sample; // on the render's timeline: the pattern's step 0, or the MIDI file's start, is 0
    double value;
    bool ramp; // moves linearly from the lane's previous point; otherwise the value jumps here
};

struct ParameterLane
{
    juce::RangedAudioParameter* parameter = nullptr;
    // Values on the host's 0 to 1 scale (a MIDI controller's), set as they are; otherwise values in
    // the parameter's own units, set as --set sets them.
    bool normalised = false;
    std::vector<LanePoint> points; // in time order; a ramp is never the first point
    juce::String origin;           // where the lane was given, for messages: "'x.txt' line 4", "--cc 74=cutoff"
};

// Plays lanes block by block.
class LanePlayer
{
public:
    explicit LanePlayer (std::vector<ParameterLane> lanesToPlay);

    // Sets each lane's parameter to the lane's value at `sample`: its last point at or before
    // it, or on the way to a ramp after it. A lane whose first point is still ahead, or whose value
    // has not changed since the last call, is left alone. Samples must not go backwards.
    void moveTo (juce::int64 sample);

    bool isEmpty() const noexcept { return lanes.empty(); }

private:
    struct Playing
    {
        ParameterLane lane;
        size_t next = 0; // the first point after the last sample moved to
        std::optional<float> lastSet;
    };
    std::vector<Playing> lanes;
};

// One --cc: controller number (0 to 127, never 120 or 123) to parameter.
struct ControllerMapping
{
    int controller;
    juce::RangedAudioParameter* parameter;
    juce::String given; // "74=cutoff", for messages
};

// The lanes the mapped controllers of a MIDI file make: each message of a mapped controller a
// jump to its value over 127 on the parameter's 0 to 1 scale, as a host's MIDI learn maps it.
std::vector<ParameterLane> controllerLanes (const std::vector<TimedMidiEvent>& events,
                                            const std::vector<ControllerMapping>& mappings);
} // namespace morvektool
