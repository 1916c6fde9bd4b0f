/*
 * Each sample runs through these in a fixed order: prepare designs the decimator taps and the
 * smoothing and DC coefficients, then reset clears all state. At the oversampled rate,
 * updateControls advances the drive and tone smoothing and derives a Controls set, and
 * pushOversampled runs one filter sample through the amplifier, overdrive, tone and crossfade into
 * the decimator ring. At the output rate, decimate sums the ring against the taps and
 * removeDcAndScale high-passes and scales that sum. toneState, the smoothed values and the ring
 * carry over between calls, so reset must follow any jump in the signal or the rate.
 */
#pragma once

#include "DiodeLadder.h"

#include <cmath>

// Everything after the filter: amplifier, biased overdrive with tone and crossfade at the
// oversampled rate, then the 129-tap decimator, the 25 Hz DC blocker and the output gain.
struct OutputStage
{
    // The 129 taps are centred on tap 64, which gives the stated 64 samples of delay.
    static constexpr int numTaps = 129;
    static constexpr float outputGain = 1.8f;

    // Designed once in prepare and read only by decimate.
    float decimatorTaps[numTaps]{};
    float decimatorRing[numTaps]{};
    // The next slot to write, which is also the oldest sample still in the ring.
    int decimatorWritePos = 0;
    float toneState = 0.0f;
    float driveSmoothed = 0.0f;
    // Reset restores 0.65, not zero, so the tone does not sweep up from its lowest setting after a
    // reset.
    float toneSmoothed = 0.65f;
    float driveToneCoeff = 0.0f;
    float dcCoeff = 0.0f;
    float dcIn = 0.0f;
    float dcOut = 0.0f;

    // A per-sample snapshot of the overdrive settings, so driveAndTone reads no smoothing state.
    struct Controls
    {
        float toneCoeff;
        float driveGain;
        float bias;
        float biasOffset;
        float norm;
        float mix;
    };

    // Windowed sinc at 0.21 of the oversampled Nyquist: passes up to 0.42 fs, 64 samples of delay.
    static void designTaps (float (&taps)[numTaps]) noexcept
    {
        double sum = 0.0;
        for (int n = 0; n < numTaps; ++n)
        {
            const int m = n - 64;
            // 0.6597344572538565 is 0.21π, so the m == 0 value 0.21 is the limit of
            // sin(0.21πm)/(πm).
            const double sinc = m == 0 ? 0.21 : std::sin (m * 0.6597344572538565) / (m * M_PI);
            // A Blackman window over 128 intervals: its end taps come out at 0.42 − 0.5 + 0.08 =
            // 0.
            const double window = 0.42 - 0.5 * std::cos (n * 2.0 * M_PI / 128.0) + 0.08 * std::cos (n * 4.0 * M_PI / 128.0);
            taps[n] = (float) (window * sinc);
            sum += (double) taps[n];
        }
        // Dividing by the sum gives the taps a DC gain of exactly one.
        const float norm = (float) sum;
        for (auto& tap : taps)
            tap /= norm;
    }

    void prepare (double sampleRate) noexcept
    {
        designTaps (decimatorTaps);
        // A one-pole step with a 5 ms time constant, counted in calls at the rate given to
        // prepare.
        driveToneCoeff = 1.0f - std::exp (-1.0f / ((float) sampleRate * 0.005f));
        dcCoeff = (float) std::exp (-2.0 * M_PI * 25.0 / sampleRate);
        reset();
    }

    void reset() noexcept
    {
        std::fill (std::begin (decimatorRing), std::end (decimatorRing), 0.0f);
        decimatorWritePos = 0;
        toneState = 0.0f;
        dcIn = 0.0f;
        dcOut = 0.0f;
        driveSmoothed = 0.0f;
        toneSmoothed = 0.65f;
    }

    void smoothDriveAndTone (float drive, float tone) noexcept
    {
        // driveSmoothed starts at zero after reset, so the drive ramps in from none.
        driveSmoothed += (drive - driveSmoothed) * driveToneCoeff;
        toneSmoothed += (tone - toneSmoothed) * driveToneCoeff;
    }

    static float toneCoefficient (float toneNow, float oversampledRate) noexcept
    {
        // A one-pole low-pass at 1600·10^tone Hz (−6.2831855 is −2π): tone 0 gives 1600 Hz and
        // tone 1 gives 16000 Hz.
        return 1.0f - std::exp (exp10f (toneNow) * 1600.0f * (-6.2831855f) / oversampledRate);
    }

    // Fills everything but the tone coefficient.
    static void driveControls (float driveNow, Controls& c) noexcept
    {
        c.driveGain = 1.0f + 22.0f * driveNow;
        c.bias = 0.12f * driveNow;
        // Subtracting the clipped bias keeps silence at exactly zero.
        c.biasOffset = softClip (c.bias);
        // Scales the curve so that an input of 0.5 comes out near 0.5. At drive 0, softClip(0.5) ≈
        // 0.4658, so norm ≈ 1.073.
        c.norm = 0.5f / softClip (0.5f * c.driveGain);
        // The overdrive is fully mixed in from drive 0.2 on. At drive 0 the mix is 0, so the
        // output is the amplified filter signal alone.
        c.mix = std::min (5.0f * driveNow, 1.0f);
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
            // The index is decremented before it is read, so tap 0 meets the sample written last.
            index = index == 0 ? numTaps - 1 : index - 1;
            acc += decimatorTaps[c] * decimatorRing[index];
        }
        return acc;
    }

    float removeDcAndScale (float acc, float volumeGain) noexcept
    {
        // The same one-pole high-pass form as the ladder's feedback filter, here at 25 Hz.
        dcOut = dcCoeff * (dcOut + acc - dcIn);
        dcIn = acc;
        return dcOut * outputGain * volumeGain;
    }
};
