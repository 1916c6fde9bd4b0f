#pragma once

#include "HostMeterMap.h"

#include <cstdint>
#include <optional>

// What the host's play head says about its transport for one block.
struct HostTransport
{
    std::optional<double> bpm;
    std::optional<double> ppqPosition;
    std::optional<int64_t> timeInSamples;     // the timeline's sample at the block's first sample
    std::optional<int64_t> barCount;          // the bar that sample is in, counting from 0
    std::optional<double> quarterNotesPerBar; // from the time signature
    bool isPlaying = false;
};

// Works out a beat position for hosts that play without giving one, so that the pattern still
// follows their timeline. LV2 hosts describe their transport by sample, speed, tempo, bar and beat
// in the bar, and the plug-in wrapper passes on the sample, tempo, bar and time signature; many LV2
// hosts also send the transport only when it changes, which reaches the processor as a block with
// no position at all.
//
// - A host that gives a beat position gets it used as it is: nothing here changes it.
// - A host that plays at a known sample but gives no beat position: the position is the timeline's
//   sample at the tempo (the host's, else "tempo"), as if that tempo had held from sample 0. At a
//   constant tempo this is exactly the host's own beat position, whatever its meters.
// - While the host plays on from where the last block ended, the position runs on continuously,
//   and a tempo change carries it on at the new tempo from that block. A block that starts near
//   where the last ended (varispeed, shuttle), or anywhere already played at the tempo in force,
//   is placed on that same line, and the speed the host's frames show sets the block's pace.
// - Bars: every bar the host reports is learned with its length (HostMeterMap), so a bar's start
//   is the sum of the bars before it as the host reported them. Once the host's tempo has changed,
//   the position must lie in the bar the host reports, and in the block where a new bar begins,
//   that bar's line must lie since the last block's start; when it does not (a relocation past a
//   tempo change), it moves to the start of the reported bar. So it is back on the host's bars at
//   the next bar line at the latest.
// - A block with no position at all, after blocks whose position was worked out here, plays on as
//   the last block did: an LV2 host says nothing while its transport goes on unchanged.
// - A host that reports playing with neither beat position nor sample position is left as it is:
//   the pattern does not follow it, and "run" decides whether the internal clock plays.
class HostBeatTracker
{
public:
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        following = false;
        tempoHasChanged = false;
        lastBpm.reset();
        meters.clear();
    }

    // The host's transport for a block of numSamples, with a beat position filled in where one can
    // be worked out. tempoBpm is the "tempo" parameter, used when the host gives no usable tempo.
    // The bpm returned is the pace of the host's timeline through the block (its tempo times its
    // speed).
    std::optional<HostTransport> complete (const std::optional<HostTransport>& host, double tempoBpm,
                                           int numSamples) noexcept;

    // Whether a host's tempo can drive the clock: not none, zero, negative, NaN, or so fast that
    // the sixteenth counter would overflow within a session.
    static bool usableTempo (const std::optional<double>& bpm) noexcept
    {
        constexpr double maxHostBpm = 1.0e5;
        return bpm && *bpm > 0.0 && *bpm < maxHostBpm;
    }

    // Sample positions beyond any real session (three centuries at 1 MHz), whose arithmetic here
    // would overflow: a host that sends one is taken as giving no sample position.
    static constexpr int64_t maxFollowedSample = int64_t (1) << 53;

private:
    HostTransport followFromSamples (HostTransport transport, double tempoBpm, int numSamples) noexcept;
    double beatsAt (int64_t frame) const noexcept;
    // The line the position follows from here: beats at frame, then on at bpm.
    void anchorAt (int64_t frame, double beats, double bpm) noexcept;
    void keepOnTheHostsBars (const HostTransport& transport, bool barJustBegan, double& beats, int64_t frame,
                             double bpm) noexcept;

    double sampleRate = 44100.0;

    // The last block whose position was worked out here, and where the next is expected.
    bool following = false;
    int64_t lastFrame = 0;
    int lastNumSamples = 0;
    int64_t nextFrame = 0;
    double lastBeats = 0.0;
    double speed = 1.0; // timeline frames per sample, as the host's frames showed
    std::optional<int64_t> lastBar;
    std::optional<double> lastHostBpm;
    std::optional<double> lastBpm; // the tempo of the last block followed, across stops
    bool tempoHasChanged = false;
    HostMeterMap meters;

    // Beats = anchorBeats + (frame - anchorFrame) at anchorBpm, for frames from anchorFrame to
    // playedUntil: the part of the timeline known to be at that tempo.
    int64_t anchorFrame = 0;
    double anchorBeats = 0.0;
    double anchorBpm = 120.0;
    int64_t playedUntil = 0;
};
