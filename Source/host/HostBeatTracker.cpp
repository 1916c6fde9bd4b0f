#include "host/HostBeatTracker.h"

#include "ExactCompare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace
{
constexpr double secondsPerMinute = 60.0;
// Past this a host is fast-forwarding, not playing; its frames are followed at this pace.
constexpr double maxSpeed = 8.0;
constexpr double sixteenthsPerQuarter = 4.0;
// The finest tick hosts count their place in the bar with, in quarter notes.
constexpr double hostTick = 1.0 / 1920.0;
// Beyond any real session: a host's value past this is taken as not given.
constexpr double maxQuarterNotes = 1.0e12;
// Two paces measured a block apart agree within this share (a ramp changes little in a block).
constexpr double paceAgreement = 0.02;

std::optional<double> usableSpeed (const std::optional<double>& speed) noexcept
{
    if (!speed || !std::isfinite (*speed) || *speed <= 0.0)
        return std::nullopt;
    return std::min (*speed, maxSpeed);
}

bool usableQuarterNotes (const std::optional<double>& beats) noexcept
{
    return beats && std::isfinite (*beats) && std::abs (*beats) < maxQuarterNotes;
}

double sixteenthOf (double beats) noexcept
{
    return std::floor (beats * sixteenthsPerQuarter);
}
} // namespace

std::optional<HostTransport> HostBeatTracker::complete (const std::optional<HostTransport>& host, double tempoBpm,
                                                        int numSamples) noexcept
{
    if (!host)
    {
        if (!following)
            return host;

        // Nothing said: the transport plays on as in the last block, in a bar not known here.
        HostTransport playingOn;
        playingOn.isPlaying = true;
        playingOn.bpm = lastHostBpm;
        playingOn.timeInSamples = nextFrame;
        return followFromSamples (playingOn, tempoBpm, numSamples);
    }

    if (!host->isPlaying)
    {
        heardStopped = true;
        following = false;
        beatHost.following = false;
        return host;
    }
    if (host->ppqPosition)
    {
        following = false;
        // An LV2 host's own song position is used as it is: Ardour's, through a tempo ramp,
        // already follows the ramp.
        if (host->fromLv2Messages)
            return host;
        return followBeatPositions (*host, tempoBpm, numSamples);
    }
    beatHost.following = false;
    if (!host->timeInSamples || *host->timeInSamples > maxFollowedSample || *host->timeInSamples < -maxFollowedSample)
    {
        following = false;
        return host;
    }

    lastHostBpm = host->bpm;
    return followFromSamples (*host, tempoBpm, numSamples);
}

HostTransport HostBeatTracker::followBeatPositions (HostTransport transport, double tempoBpm, int numSamples) noexcept
{
    const double statedBpm = usableTempo (transport.bpm) ? *transport.bpm : tempoBpm;
    const double speedNow = usableSpeed (transport.speed).value_or (1.0);
    auto& last = beatHost;
    const bool wasFollowing = std::exchange (last.following, false);
    if (!usableQuarterNotes (transport.ppqPosition))
        return transport;

    const double perSampleStated = statedBpm * speedNow / (secondsPerMinute * sampleRate);
    const double tolerance = std::max (perSampleStated, hostTick);
    double beats = *transport.ppqPosition;
    const double expected = last.startBeats + last.numSamples * last.beatsPerSample;

    // A position stamped inside the block describes that sample, not the block's first.
    const int stamp = std::clamp (transport.describedSample, 0, std::max (numSamples, 0));
    transport.describedSample = 0;
    if (stamp > 0)
    {
        beats -= stamp * perSampleStated;
        // A start after the host said it stopped, or where the song begins, or a jump while playing.
        if (wasFollowing ? std::abs (beats - expected) > tolerance : (heardStopped || beats < 0.0))
        {
            // A start or a jump at the stamp: before it the transport played on as it was, or not at all.
            transport.newLineFrom = stamp;
            if (wasFollowing)
            {
                transport.playedOnBeats = expected;
                transport.playedOnBpm = last.beatsPerSample * secondsPerMinute * sampleRate;
            }
        }
    }

    // The pace the positions show, where the host played on sample for sample from the last block.
    const bool contiguous = wasFollowing && transport.timeInSamples && last.frame && last.numSamples > 0 &&
                            *transport.timeInSamples - *last.frame == (int64_t) last.numSamples;
    if (!contiguous || !exactlyEqual (statedBpm, last.statedBpm))
    {
        last.paced = false;
        last.measuredPace.reset();
    }
    else
    {
        const double measured =
            (beats - last.startBeats) * secondsPerMinute * sampleRate / ((double) last.numSamples * speedNow);
        // Off where the stated tempo puts it by more than a sample: the host's pace is not its
        // tempo (a ramp), once two blocks in a row show the same pace.
        const bool offTheStatedTempo =
            std::abs (measured - statedBpm) * last.numSamples * speedNow / (secondsPerMinute * sampleRate) >
            perSampleStated;
        const bool agrees =
            last.measuredPace && std::abs (measured - *last.measuredPace) <= paceAgreement * *last.measuredPace;
        if (!usableTempo (measured))
        {
            last.paced = false;
            last.measuredPace.reset();
        }
        else
        {
            last.paced = last.paced || (offTheStatedTempo && agrees);
            last.measuredPace = measured;
        }
    }
    if (last.paced && last.measuredPace)
        transport.bpm = *last.measuredPace;

    // A little behind where the last block ended: never back over a sixteenth already played.
    if (wasFollowing && transport.newLineFrom == 0 && last.numSamples > 0)
    {
        const double lastPlayed = last.startBeats + (last.numSamples - 1) * last.beatsPerSample;
        const double playedSixteenth = sixteenthOf (lastPlayed);
        const double lastBlockBeats = last.numSamples * last.beatsPerSample;
        if (sixteenthOf (beats) < playedSixteenth && lastPlayed - beats <= lastBlockBeats + tolerance)
            beats = playedSixteenth / sixteenthsPerQuarter;
    }

    transport.ppqPosition = beats;
    const double pace = usableTempo (transport.bpm) ? *transport.bpm : tempoBpm;
    last.following = true;
    last.startBeats = beats;
    last.beatsPerSample = pace / (secondsPerMinute * sampleRate);
    last.numSamples = numSamples;
    last.frame = transport.timeInSamples;
    last.statedBpm = statedBpm;
    return transport;
}

