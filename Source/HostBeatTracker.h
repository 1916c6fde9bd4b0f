#pragma once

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
// follows their timeline. LV2 hosts describe their transport by sample, tempo, bar and beat in the
// bar, and the plug-in wrapper passes on all but the beat in the bar; many LV2 hosts also send the
// transport only when it changes, which reaches the processor as a block with no position at all.
//
// - A host that gives a beat position gets it used as it is: nothing here changes it.
// - A host that plays at a known sample but gives no beat position: the position is the timeline's
//   sample at the tempo (the host's, else "tempo"), as if that tempo had held from sample 0. At a
//   constant tempo this is exactly the host's own beat position.
// - While the host plays on from where the last block ended, the position runs on continuously,
//   and a tempo change carries it on at the new tempo from that block.
// - Where the host also gives its bar and time signature, the position must lie in that bar, and
//   within one block of its start in the block where a new bar begins; when it does not (a tempo
//   change before a relocation, a tempo ramp), it moves to the start of the bar the host reports.
//   So the pattern lines up with the host's bars again at every bar, and cannot drift for longer.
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
    }

    // The host's transport for a block of numSamples, with a beat position filled in where one can
    // be worked out. tempoBpm is the "tempo" parameter, used when the host gives no usable tempo.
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

    double sampleRate = 44100.0;

    // The position worked out for the last block, and what the next block must bring to run on from it.
    bool following = false;
    int64_t nextFrame = 0;
    double lastBlockBeats = 0.0;
    std::optional<int64_t> lastBar;
    std::optional<double> lastHostBpm;

    // Beats = anchorBeats + (frame - anchorFrame) at anchorBpm.
    int64_t anchorFrame = 0;
    double anchorBeats = 0.0;
    double anchorBpm = 120.0;
};
