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
constexpr double finestHostTick = 1.0 / 1920.0;
// The ticks a host may count its place in, coarsest first, in ticks per quarter note.
constexpr std::array<double, 8> tickGrids{24.0, 48.0, 96.0, 192.0, 384.0, 480.0, 960.0, 1920.0};
// Places in a row that lie on a grid, behind the host's frames, before the host counts in it.
constexpr int placesShowingATick = 2;
// A place this close to a grid line, in ticks, lies on it: places come as 32-bit floats.
constexpr double onTheGrid = 1.0e-2;
// Beyond any real session: a host's value past this is taken as not given.
constexpr double maxQuarterNotes = 1.0e12;
// How far a host's transport may run ahead of what it plays, in samples (a few periods).
constexpr int64_t maxTransportLead = 2048;
// Two paces measured a block apart agree within this share (a ramp changes little in a block)...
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

void HostBeatTracker::TickGrid::observe (double quarterNotes) noexcept
{
    if (std::abs (quarterNotes - std::round (quarterNotes)) * tickGrids.back() <= onTheGrid)
        return; // on the beat: on every grid, so it shows none
    for (size_t i = 0; i < tickGrids.size(); ++i)
    {
        const double inTicks = quarterNotes * tickGrids[i];
        onGrid[i] = std::abs (inTicks - std::round (inTicks)) <= onTheGrid ? onGrid[i] + 1 : 0;
    }
}

double HostBeatTracker::TickGrid::tick() const noexcept
{
    for (size_t i = 0; i < tickGrids.size(); ++i)
        if (onGrid[i] >= placesShowingATick)
            return 1.0 / tickGrids[i];
    return finestHostTick;
}

std::optional<HostTransport> HostBeatTracker::complete (const std::optional<HostTransport>& host, double tempoBpm,
                                                        int numSamples) noexcept
{
    const bool hadMessage = std::exchange (lastBlockHadMessage, host.has_value());
    if (!host)
        return following ? std::optional (playOn (tempoBpm, numSamples)) : host;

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
        // An LV2 host's own song position is used as it is, as it always was.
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
    // Held once at most: a second message that goes on from the new frame shows the host moved.
    const bool holdsTheLine = hadMessage && !heldAhead && runsAheadOfWhatItPlays (*host, numSamples);
    heldAhead = holdsTheLine;
    if (holdsTheLine)
        return playOn (tempoBpm, numSamples);
    return followFromSamples (*host, tempoBpm, numSamples);
}

HostTransport HostBeatTracker::playOn (double tempoBpm, int numSamples) noexcept
{
    // Nothing said (or nothing to trust): the transport plays on as in the last block, in a bar
    // not known here.
    HostTransport playingOn;
    playingOn.isPlaying = true;
    playingOn.bpm = lastHostBpm;
    playingOn.timeInSamples = nextFrame;
    return followFromSamples (playingOn, tempoBpm, numSamples);
}

