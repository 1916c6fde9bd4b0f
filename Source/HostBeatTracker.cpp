#include "HostBeatTracker.h"

#include "ExactCompare.h"

namespace
{
constexpr double secondsPerMinute = 60.0;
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
    return anchorBeats + (double) (frame - anchorFrame) * anchorBpm / (secondsPerMinute * sampleRate);
}

HostTransport HostBeatTracker::followFromSamples (HostTransport transport, double tempoBpm, int numSamples) noexcept
{
    const double bpm = usableTempo (transport.bpm) ? *transport.bpm : tempoBpm;
    const int64_t frame = *transport.timeInSamples;
    const bool playsOn = following && frame == nextFrame;

    if (!playsOn)
    {
        // Started or relocated: the timeline from sample 0 at this tempo.
        anchorFrame = 0;
        anchorBeats = 0.0;
        anchorBpm = bpm;
    }
    else if (!exactlyEqual (bpm, anchorBpm))
    {
        anchorBeats = beatsAt (frame);
        anchorFrame = frame;
        anchorBpm = bpm;
    }

    double beats = beatsAt (frame);

    if (transport.barCount && transport.quarterNotesPerBar && *transport.quarterNotesPerBar > 0.0)
    {
        const double barStart = (double) *transport.barCount * *transport.quarterNotesPerBar;
        const bool barJustBegan = playsOn && lastBar && *lastBar != *transport.barCount;
        const double latestStart = barStart + (barJustBegan ? lastBlockBeats : *transport.quarterNotesPerBar);
        // The host counts bars in its own arithmetic: a position one sample either side of a bar
        // line is rounding, not drift.
        const double tolerance = bpm / (secondsPerMinute * sampleRate);
        if (beats < barStart - tolerance || beats > latestStart + tolerance)
        {
            anchorFrame = frame;
            anchorBeats = barStart;
            beats = barStart;
        }
    }
    lastBar = transport.barCount;

    following = true;
    nextFrame = frame + numSamples;
    lastBlockBeats = numSamples * bpm / (secondsPerMinute * sampleRate);

    transport.bpm = bpm;
    transport.ppqPosition = beats;
    return transport;
}
