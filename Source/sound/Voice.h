#pragma once

#include "ExactCompare.h"

#include <algorithm>
#include <cmath>

// The one monophonic voice: pitch glide, filter and amplitude envelopes, the charging accent,
// and the PolyBLEP saw/square oscillator running at the oversampled rate.
struct Voice
{
    // The middle octave's C of the pattern; also where a fresh voice's pitch sits.
    static constexpr float restingNote = 36.0f;
    // Each accented note charges the accent by this share of what is left to full charge.
    static constexpr float accentChargeStep = 0.65f;
    static constexpr float minGlideMs = 5.0f;
    // Envelope decays fall by 6.9 nepers (60 dB) over their time.
    static constexpr float decayNepers = 6.9f;
    // Filter decay: 0.2 s at decay 0, times 12.5 at decay 1 (2.5 s); accented notes always 0.2 s.
    static constexpr float filterDecayShortestSeconds = 0.2f;
    static constexpr float filterDecayRange = 12.5f;
    static constexpr float ampAttackSeconds = 0.0015f;
    // The attack ends at 0.99 of full level, then the held note droops slowly.
    static constexpr float ampAttackEnd = 0.99f;
    static constexpr float ampDroopSeconds = 3.0f;
    static constexpr float ampReleaseSeconds = 0.006f;
    static constexpr float accentChargeDecaySeconds = 0.18f;
    // The accent level rises in 3 ms plus 32 ms at full resonance, falls in 45 ms plus 120 ms.
    static constexpr float accentRiseSeconds = 0.003f;
    static constexpr float accentRiseResonanceSeconds = 0.032f;
    static constexpr float accentFallSeconds = 0.045f;
    static constexpr float accentFallResonanceSeconds = 0.12f;
    // At full accent the amplifier reaches 1 + 2.2 times its level.
    static constexpr float accentAmpBoost = 2.2f;
    static constexpr double concertA = 440.0; // Hz, MIDI note 69
    static constexpr double concertANote = 69.0;

    float accentCharge = 0.0f;
    double oscPhase = 0.0;
    float filterEnv = 0.0f;
    float ampEnv = 0.0f;
    float accentLevel = 0.0f;
    float pitch = restingNote;
    float targetPitch = restingNote;
    bool gateOn = false;
    bool accentOn = false;
    bool attacking = true;

    struct Controls
    {
        float filterEnv;
        float accentAmount;
        float ampGain;
    };

    void reset() noexcept { *this = Voice{}; }

    void startNote (float note, bool accent) noexcept
    {
        targetPitch = note;
        pitch = note;
        accentOn = accent;
        gateOn = true;
        if (accent)
            accentCharge = accentCharge + (1.0f - accentCharge) * accentChargeStep;
        filterEnv = 1.0f;
        attacking = true;
    }

    void glideTo (float note, bool accent) noexcept
    {
        targetPitch = note;
        accentOn = accent;
    }

    void releaseGate() noexcept { gateOn = false; }

    // Everything the control update needs that depends only on the block's parameters and the rate.
    struct Coefficients
    {
        float glide;
        float filterDecayPlain;
        float filterDecayAccented;
        float attack;
        float droop;
        float release;
        float accentDecay;
    };

    static Coefficients coefficientsFor (float fs, float slideMs, float decay) noexcept
    {
        Coefficients k;
        k.glide = 1.0f - std::exp (-1.0f / (std::max (slideMs, minGlideMs) * 0.001f * fs));
        // An accented note always snaps shut quickly, whatever the decay knob says.
        k.filterDecayPlain =
            std::exp (-decayNepers / ((filterDecayShortestSeconds * std::pow (filterDecayRange, decay)) * fs));
        k.filterDecayAccented = std::exp (-decayNepers / (filterDecayShortestSeconds * fs));
        k.attack = 1.0f - std::exp (-1.0f / (ampAttackSeconds * fs));
        k.droop = std::exp (-1.0f / (ampDroopSeconds * fs));
        k.release = std::exp (-1.0f / (ampReleaseSeconds * fs));
        k.accentDecay = std::exp (-1.0f / (accentChargeDecaySeconds * fs));
        return k;
    }

    // The accent level follows the charge faster than it lets go, and both more slowly at high resonance.
    static float accentRiseCoefficient (float resoNow, float fs) noexcept
    {
        return 1.0f - std::exp (-1.0f / ((accentRiseSeconds + accentRiseResonanceSeconds * resoNow) * fs));
    }

    static float accentFallCoefficient (float resoNow, float fs) noexcept
    {
        return 1.0f - std::exp (-1.0f / ((accentFallSeconds + accentFallResonanceSeconds * resoNow) * fs));
    }

    // The straightforward form: every coefficient recomputed for this sample.
    Controls updateControls (float fs, float slideMs, float decay, float accentKnob, float resoNow) noexcept
    {
        return advance (coefficientsFor (fs, slideMs, decay), accentRiseCoefficient (resoNow, fs),
                        accentFallCoefficient (resoNow, fs), accentKnob);
    }

    Controls advance (const Coefficients& k, float accentRise, float accentFall, float accentKnob) noexcept
    {
        // In float the step rounds to nothing a few cents short of the target (more so at high
        // rates and long slides); arriving there instead keeps a glided note in tune.
        const float glided = pitch + (targetPitch - pitch) * k.glide;
        pitch = exactlyEqual (glided, pitch) ? targetPitch : glided;

        filterEnv = filterEnv * (accentOn ? k.filterDecayAccented : k.filterDecayPlain);

        if (gateOn && attacking)
        {
            ampEnv = ampEnv + (1.0f - ampEnv) * k.attack;
            if (ampEnv > ampAttackEnd)
                attacking = false;
        }
        else if (gateOn)
        {
            ampEnv = ampEnv * k.droop;
        }
        else
        {
            ampEnv = ampEnv * k.release;
        }

        accentCharge = accentCharge * k.accentDecay;
        accentLevel =
            accentLevel + (accentCharge - accentLevel) * (accentLevel < accentCharge ? accentRise : accentFall);

        const float accentAmount = accentLevel * accentKnob;
        return {filterEnv, accentAmount, ampEnv * (1.0f + accentAmpBoost * accentAmount)};
    }

    double phaseIncrement (float tune, double oversampledRate) const noexcept
    {
        return concertA * std::exp2 ((((double) tune + (double) pitch) - concertANote) / 12.0) / oversampledRate;
    }

    // Two-sample polynomial correction of a unit step at phase 0.
    static double polyBlep (double x, double dt) noexcept
    {
        if (x < dt)
        {
            const double u = x / dt;
            return 2.0 * u - u * u - 1.0;
        }
        if (x > 1.0 - dt)
        {
            const double u = (x - 1.0) / dt;
            return u * u + 2.0 * u + 1.0;
        }
        return 0.0;
    }

    // fmod (t + 0.5, 1) for t in [0, 1): the subtraction is exact, so the bits are the same.
    static double wrapHalfTurn (double t) noexcept
    {
        const double shifted = t + 0.5;
        return shifted >= 1.0 ? shifted - 1.0 : shifted;
    }

    float renderOscillator (int wave, double increment) noexcept
    {
        const double t = oscPhase;
        float v;
        if (wave == 0)
            v = (float) (1.0 - 2.0 * t) + (float) polyBlep (t, increment);
        else
            v = (t < 0.5 ? 1.0f : -1.0f) + (float) polyBlep (t, increment) -
                (float) polyBlep (wrapHalfTurn (t), increment);

        oscPhase = t + increment;
        if (oscPhase >= 1.0)
            oscPhase -= 1.0;
        return 0.5f * v;
    }
};
