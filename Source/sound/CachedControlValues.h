#pragma once

#include "sound/DiodeLadder.h"
#include "sound/OutputStage.h"
#include "sound/Voice.h"

#include <cstdint>
#include <cstring>

// Control values that the straightforward engine recomputes every sample, remembered together
// with the exact inputs they came from. Same inputs, same bits: a value is only reused when
// every input is bit-for-bit what it was.
class CachedControlValues
{
public:
    void invalidate() noexcept { *this = CachedControlValues{}; }

    const Voice::Coefficients& voiceCoefficients (float fs, float slideMs, float decay) noexcept
    {
        // Every key is compared and stored before the decision, so no short-circuit here.
        const bool fsSame = same (fsKey, fs);
        const bool slideSame = same (slideKey, slideMs);
        const bool decaySame = same (decayKey, decay);
        if (!(fsSame && slideSame && decaySame))
            voiceNow = Voice::coefficientsFor (fs, slideMs, decay);
        return voiceNow;
    }

    void accentCoefficients (float resoNow, float fs, float& rise, float& fall) noexcept
    {
        if (!same (resoKey, resoNow))
        {
            accentRise = Voice::accentRiseCoefficient (resoNow, fs);
            accentFall = Voice::accentFallCoefficient (resoNow, fs);
        }
        rise = accentRise;
        fall = accentFall;
    }

    float cutoff (float cutoffNow, float envmodNow, float resoNow, float filterEnv, float accentAmount) noexcept
    {
        const bool cutoffSame = same (cutoffKey, cutoffNow);
        const bool envmodSame = same (envmodKey, envmodNow);
        if (!(cutoffSame && envmodSame))
            base = DiodeLadder::baseCutoff (cutoffNow, envmodNow);
        const float octaves = DiodeLadder::sweepOctaves (envmodNow, resoNow, filterEnv, accentAmount);
        if (!same (sweepKey, octaves))
            sweep = std::exp2 (octaves);
        return DiodeLadder::clampCutoff (base * sweep);
    }

    void ladderCoefficients (DiodeLadder& ladder, float fc, float resoNow) noexcept
    {
        const bool fcSame = same (fcKey, fc);
        const bool resoSame = same (ladderResoKey, resoNow);
        if (!(fcSame && resoSame))
            ladder.setCoefficients (fc, resoNow);
    }

    double phaseIncrement (const Voice& voice, float tune, double oversampledRate) noexcept
    {
        const bool tuneSame = same (tuneKey, tune);
        const bool pitchSame = same (pitchKey, voice.pitch);
        if (!(tuneSame && pitchSame))
            increment = voice.phaseIncrement (tune, oversampledRate);
        return increment;
    }

    OutputStage::Controls outputControls (const OutputStage& stage, float oversampledRate) noexcept
    {
        if (!same (toneKey, stage.toneSmoothed))
            stageControls.toneCoeff = OutputStage::toneCoefficient (stage.toneSmoothed, oversampledRate);
        if (!same (driveKey, stage.driveSmoothed))
            OutputStage::driveControls (stage.driveSmoothed, stageControls);
        return stageControls;
    }

private:
    // No arithmetic result has this pattern, so a fresh cache never matches.
    static constexpr uint32_t empty = 0xFFFFFFFFu;

    // Compares bit patterns (so -0 and +0 differ, and a NaN input is matched like any other) and
    // stores the new key.
    static bool same (uint32_t& key, float value) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        const bool unchanged = bits == key;
        key = bits;
        return unchanged;
    }

    uint32_t fsKey = empty, slideKey = empty, decayKey = empty;
    Voice::Coefficients voiceNow{};

    uint32_t resoKey = empty;
    float accentRise = 0.0f, accentFall = 0.0f;

    uint32_t cutoffKey = empty, envmodKey = empty, sweepKey = empty;
    float base = 0.0f, sweep = 0.0f;

    uint32_t fcKey = empty, ladderResoKey = empty;

    uint32_t tuneKey = empty, pitchKey = empty;
    double increment = 0.0;

    uint32_t toneKey = empty, driveKey = empty;
    OutputStage::Controls stageControls{};
};
