/*
 * Turns lanes of timed points into parameter settings during a render. The constructor keeps only
 * lanes that have points. moveTo is called with samples that never go backwards; it advances each
 * lane's cursor, interpolates toward a following ramp point, and sets the parameter only when the
 * float it would send has changed. controllerLanes builds one normalised lane per controller
 * mapping from the MIDI events.
 */
#include "ParameterLanes.h"

#include "ExactCompare.h"
#include "Parameters.h"

namespace morvektool
{
LanePlayer::LanePlayer (std::vector<ParameterLane> lanesToPlay)
{
    // Lanes without points are dropped here, so isEmpty reports whether any parameter will ever
    // move.
    for (auto& lane : lanesToPlay)
        if (!lane.points.empty())
            lanes.push_back ({std::move (lane), 0, std::nullopt});
}

void LanePlayer::moveTo (juce::int64 sample)
{
    for (auto& playing : lanes)
    {
        const auto& points = playing.lane.points;
        // The cursor only moves forward, so each point is passed once per render; an earlier
        // sample would not move it back.
        while (playing.next < points.size() && points[playing.next].sample <= sample)
            ++playing.next;
        if (playing.next == 0)
            continue;

        const auto& from = points[playing.next - 1];
        double value = from.value;
        if (playing.next < points.size() && points[playing.next].ramp)
        {
            // Strictly after `from` and after `sample`, so the span is never zero.
            const auto& to = points[playing.next];
            // Linear interpolation between the two points, e.g. from 0.2 at sample 0 toward 0.6 at
            // sample 100, played at 25: 0.2 + 0.4 × 25 / 100 = 0.3.
            value += (to.value - from.value) * (double) (sample - from.sample) / (double) (to.sample - from.sample);
        }

        const auto target = (float) value;
        // Comparing the float that would actually be sent means a held value is not set again
        // every block, so the setter runs only on change.
        if (playing.lastSet && exactlyEqual (*playing.lastSet, target))
            continue;
        playing.lastSet = target;

        auto& parameter = *playing.lane.parameter;
        if (playing.lane.normalised)
            parameter.setValueNotifyingHost (target);
        else
            setPlainValue (parameter, target);
    }
}

std::vector<ParameterLane> controllerLanes (const std::vector<TimedMidiEvent>& events,
                                            const std::vector<ControllerMapping>& mappings)
{
    std::vector<ParameterLane> lanes;
    for (const auto& mapping : mappings)
    {
        ParameterLane lane;
        lane.parameter = mapping.parameter;
        lane.normalised = true;
        lane.origin = "--cc " + mapping.given;
        for (const auto& event : events)
            if (event.message.isControllerOfType (mapping.controller))
                lane.points.push_back (
                    {event.sample, (double) ((float) event.message.getControllerValue() / 127.0f), false});
        lanes.push_back (std::move (lane));
    }
    return lanes;
}
} // namespace morvektool