double HostBeatTracker::beatsAt (int64_t frame) const noexcept
{
    // In this order the host's own arithmetic is matched to the bit at a constant tempo.
    return anchorBeats + (double) (frame - anchorFrame) * anchorBpm / (secondsPerMinute * sampleRate);
}

HostTransport HostBeatTracker::followFromSamples (HostTransport transport, double tempoBpm, int numSamples) noexcept
{
    const double bpm = usableTempo (transport.bpm) ? *transport.bpm : tempoBpm;
    const auto saidSpeed = usableSpeed (transport.speed);
    // A host may describe a sample inside the block: the block starts that many samples earlier.
    transport.describedSample = std::clamp (transport.describedSample, 0, std::max (numSamples, 0));
    const int64_t frame =
        *transport.timeInSamples - (int64_t) std::llround (transport.describedSample * saidSpeed.value_or (1.0));
    const bool playsOn = following && frame == nextFrame;
    const bool nearTheLastBlock = following && std::abs (frame - nextFrame) <= (int64_t) lastNumSamples;
    const bool alreadyPlayed =
        following && exactlyEqual (bpm, anchorBpm) && frame >= anchorFrame && frame <= playedUntil;
    const bool onTheLine = playsOn || nearTheLastBlock || alreadyPlayed;

    const bool hostTempoChanged = lastBpm && !exactlyEqual (bpm, *lastBpm);
    tempoHasChanged = tempoHasChanged || hostTempoChanged;
    lastBpm = bpm;
    if (!onTheLine || hostTempoChanged)
        pacedByHost = false;

    if (!onTheLine)
        anchorAt (0, 0.0, bpm); // started or relocated: the timeline from sample 0 at this tempo
    else if (!pacedByHost && !exactlyEqual (bpm, anchorBpm))
        anchorAt (frame, beatsAt (frame), bpm);

    // The pace through this block is the host's speed, or as the frames since the last block showed
    // it; playing on exactly where expected keeps the pace it had.
    const int64_t advanced = frame - lastFrame;
    if (saidSpeed)
        speed = *saidSpeed;
    else if (!playsOn)
        speed = (nearTheLastBlock && advanced > 0 && lastNumSamples > 0)
                    ? std::min ((double) advanced / (double) lastNumSamples, maxSpeed)
                    : 1.0;

    double beats = beatsAt (frame);
    double pace = pacedByHost ? anchorBpm : bpm;

    bool hostSaidWhereInTheBar = false;
    if (transport.barCount && transport.quarterNotesPerBar && *transport.quarterNotesPerBar > 0.0)
    {
        meters.learn (*transport.barCount, *transport.quarterNotesPerBar);
        hostSaidWhereInTheBar = usableQuarterNotes (transport.beatsIntoBar);
        if (hostSaidWhereInTheBar)
        {
            pace = keepOnTheHostsBeat (transport, onTheLine, beats, frame, bpm);
        }
        else if (tempoHasChanged) // at one tempo the sample position is the host's own, whatever its meters
        {
            const bool barJustBegan =
                onTheLine && lastBar && *lastBar < *transport.barCount && *lastBar == *transport.barCount - 1;
            keepOnTheHostsBars (transport, barJustBegan, beats, frame, bpm);
        }
    }
    if (!hostSaidWhereInTheBar) // keepOnTheHostsBeat keeps the host's exact places itself
        lastHostBeats.reset();
    lastBar = transport.barCount;

    following = true;
    lastFrame = frame;
    lastNumSamples = numSamples;
    lastBeats = beats;
    nextFrame = frame + (int64_t) std::llround (numSamples * speed);
    playedUntil = std::max (playedUntil, frame);

    transport.timeInSamples = frame;
    transport.describedSample = 0;
    transport.bpm = pace * speed;
    transport.ppqPosition = beats;
    return transport;
}

