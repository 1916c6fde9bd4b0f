#pragma once

#include <algorithm>
#include <cmath>
#include <iterator>

// Rational soft clipper shared by the filter input and the overdrive: odd, +-1 at +-3, flat beyond.
inline float softClip (float x) noexcept
{
    x = std::min (std::max (x, -3.0f), 3.0f);
    return x * (27.0f + x * x) / (27.0f + 9.0f * (x * x));
}

// Four coupled stages integrated with a forward step; the only nonlinearity is the input clipper.
struct DiodeLadder
{
    double rate = 176400.0;
    float stepCoeff = 0.05f;
    float feedbackGain = 0.0f;
    int substeps = 1;
    float stage[4]{};
    float hpCoeff = 0.0f;
    float hpIn = 0.0f;
    float hpOut = 0.0f;

    static constexpr float minCutoff = 30.0f;
    static constexpr float maxCutoff = 16000.0f;

    void prepare (double oversampledRate) noexcept
    {
        rate = oversampledRate;
        hpCoeff = (float) std::exp (-2.0 * M_PI * 150.0 / oversampledRate);
        reset();
    }

    void reset() noexcept
    {
        std::fill (std::begin (stage), std::end (stage), 0.0f);
        hpIn = 0.0f;
        hpOut = 0.0f;
    }

    static float baseCutoff (float cutoffNow, float envmodNow) noexcept
    {
        return 150.0f * std::exp2 (4.9f * cutoffNow + (-0.8f) * envmodNow);
    }

    // Octaves the envelope and the accent add above the base cutoff.
    static float sweepOctaves (float envmodNow, float resoNow, float filterEnv, float accentAmount) noexcept
    {
        const float accentCut = accentAmount * (1.0f + 0.6f * resoNow);
        return 4.2f * envmodNow * filterEnv + 3.0f * accentCut;
    }

    static float clampCutoff (float fc) noexcept { return std::min (std::max (fc, minCutoff), maxCutoff); }

    static float cutoffFrequency (float cutoffNow, float envmodNow, float resoNow, float filterEnv, float accentAmount) noexcept
    {
        return clampCutoff (baseCutoff (cutoffNow, envmodNow) * std::exp2 (sweepOctaves (envmodNow, resoNow, filterEnv, accentAmount)));
    }

    // Keeps the feedback loop near self-oscillation across the cutoff range.
    static double resonanceCompensation (float fc) noexcept
    {
        // log2 (fc / 1000) is negative exactly when fc is below 1000, so it is only taken there.
        double k0 = 21.75;
        if (fc < 1000.0f)
            k0 = 21.75 - 5.0 * std::log2 ((double) fc / 1000.0);
        else if (fc > 3000.0f)
            k0 = 21.75 - 3.0 * std::log2 ((double) fc / 3000.0);
        return std::min (std::max (k0, 14.0), 34.0);
    }

    void setCoefficients (float fc, float resoNow) noexcept
    {
        const double w = (2.0 * M_PI * (double) fc / rate) * 0.7042253521126761;
        // A sub-step coefficient above 0.08 would make the forward integration ring or blow up.
        substeps = std::max (1, (int) std::ceil (w / 0.08));
        stepCoeff = (float) (w / substeps);
        feedbackGain = (float) ((double) resoNow * resonanceCompensation (fc) * 0.985);
    }

    float process (float x) noexcept
    {
        float s1 = stage[0], s2 = stage[1], s3 = stage[2], s4 = stage[3];

        // The high-pass keeps lows out of the feedback only, so the bass survives high resonance.
        hpOut = hpCoeff * (hpOut + s4 - hpIn);
        hpIn = s4;

        const float d = softClip (x - feedbackGain * hpOut);
        const float g = stepCoeff;
        const float g2 = 2.0f * g;

        for (int n = 0; n < substeps; ++n)
        {
            s1 = s1 + g2 * ((d - s1) + s2);
            s2 = s2 + g * ((s1 - 2.0f * s2) + s3);
            s3 = s3 + g * ((s2 - 2.0f * s3) + s4);
            s4 = s4 + g * (s3 - 2.0f * s4);
        }

        stage[0] = s1;
        stage[1] = s2;
        stage[2] = s3;
        stage[3] = s4;
        return 2.0f * s4;
    }
};
