#include "host/Lv2PositionMessage.h"

#include <cmath>

namespace
{
constexpr double quarterNotesPerWholeNote = 4.0;
// A beat's position differs from a whole number by float rounding at most this.
constexpr double beatRounding = 1.0e-3;

bool isWhole (double beats) noexcept
{
    return std::abs (beats - std::round (beats)) <= beatRounding;
}

// Every bar has at least one beat, so a bar's line lies at least that many beats from bar 0's:
// after it for the bars of the song, before it for the count-in's (negative) bars.
bool barLineFits (double barLineBeats, int64_t bar) noexcept
{
    if (bar == 0)
        return std::abs (barLineBeats) <= beatRounding;
    return bar > 0 ? barLineBeats >= (double) bar - beatRounding : barLineBeats <= (double) bar + beatRounding;
}
} // namespace

HostTransport transportFrom (const Lv2PositionMessage& message) noexcept
{
    HostTransport transport;
    transport.fromLv2Messages = true;
    transport.describedSample = message.offset;
    transport.timeInSamples = message.frame;
    transport.barCount = message.bar;
    if (message.beatsPerMinute && std::isfinite (*message.beatsPerMinute))
        transport.bpm = message.beatsPerMinute;
    if (message.speed && std::isfinite (*message.speed))
        transport.speed = message.speed;
    transport.isPlaying = message.speed.value_or (0.0) != 0.0;

    const bool hasMeter = message.beatUnit && *message.beatUnit > 0 && message.beatsPerBar &&
                          std::isfinite (*message.beatsPerBar) && *message.beatsPerBar >= 1.0;
    if (!hasMeter)
    {
        if (message.beat && std::isfinite (*message.beat))
            transport.ppqPosition = message.beat;
        return transport;
    }

    // A time signature has a whole number of beats, as the plug-in wrappers read it.
    const auto beatsPerBar = (double) (int) std::min (*message.beatsPerBar, 1.0e6);
    const double quarterNotesPerBeat = quarterNotesPerWholeNote / *message.beatUnit;
    transport.quarterNotesPerBar = beatsPerBar * quarterNotesPerBeat;
    if (!message.bar)
    {
        if (message.beat && std::isfinite (*message.beat))
            transport.ppqPosition = message.beat;
        return transport;
    }

    const auto finite = [] (const std::optional<double>& v) { return v && std::isfinite (*v); };
    const bool beatInBarFits =
        finite (message.barBeat) && *message.barBeat >= 0.0 && *message.barBeat < beatsPerBar + beatRounding;
    // As the vocabulary has it: the song's beat, if given, lies at the bar line plus the beat in the bar.
    const bool asTheVocabulary =
        beatInBarFits && (!finite (message.beat) || barLineFits (*message.beat - *message.barBeat, *message.bar));
    // The other reading: a whole song beat at the bar line, and a beat in the bar counted from 1.
    const bool countedFromOne = finite (message.beat) && finite (message.barBeat) && *message.beat >= 1.0 &&
                                *message.beat < beatsPerBar + 1.0 && isWhole (*message.barBeat) &&
                                barLineFits (*message.barBeat, *message.bar);

    if (asTheVocabulary)
    {
        if (finite (message.beat))
            transport.ppqPosition = message.beat; // a song position, used as it is
        else
            transport.beatsIntoBar = *message.barBeat * quarterNotesPerBeat;
    }
    else if (countedFromOne)
    {
        transport.barStartBeats = std::round (*message.barBeat) * quarterNotesPerBeat;
        transport.beatsIntoBar = (*message.beat - 1.0) * quarterNotesPerBeat;
        // Such a host names the beat its frame is in, not where in that beat the frame lies.
        transport.beatsIntoBarSpan = isWhole (*message.beat) ? quarterNotesPerBeat : 0.0;
    }
    return transport;
}
