#pragma once

#include "sound/OnePoleHighPass.h"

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
    static constexpr float minCutoff = 30.0f;    // Hz
    static constexpr float maxCutoff = 16000.0f; // Hz
    // The resonance feedback is high-passed here, so the bass survives high resonance.
    static constexpr double feedbackHighPassHz = 150.0;

    // Cutoff knob and envelope: base = 150 Hz * 2^(4.9 octaves * cutoff - 0.8 octaves * envmod).
    static constexpr float baseCutoffHz = 150.0f;
    static constexpr float cutoffKnobOctaves = 4.9f;
    static constexpr float envmodBaseOctaves = -0.8f;
    // The envelope sweeps up to 4.2 octaves at full env mod; the accent adds 3 octaves, more at
    // high resonance.
    static constexpr float envelopeSweepOctaves = 4.2f;
    static constexpr float accentSweepOctaves = 3.0f;
    static constexpr float accentResonanceBoost = 0.6f;

    // The integration step per radian of cutoff: tunes the coupled stages' corner to the cutoff.
    static constexpr double cornerTuning = 0.7042253521126761;
    // A sub-step coefficient above this would make the forward integration ring or blow up.
    static constexpr double maxStepCoefficient = 0.08;
    // Feedback gain at full resonance, before the cutoff-dependent compensation.
    static constexpr double resonanceScale = 0.985;

    // What the cutoff and resonance set: the integration step, the feedback gain and how many
    // sub-steps an oversampled sample takes.
    struct Coefficients
    {
        float stepCoeff = 0.05f;
        float feedbackGain = 0.0f;
        int substeps = 1;
    };

    double rate = 176400.0;
    float stepCoeff = 0.05f;
    float feedbackGain = 0.0f;
    int substeps = 1;
    float stage[4]{};
    OnePoleHighPass feedbackHighPass;

    void prepare (double oversampledRate) noexcept
    {
        rate = oversampledRate;
        feedbackHighPass.prepare (feedbackHighPassHz, oversampledRate);
        reset();
    }

    void reset() noexcept
    {
        std::fill (std::begin (stage), std::end (stage), 0.0f);
        feedbackHighPass.reset();
    }

    static float baseCutoff (float cutoffNow, float envmodNow) noexcept
    {
        return baseCutoffHz * std::exp2 (cutoffKnobOctaves * cutoffNow + envmodBaseOctaves * envmodNow);
    }

    // Octaves the envelope and the accent add above the base cutoff.
    static float sweepOctaves (float envmodNow, float resoNow, float filterEnv, float accentAmount) noexcept
    {
        const float accentCut = accentAmount * (1.0f + accentResonanceBoost * resoNow);
        return envelopeSweepOctaves * envmodNow * filterEnv + accentSweepOctaves * accentCut;
    }

    static float clampCutoff (float fc) noexcept { return std::min (std::max (fc, minCutoff), maxCutoff); }

    static float cutoffFrequency (float cutoffNow, float envmodNow, float resoNow, float filterEnv,
                                  float accentAmount) noexcept
    {
        return clampCutoff (baseCutoff (cutoffNow, envmodNow) *
                            std::exp2 (sweepOctaves (envmodNow, resoNow, filterEnv, accentAmount)));
    }

    // Keeps the feedback loop near self-oscillation across the cutoff range: 21.75 between 1 and
    // 3 kHz, 5 more per octave below 1 kHz, 3 less per octave above 3 kHz, within 14 to 34.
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
        const double w = (2.0 * M_PI * (double) fc / rate) * cornerTuning;
        substeps = std::max (1, (int) std::ceil (w / maxStepCoefficient));
        stepCoeff = (float) (w / substeps);
        feedbackGain = (float) ((double) resoNow * resonanceCompensation (fc) * resonanceScale);
    }

    Coefficients currentCoefficients() const noexcept { return {stepCoeff, feedbackGain, substeps}; }

    float process (float x) noexcept { return process (x, stepCoeff, feedbackGain, substeps); }

    // One oversampled sample with coefficients taken earlier, so that the next ones can be worked
    // out while this sample's chain runs.
    float process (float x, const Coefficients& k) noexcept
    {
        return process (x, k.stepCoeff, k.feedbackGain, k.substeps);
    }

private:
    float process (float x, float g, float gain, int numSubsteps) noexcept
    {
        float s1 = stage[0], s2 = stage[1], s3 = stage[2], s4 = stage[3];

        const float feedback = feedbackHighPass.process (s4);
        const float d = softClip (x - gain * feedback);
        const float g2 = 2.0f * g;

        for (int n = 0; n < numSubsteps; ++n)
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