double HostBeatTracker::keepOnTheHostsBeat (const HostTransport& transport, bool onTheLine, double& beats,
                                            int64_t frame, double bpm) noexcept
{
    const double perFrame = bpm / (secondsPerMinute * sampleRate);
    const double barStart =
        usableQuarterNotes (transport.barStartBeats) ? *transport.barStartBeats : meters.startOf (*transport.barCount);
    const double span = std::isfinite (transport.beatsIntoBarSpan) ? std::max (transport.beatsIntoBarSpan, 0.0) : 0.0;
    // Where the host puts the block's first sample, from where it puts the sample it describes.
    const double earliest = barStart + *transport.beatsIntoBar - transport.describedSample * speed * perFrame;
    const double latest = earliest + span;
    const bool exact = exactlyEqual (span, 0.0);

    // The host counts in its own arithmetic, and may count its place in ticks: a sample or a tick
    // either side is rounding, not drift.
    const double tolerance = std::max (perFrame, hostTick);
    const auto lastPlace = std::exchange (lastHostBeats, exact ? std::optional<double> (earliest) : std::nullopt);
    const int64_t lastPlaceFrame = std::exchange (lastHostFrame, frame);
    // The host's own pace over the last block, where it gave its exact place at both ends.
    std::optional<double> measured;
    if (onTheLine && exact && lastPlace && frame > lastPlaceFrame)
        if (const double m =
                (earliest - *lastPlace) * secondsPerMinute * sampleRate / (double) (frame - lastPlaceFrame);
            usableTempo (m))
            measured = m;

    if (beats >= earliest - tolerance && beats <= latest + tolerance)
    {
        if (!pacedByHost)
            return bpm;
        // Its tempo said nothing of its pace before: the pace its places show goes on.
        if (measured)
            anchorAt (frame, beats, *measured);
        return anchorBpm;
    }

    double place = earliest;
    double pace = bpm;
    // From the bar line in whole frames at the tempo, so that a sixteenth's line falls on the sample
    // it falls on in the host's own arithmetic, whatever the rounding of the host's beat in the bar.
    bool fromTheBarLine = true;
    const double lastBlockBeats = lastNumSamples * speed * anchorBpm / (secondsPerMinute * sampleRate);
    if (onTheLine && beats > latest && beats - latest <= lastBlockBeats + tolerance)
    {
        // Ahead of a host whose tempo fell: back to its place, but not over a sixteenth already
        // played, which would sound that step again.
        const double sixteenthStart = std::floor (beats * sixteenthsPerQuarter) / sixteenthsPerQuarter;
        fromTheBarLine = sixteenthStart <= place;
        place = std::max (place, sixteenthStart);
    }
    if (measured)
    {
        // Off the host's place on the line: its tempo is not its pace (a ramp it reports only
        // through its bars); its places set the pace until its tempo changes.
        pace = *measured;
        pacedByHost = true;
        fromTheBarLine = false;
    }
    // The bar line's frame, where it is one: a place too far from it at a crawling tempo is not.
    const double framesIntoTheBar = (place - barStart) / perFrame;
    if (fromTheBarLine && std::abs (framesIntoTheBar) < (double) maxFollowedSample)
        anchorAt (frame - (int64_t) std::llround (framesIntoTheBar), barStart, bpm);
    else
        anchorAt (frame, place, pace);
    beats = beatsAt (frame);
    return pace;
}

void HostBeatTracker::keepOnTheHostsBars (const HostTransport& transport, bool barJustBegan, double& beats,
                                          int64_t frame, double bpm) noexcept
{
    const double barStart = meters.startOf (*transport.barCount);
    // The host counts bars in its own arithmetic: a position one sample either side of a bar
    // line is rounding, not drift.
    const double tolerance = bpm / (secondsPerMinute * sampleRate);
    const bool inTheBar = beats >= barStart - tolerance &&
                          beats <= barStart + *transport.quarterNotesPerBar + tolerance &&
                          (!barJustBegan || lastBeats <= barStart + tolerance);
    if (inTheBar)
        return;

    anchorAt (frame, barStart, bpm);
    beats = barStart;
}

void HostBeatTracker::anchorAt (int64_t frame, double beats, double bpm) noexcept
{
    anchorFrame = frame;
    anchorBeats = beats;
    anchorBpm = bpm;
    playedUntil = frame;
}
