#pragma once

#include "sound/DiodeLadder.h"
#include "sound/OnePoleHighPass.h"

#include <cmath>

// Everything after the filter: amplifier, biased overdrive with tone and crossfade at the
// oversampled rate, then the 129-tap decimator, the 25 Hz DC blocker and the output gain.
struct OutputStage
{
    // Windowed sinc: 129 taps, cut at 0.21 of the oversampled Nyquist (passes up to 0.42 fs).
    static constexpr int numTaps = 129;
    static constexpr int centreTap = (numTaps - 1) / 2; // 64 oversampled samples of delay
    static constexpr double cutoffOfNyquist = 0.21;
    static constexpr double cutoffRadiansPerSample = 0.6597344572538565; // pi * cutoffOfNyquist
    static_assert (cutoffRadiansPerSample - M_PI * cutoffOfNyquist < 1.0e-15 &&
                   M_PI * cutoffOfNyquist - cutoffRadiansPerSample < 1.0e-15);
    static constexpr double windowSpan = numTaps - 1;
    static constexpr float outputGain = 1.8f;
    static constexpr double dcBlockerHz = 25.0;
    // Drive and tone follow their knobs with this time constant.
    static constexpr float driveToneSeconds = 0.005f;
    // The tone low-pass: 1600 Hz * 10^tone, so 1.6 to 16 kHz.
    static constexpr float toneBaseHz = 1600.0f;
    // Overdrive: gain 1 + 22 * drive into the clipper, biased by 0.12 * drive for even harmonics;
    // fully driven from 20 % of the knob.
    static constexpr float driveGainRange = 22.0f;
    static constexpr float driveBias = 0.12f;
    static constexpr float driveMixRise = 5.0f;
    // Where drive and tone start, so that a fresh engine at the default tone does not glide.
    static constexpr float initialTone = 0.65f;

    float decimatorTaps[numTaps]{};
    float decimatorRing[numTaps]{};
    int decimatorWritePos = 0;
    float toneState = 0.0f;
    float driveSmoothed = 0.0f;
    float toneSmoothed = initialTone;
    float driveToneCoeff = 0.0f;
    OnePoleHighPass dcBlocker;

    struct Controls
    {
        float toneCoeff;
        float driveGain;
        float bias;
        float biasOffset;
        float norm;
        float mix;
    };

    // Blackman-windowed sinc, normalised to unity gain at DC.
    static void designTaps (float (&taps)[numTaps]) noexcept
    {
        double sum = 0.0;
        for (int n = 0; n < numTaps; ++n)
        {
            const int m = n - centreTap;
            const double sinc = m == 0 ? cutoffOfNyquist : std::sin (m * cutoffRadiansPerSample) / (m * M_PI);
            const double window =
                0.42 - 0.5 * std::cos (n * 2.0 * M_PI / windowSpan) + 0.08 * std::cos (n * 4.0 * M_PI / windowSpan);
            taps[n] = (float) (window * sinc);
            sum += (double) taps[n];
        }
        const float norm = (float) sum;
        for (auto& tap : taps)
            tap /= norm;
    }

    void prepare (double sampleRate) noexcept
    {
        designTaps (decimatorTaps);
        driveToneCoeff = 1.0f - std::exp (-1.0f / ((float) sampleRate * driveToneSeconds));
        dcBlocker.prepare (dcBlockerHz, sampleRate);
        reset();
    }

    void reset() noexcept
    {
        std::fill (std::begin (decimatorRing), std::end (decimatorRing), 0.0f);
        decimatorWritePos = 0;
        toneState = 0.0f;
        dcBlocker.reset();
        driveSmoothed = 0.0f;
        toneSmoothed = initialTone;
    }

    void smoothDriveAndTone (float drive, float tone) noexcept
    {
        driveSmoothed += (drive - driveSmoothed) * driveToneCoeff;
        toneSmoothed += (tone - toneSmoothed) * driveToneCoeff;
    }

    static float toneCoefficient (float toneNow, float oversampledRate) noexcept
    {
        return 1.0f - std::exp (exp10f (toneNow) * toneBaseHz * (-6.2831855f) / oversampledRate);
    }

    // Fills everything but the tone coefficient.
    static void driveControls (float driveNow, Controls& c) noexcept
    {
        c.driveGain = 1.0f + driveGainRange * driveNow;
        c.bias = driveBias * driveNow;
        // Subtracting the clipped bias keeps silence at exactly zero.
        c.biasOffset = softClip (c.bias);
        c.norm = 0.5f / softClip (0.5f * c.driveGain);
        c.mix = std::min (driveMixRise * driveNow, 1.0f);
    }

    Controls updateControls (float drive, float tone, float oversampledRate) noexcept
    {
        smoothDriveAndTone (drive, tone);
        Controls c;
        c.toneCoeff = toneCoefficient (toneSmoothed, oversampledRate);
        driveControls (driveSmoothed, c);
        return c;
    }

    // Amplifier, overdrive, tone and crossfade of one oversampled sample.
    float driveAndTone (float filterOut, float ampGain, const Controls& c) noexcept
    {
        const float y = filterOut * ampGain;
        const float driven = (softClip (y * c.driveGain + c.bias) - c.biasOffset) * c.norm;
        toneState = toneState + (driven - toneState) * c.toneCoeff;
        return y + (toneState - y) * c.mix;
    }

    void pushOversampled (float filterOut, float ampGain, const Controls& c) noexcept
    {
        decimatorRing[decimatorWritePos] = driveAndTone (filterOut, ampGain, c);
        decimatorWritePos = decimatorWritePos + 1 == numTaps ? 0 : decimatorWritePos + 1;
    }

    // Newest sample first; the sum's order is part of the sound.
    float decimate() const noexcept
    {
        float acc = 0.0f;
        int index = decimatorWritePos;
        for (int c = 0; c < numTaps; ++c)
        {
            index = index == 0 ? numTaps - 1 : index - 1;
            acc += decimatorTaps[c] * decimatorRing[index];
        }
        return acc;
    }

    float removeDcAndScale (float acc, float volumeGain) noexcept
    {
        return dcBlocker.process (acc) * outputGain * volumeGain;
    }
};
