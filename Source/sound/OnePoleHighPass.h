#pragma once

#include <cmath>

// First-order high-pass: y[n] = c * (y[n-1] + x[n] - x[n-1]) with c = exp(-2 pi f / rate). Used
// for the ladder's resonance feedback and as the output's DC blocker.
struct OnePoleHighPass
{
    float coefficient = 0.0f;
    float lastInput = 0.0f;
    float lastOutput = 0.0f;

    void prepare (double cutoffHz, double sampleRate) noexcept
    {
        coefficient = (float) std::exp (-2.0 * M_PI * cutoffHz / sampleRate);
        reset();
    }

    void reset() noexcept
    {
        lastInput = 0.0f;
        lastOutput = 0.0f;
    }

    float process (float x) noexcept
    {
        lastOutput = coefficient * (lastOutput + x - lastInput);
        lastInput = x;
        return lastOutput;
    }
};