bool HostBeatTracker::runsAheadOfWhatItPlays (const HostTransport& host, int numSamples) const noexcept
{
    if (!following || !host.speed || !exactlyEqual (*host.speed, 1.0))
        return false;
    const int64_t frame = *host.timeInSamples - std::clamp (host.describedSample, 0, std::max (numSamples, 0));
    return frame > nextFrame && frame - nextFrame <= maxTransportLead;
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
    const double tolerance = std::max (perSampleStated, finestHostTick);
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
    std::optional<double> measured;
    if (contiguous && exactlyEqual (statedBpm, last.statedBpm))
        if (const double m =
                (beats - last.startBeats) * secondsPerMinute * sampleRate / ((double) last.numSamples * speedNow);
            usableTempo (m))
            measured = m;
    if (!measured)
    {
        last.paced = false;
        last.measuredPace.reset();
    }
    else
    {
        // Off where the stated tempo puts it by more than a sample: the host's pace is not its
        // tempo (a ramp), once two blocks in a row show the same pace.
        const bool offTheStatedTempo =
            std::abs (*measured - statedBpm) * last.numSamples * speedNow / (secondsPerMinute * sampleRate) >
            perSampleStated;
        const bool agrees =
            last.measuredPace && std::abs (*measured - *last.measuredPace) <= paceAgreement * *last.measuredPace;
        last.paced = last.paced || (offTheStatedTempo && agrees);
        last.measuredPace = measured;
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
    const int stamp = std::clamp (transport.describedSample, 0, std::max (numSamples, 0));
    const int64_t frame = *transport.timeInSamples - (int64_t) std::llround (stamp * saidSpeed.value_or (1.0));
    const bool playsOn = following && frame == nextFrame;
    const bool nearTheLastBlock = following && std::abs (frame - nextFrame) <= (int64_t) lastNumSamples;
    const bool alreadyPlayed =
        following && exactlyEqual (bpm, anchorBpm) && frame >= anchorFrame && frame <= playedUntil;
    const bool onTheLine = playsOn || nearTheLastBlock || alreadyPlayed;

    // A start after the host said it stopped, or where its timeline begins, or a jump while playing.
    if (stamp > 0 && (following ? !onTheLine : (heardStopped || frame < 0)))
    {
        // A start or a jump at the stamp: before it the transport played on as it was, or not at all.
        transport.newLineFrom = stamp;
        if (following)
        {
            transport.playedOnBeats = lastBeats + lastNumSamples * lastPace / (secondsPerMinute * sampleRate);
            transport.playedOnBpm = lastPace;
        }
    }

    const bool hostTempoChanged = lastBpm && !exactlyEqual (bpm, *lastBpm);
    tempoHasChanged = tempoHasChanged || hostTempoChanged;
    lastBpm = bpm;
    if (!onTheLine || hostTempoChanged)
    {
        pacedByHost = false;
        lastMeasuredPace.reset();
    }
    if (!onTheLine)
    {
        anchorAt (0, 0.0, bpm); // started or relocated: the timeline from sample 0 at this tempo
        // The frames' line goes on through a relocation at the tempo it was on: the tempo map of
        // the part of the timeline played so far.
        if (!exactlyEqual (framesLine.bpm, bpm) || !following)
            framesLine = {0, 0.0, bpm};
    }
    else
    {
        if (!pacedByHost && !exactlyEqual (bpm, anchorBpm))
            anchorAt (frame, beatsAt (frame), bpm);
        if (!exactlyEqual (bpm, framesLine.bpm))
            framesLine = {frame, framesLine.beatsAt (frame, sampleRate), bpm};
    }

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
    lastPace = pace * speed;
    nextFrame = frame + (int64_t) std::llround (numSamples * speed);
    playedUntil = std::max (playedUntil, frame);

    transport.timeInSamples = frame;
    transport.describedSample = 0;
    transport.bpm = lastPace;
    transport.ppqPosition = beats;
    return transport;
}

std::optional<double> HostBeatTracker::agreedPace (std::optional<double> measured, double tolerance,
                                                   int64_t frames) noexcept
{
    const auto previous = std::exchange (lastMeasuredPace, measured);
    if (!measured || !previous)
        return std::nullopt;
    // Two places a tick off each make a pace that far off, over frames.
    const double tickSlack = 2.0 * tolerance * secondsPerMinute * sampleRate / (double) frames;
    if (std::abs (*measured - *previous) > paceAgreement * *previous + tickSlack)
        return std::nullopt;
    return measured;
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
    // either side is rounding, not drift. A host whose places all lie on a coarser grid truncates
    // to it: its frames lie anywhere in the tick after the place it names.
    if (exact && onTheLine && beats - earliest > std::max (perFrame, finestHostTick))
        ticks.observe (*transport.beatsIntoBar);
    const double tick = ticks.tick();
    const bool truncates = tick > finestHostTick;
    const double below = truncates ? perFrame : std::max (perFrame, finestHostTick);
    const double above = std::max (perFrame, tick);
    if (truncates && !pacedByHost && exact)
    {
        // The host's truth lies in the tick after each place it names: at one tempo, on the line,
        // the places so far narrow it down to where all their ticks overlap.
        const bool carriesOn = window.valid && onTheLine && exactlyEqual (window.bpm, bpm);
        const double moved = carriesOn ? (double) (frame - window.frame) * perFrame : 0.0;
        double lo = std::max (carriesOn ? window.lo + moved : earliest, earliest);
        double hi = std::min (carriesOn ? window.hi + moved : latest + tick, latest + tick);
        if (lo > hi + perFrame) // the host moved: its ticks from here on
        {
            lo = earliest;
            hi = latest + tick;
        }
        window = {true, frame, bpm, lo, hi};

        // Its frames where they lie in there (the line from a start, on at each tempo), else the
        // middle of what the places leave, never back over a sixteenth already begun.
        const double fromFrames = framesLine.beatsAt (frame, sampleRate);
        const bool framesFit = fromFrames >= lo - perFrame && fromFrames <= hi + perFrame;
        double position = framesFit ? fromFrames : (lo + hi) / 2.0;
        if (onTheLine && position < beats && sixteenthOf (position) < sixteenthOf (beats))
            position = sixteenthOf (beats) / sixteenthsPerQuarter;
        if (!exactlyEqual (position, beats))
        {
            if (framesFit && exactlyEqual (position, fromFrames))
                anchorAt (framesLine.frame, framesLine.beats, framesLine.bpm);
            else
                anchorAt (frame, position, bpm);
        }
        beats = beatsAt (frame);
    }

    const auto lastPlace = std::exchange (lastHostBeats, exact ? std::optional<double> (earliest) : std::nullopt);
    const int64_t lastPlaceFrame = std::exchange (lastHostFrame, frame);
    // The host's own pace over the last block, where it gave its exact place at both ends.
    std::optional<double> measured;
    if (onTheLine && exact && lastPlace && frame > lastPlaceFrame)
        if (const double m =
                (earliest - *lastPlace) * secondsPerMinute * sampleRate / (double) (frame - lastPlaceFrame);
            usableTempo (m))
            measured = m;
    auto agreed = agreedPace (measured, above, frame - lastPlaceFrame);
    // From a host counting in coarse ticks, a pace off the tempo by no more than its ticks could
    // make it is the tempo, truncated.
    if (truncates && agreed &&
        std::abs (*agreed - bpm) * (double) (frame - lastPlaceFrame) <= 2.0 * tick * secondsPerMinute * sampleRate)
        agreed.reset();

    const auto gapHeld = std::exchange (aheadHeldBy, std::nullopt);
    if (beats >= earliest - below && beats <= latest + above)
    {
        if (!pacedByHost)
            return bpm;
        // Its tempo said nothing of its pace before: the pace its places show goes on.
        if (agreed)
            anchorAt (frame, beats, *agreed);
        return anchorBpm;
    }

    double place = earliest;
    double pace = bpm;
    // From the bar line in whole frames at the tempo, so that a sixteenth's line falls on the sample
    // it falls on in the host's own arithmetic, whatever the rounding of the host's beat in the bar.
    bool fromTheBarLine = true;
    // What the last block played, and a sixteenth more: a host behind by no more than that is one
    // whose tempo fell inside the last block (or since its last place), not one that moved.
    // Once held, the host only catches up: the gap it left then may only shrink.
    const double lastBlockBeats = std::max (beats - lastBeats, 0.0) + 1.0 / sixteenthsPerQuarter;
    const double gap = beats - latest;
    if (onTheLine && gap > 0.0 && (gap <= lastBlockBeats + above || (gapHeld && gap <= *gapHeld + above)))
    {
        // Back to its place, but not over a sixteenth already played, which would sound that step again.
        const double sixteenthStart = sixteenthOf (beats) / sixteenthsPerQuarter;
        fromTheBarLine = sixteenthStart <= place;
        place = std::max (place, sixteenthStart);
        if (!fromTheBarLine)
            aheadHeldBy = place - latest;
    }
    if (agreed)
    {
        // Off the host's place on the line: its tempo is not its pace (a ramp it reports only
        // through its bars); its places set the pace until its tempo changes.
        pace = *agreed;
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
