#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace morvektest
{
// A host's timeline as a DAW keeps it: a tempo map (tempos from frames) and a meter map (time
// signatures from bars), and where any frame is on it, in the host's own order of arithmetic.
struct HostTimeline
{
    struct Tempo
    {
        int64_t fromFrame;
        double bpm;
    };
    struct Meter
    {
        int64_t fromBar;
        int beatsPerBar, beatUnit;
        double quarterNotes() const { return beatsPerBar * 4.0 / beatUnit; }
    };

    std::vector<Tempo> tempos;
    std::vector<Meter> meters;
    double sampleRate = 48000.0;

    // Beats in a number of frames at a tempo.
    static double beatsIn (int64_t frames, double bpm, double sampleRate)
    {
        return (double) frames * bpm / (60.0 * sampleRate);
    }

    double bpmAt (int64_t frame) const
    {
        double bpm = tempos.front().bpm;
        for (const auto& t : tempos)
            bpm = frame >= t.fromFrame ? t.bpm : bpm;
        return bpm;
    }

    double beatsAt (int64_t frame) const
    {
        double beats = 0.0;
        for (size_t i = 0; i < tempos.size(); ++i)
        {
            const int64_t end = i + 1 < tempos.size() ? std::min (frame, tempos[i + 1].fromFrame) : frame;
            if (end > tempos[i].fromFrame)
                beats += beatsIn (end - tempos[i].fromFrame, tempos[i].bpm, sampleRate);
        }
        return beats;
    }

    // The first frame at or past a beat position.
    int64_t frameAt (double beats) const
    {
        int64_t lo = 0, hi = int64_t (1) << 40;
        while (lo < hi)
        {
            const int64_t mid = (lo + hi) / 2;
            if (beatsAt (mid) < beats - 1e-9)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    const Meter& meterOf (int64_t bar) const
    {
        const Meter* meter = &meters.front();
        for (const auto& m : meters)
            meter = bar >= m.fromBar ? &m : meter;
        return *meter;
    }

    double startOfBar (int64_t bar) const
    {
        double start = 0.0;
        for (int64_t b = 0; b < bar; ++b)
            start += meterOf (b).quarterNotes();
        return start;
    }

    int64_t barAt (double beats) const
    {
        int64_t bar = 0;
        while (startOfBar (bar + 1) <= beats + 1e-9)
            ++bar;
        return bar;
    }

    // A frame by bar and fraction of it (5.25: a quarter into bar 5).
    int64_t frameOfBar (double bar) const
    {
        const auto whole = (int64_t) std::floor (bar);
        return frameAt (startOfBar (whole) + (bar - (double) whole) * meterOf (whole).quarterNotes());
    }
};
// A tempo ramp as a host plays it: 120 bpm through bar 0, then a tempo a block from fromBpm to
// toBpm over eight 4/4 bars' worth of blocks at the mean tempo, then toBpm; and whether the host
// reports the ramp's starting tempo throughout (its bars and beats in the bar show the tempo
// moving) or each block's own.
struct TempoRamp
{
    const char* name;
    double fromBpm, toBpm;
    bool reportsStartingTempo;

    static constexpr int64_t startFrame = 96000; // bar 1 at 120 bpm and 48 kHz

    int numBlocks (int blockSize, double sampleRate) const
    {
        constexpr double quarterNotes = 32.0;
        return (int) std::lround (quarterNotes * 60.0 * sampleRate / ((fromBpm + toBpm) / 2) / blockSize);
    }

    std::vector<HostTimeline::Tempo> tempoMap (int blockSize, double sampleRate) const
    {
        std::vector<HostTimeline::Tempo> tempos{{0, 120.0}};
        const int blocks = numBlocks (blockSize, sampleRate);
        for (int b = 0; b <= blocks; ++b)
            tempos.push_back ({startFrame + (int64_t) b * blockSize, fromBpm + (toBpm - fromBpm) * b / blocks});
        return tempos;
    }

    // The tempo the host reports at a frame whose tempo is bpm.
    double reportedBpm (int64_t frame, double bpm, int blockSize, double sampleRate) const
    {
        const bool inRamp =
            frame >= startFrame && frame < startFrame + (int64_t) numBlocks (blockSize, sampleRate) * blockSize;
        return inRamp && reportsStartingTempo ? fromBpm : bpm;
    }
};

inline const TempoRamp tempoRamps[] = {
    {"slowing, the starting tempo reported", 150.0, 100.0, true},
    {"slowing, each block's tempo reported", 150.0, 100.0, false},
    {"speeding, the starting tempo reported", 100.0, 150.0, true},
    {"speeding, each block's tempo reported", 100.0, 150.0, false},
};
} // namespace morvektest
