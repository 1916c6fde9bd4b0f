#pragma once

#include "host/HostBeatTracker.h"

#include <cstdint>
#include <optional>

// The plug-in's atom input, where LV2 hosts send time:Position: the wrapper numbers it after the
// audio ports (no inputs, two outputs).
constexpr uint32_t lv2AtomInputPort = 2;

// One time:Position as an LV2 host sent it, field by field, and the sample of the block it was
// stamped at.
struct Lv2PositionMessage
{
    int offset = 0;
    std::optional<int64_t> frame;
    std::optional<double> speed;
    std::optional<int64_t> bar;
    std::optional<double> barBeat;
    std::optional<double> beat;
    std::optional<int> beatUnit;
    std::optional<double> beatsPerBar;
    std::optional<double> beatsPerMinute;
};

// What the message says of the host's transport. Hosts do not all mean the same by beat and
// barBeat: the vocabulary has barBeat as the beat within the bar and beat as the song's beat,
// while others send the beat within the bar counted from 1 as beat and the song's beat at the bar
// line as barBeat. The meaning taken is the one consistent with the rest of the message (its bar,
// and its beats per bar); a field that fits neither is left out.
HostTransport transportFrom (const Lv2PositionMessage& message) noexcept;
