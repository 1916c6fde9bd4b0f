#pragma once

#include <algorithm>
#include <cstring>
#include <iterator>

// The decimator evaluated for a run of output samples at once. Every output's 129-term sum keeps
// its order (newest sample first), so the result is bit-identical to summing a ring one output at
// a time; but the sums of neighbouring outputs are independent, so they run side by side in
// vector lanes instead of as one long dependency chain each.
//
// The oversampled signal is kept split into its four phases: phase k holds samples 4m + k. Then
// tap c = 4q + r of output m reads phase[3 - r][m - q], and four neighbouring outputs read four
// neighbouring floats.
struct BlockDecimator
{
    static constexpr int numTaps = 129;
    static constexpr int history = 32; // per phase: the 128 oversampled samples before the newest group
    static constexpr int maxRun = 1024;
    static constexpr int capacity = history + maxRun;

    alignas (16) float phase[4][capacity]{};
    int fill = history; // index of the next group of four

    void reset() noexcept
    {
        for (auto& p : phase)
            std::fill (std::begin (p), std::end (p), 0.0f);
        fill = history;
    }

    // Makes room for numGroups more groups of four, keeping the history in front.
    void reserve (int numGroups) noexcept
    {
        if (fill + numGroups <= capacity)
            return;
        for (auto& p : phase)
            std::memmove (p, p + fill - history, history * sizeof (float));
        fill = history;
    }

    void push (const float (&group)[4]) noexcept
    {
        for (int k = 0; k < 4; ++k)
            phase[k][fill] = group[k];
        ++fill;
    }

    // Writes the decimated sums of the groups firstGroup .. firstGroup + count - 1.
    void run (const float* taps, int firstGroup, int count, float* out) const noexcept
    {
        using Lanes = float __attribute__ ((vector_size (16)));
        constexpr int tile = 32;

        int j = 0;
        for (; j + tile <= count; j += tile)
        {
            Lanes acc[tile / 4] = {};
            const int newest = firstGroup + j;
            for (int c = 0; c < numTaps; ++c)
            {
                const float* source = phase[3 - (c & 3)] + newest - (c >> 2);
                const Lanes tap = {taps[c], taps[c], taps[c], taps[c]};
                for (int v = 0; v < tile / 4; ++v)
                {
                    Lanes x;
                    std::memcpy (&x, source + 4 * v, sizeof (x));
                    acc[v] += tap * x;
                }
            }
            std::memcpy (out + j, acc, sizeof (acc));
        }

        for (; j < count; ++j)
        {
            const int newest = firstGroup + j;
            float acc = 0.0f;
            for (int q = 0; q < history; ++q)
            {
                acc += taps[4 * q] * phase[3][newest - q];
                acc += taps[4 * q + 1] * phase[2][newest - q];
                acc += taps[4 * q + 2] * phase[1][newest - q];
                acc += taps[4 * q + 3] * phase[0][newest - q];
            }
            acc += taps[numTaps - 1] * phase[3][newest - history];
            out[j] = acc;
        }
    }
};
