#include "HostBeatTracker.h"

#include "ExactCompare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr double secondsPerMinute = 60.0;
// Past this a host is fast-forwarding, not playing; its frames are followed at this pace.
constexpr double maxSpeed = 8.0;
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

    if (host->ppqPosition || !host->isPlaying || !host->timeInSamples || *host->timeInSamples > maxFollowedSample ||
        *host->timeInSamples < -maxFollowedSample)
    {
        following = false;
        return host;
    }

    lastHostBpm = host->bpm;
    return followFromSamples (*host, tempoBpm, numSamples);
}

double HostBeatTracker::beatsAt (int64_t frame) const noexcept
{
    // In this order the host's own arithmetic is matched to the bit at a constant tempo.
    return anchorBeats + (double) (frame - anchorFrame) * anchorBpm / (secondsPerMinute * sampleRate);
}

HostTransport HostBeatTracker::followFromSamples (HostTransport transport, double tempoBpm, int numSamples) noexcept
{
    const double bpm = usableTempo (transport.bpm) ? *transport.bpm : tempoBpm;
    const int64_t frame = *transport.timeInSamples;
    const bool playsOn = following && frame == nextFrame;
    const bool nearTheLastBlock = following && std::abs (frame - nextFrame) <= (int64_t) lastNumSamples;
    const bool alreadyPlayed =
        following && exactlyEqual (bpm, anchorBpm) && frame >= anchorFrame && frame <= playedUntil;
    const bool onTheLine = playsOn || nearTheLastBlock || alreadyPlayed;

    if (lastBpm && !exactlyEqual (bpm, *lastBpm))
        tempoHasChanged = true;
    lastBpm = bpm;

    if (!onTheLine)
        anchorAt (0, 0.0, bpm); // started or relocated: the timeline from sample 0 at this tempo
    else if (!exactlyEqual (bpm, anchorBpm))
        anchorAt (frame, beatsAt (frame), bpm);

    // The pace through this block is the host's as the frames since the last block showed it;
    // playing on exactly where expected keeps the pace it had.
    const int64_t advanced = frame - lastFrame;
    if (!playsOn)
        speed = (nearTheLastBlock && advanced > 0 && lastNumSamples > 0)
                    ? std::min ((double) advanced / (double) lastNumSamples, maxSpeed)
                    : 1.0;

    double beats = beatsAt (frame);

    if (transport.barCount && transport.quarterNotesPerBar && *transport.quarterNotesPerBar > 0.0)
    {
        meters.learn (*transport.barCount, *transport.quarterNotesPerBar);
        // At one tempo the sample position is the host's own beat position, whatever its meters.
        if (tempoHasChanged)
        {
            const bool barJustBegan =
                onTheLine && lastBar && *lastBar < *transport.barCount && *lastBar == *transport.barCount - 1;
            keepOnTheHostsBars (transport, barJustBegan, beats, frame, bpm);
        }
    }
    lastBar = transport.barCount;

    following = true;
    lastFrame = frame;
    lastNumSamples = numSamples;
    lastBeats = beats;
    nextFrame = frame + (int64_t) std::llround (numSamples * speed);
    playedUntil = std::max (playedUntil, frame);

    transport.bpm = bpm * speed;
    transport.ppqPosition = beats;
    return transport;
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
