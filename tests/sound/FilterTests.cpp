/*
 * These tests check the diode ladder filter and its softClip on their own. They cover steady-state
 * stage levels for constant input, the feedback high-pass settling to zero, the clamped cutoff
 * mapping, how many substeps and what step coefficient setCoefficients picks, and the resonance
 * feedback law. Each filter test calls prepare, then setCoefficients, then process, and reads
 * internal fields such as stage, substeps and feedbackGain directly.
 */
#include "sound/DiodeLadder.h"

#include <gtest/gtest.h>

#include <random>

TEST (Ladder, SettlesAtFourThreeTwoOneWithoutFeedback)
{
    DiodeLadder ladder;
    // 176400 is 4 × 44100, the same fourfold rate that SubStepsGrowWithCutoff builds from its base
    // rates.
    ladder.prepare (176400.0);
    ladder.setCoefficients (1000.0f, 0.0f);
    const float x = 0.3f;
    // The expected levels are multiples of the clipped input d: stages at 4d, 3d, 2d and d, and
    // the output at 2d. 200000 samples at 176400 Hz is about 1.13 s of settling.
    const float d = softClip (x);
    float out = 0.0f;
    for (int i = 0; i < 200000; ++i)
        out = ladder.process (x);
    EXPECT_NEAR (ladder.stage[0], 4.0f * d, 1.0e-4f);
    EXPECT_NEAR (ladder.stage[1], 3.0f * d, 1.0e-4f);
    EXPECT_NEAR (ladder.stage[2], 2.0f * d, 1.0e-4f);
    EXPECT_NEAR (ladder.stage[3], d, 1.0e-4f);
    EXPECT_NEAR (out, 2.0f * d, 1.0e-4f);
}

TEST (Ladder, ConstantInputFeedsNothingBackInSteadyState)
{
    DiodeLadder ladder;
    ladder.prepare (192000.0);
    // This runs at full resonance. Constant input means the high-pass in the feedback path ends at
    // zero, so the last stage settles to softClip(0.2), just as it does without feedback.
    ladder.setCoefficients (500.0f, 1.0f);
    for (int i = 0; i < 400000; ++i)
        ladder.process (0.2f);
    EXPECT_NEAR (ladder.feedbackHighPass.lastOutput, 0.0f, 1.0e-5f);
    EXPECT_NEAR (ladder.stage[3], softClip (0.2f), 1.0e-4f);
}

TEST (Ladder, CutoffStaysInsideItsClamp)
{
    // All-zero arguments give 150 Hz. Raising only the first argument to 1 multiplies that by
    // 2^4.9, giving about 4479 Hz. Two different combinations of ones hit the 16000 Hz ceiling
    // exactly.
    EXPECT_EQ (DiodeLadder::cutoffFrequency (1.0f, 1.0f, 0.0f, 1.0f, 0.0f), 16000.0f);
    EXPECT_EQ (DiodeLadder::cutoffFrequency (1.0f, 1.0f, 1.0f, 1.0f, 1.0f), 16000.0f);
    EXPECT_NEAR (DiodeLadder::cutoffFrequency (0.0f, 0.0f, 0.0f, 0.0f, 0.0f), 150.0f, 1.0e-3f);
    EXPECT_NEAR (DiodeLadder::cutoffFrequency (1.0f, 0.0f, 0.0f, 0.0f, 0.0f), 150.0f * std::exp2 (4.9f), 0.01f);

    // The fixed seed makes the 100000 random argument sets the same on every run.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (int i = 0; i < 100000; ++i)
    {
        const float fc =
            DiodeLadder::cutoffFrequency (unit (random), unit (random), unit (random), unit (random), unit (random));
        ASSERT_GE (fc, 30.0f);
        ASSERT_LE (fc, 16000.0f);
    }
}

TEST (Ladder, SubStepsGrowWithCutoff)
{
    struct Case
    {
        double baseRate;
        float fc;
        int substeps;
    };
    // At 44100 Hz, 3180 and 3200 Hz fall on either side of the step from 1 to 2 substeps. At 16000
    // Hz the count drops from 6 to 5 to 3 as the base rate rises from 44100 to 48000 to 96000.
    const Case cases[] = {
        {44100.0, 16000.0f, 6}, {48000.0, 16000.0f, 5}, {44100.0, 3180.0f, 1},
        {44100.0, 3200.0f, 2},  {44100.0, 30.0f, 1},    {96000.0, 16000.0f, 3},
    };
    for (const auto& c : cases)
    {
        DiodeLadder ladder;
        ladder.prepare (4.0 * c.baseRate);
        ladder.setCoefficients (c.fc, 0.5f);
        EXPECT_EQ (ladder.substeps, c.substeps) << c.baseRate << " " << c.fc;
        // Whatever the substep count, stepCoeff must stay at or below 0.08.
        EXPECT_LE (ladder.stepCoeff, 0.08f);
    }
}

TEST (Ladder, ResonanceFeedbackLaw)
{
    DiodeLadder ladder;
    ladder.prepare (176400.0);
    ladder.setCoefficients (16000.0f, 0.0f);
    EXPECT_EQ (ladder.feedbackGain, 0.0f) << "no feedback at reso 0";

    // The compensation is flat at 21.75 from 1000 to 3000 Hz. Above 3000 Hz it falls 3 per octave:
    // 12000 Hz is two octaves up, giving 21.75 − 6 = 15.75. Below 1000 Hz it rises, reaching 26.75
    // at 500 Hz and 34 at 100 Hz.
    const std::pair<float, double> compensation[] = {
        {100.0f, 34.0},  {1000.0f, 21.75},  {3000.0f, 21.75},
        {500.0f, 26.75}, {12000.0f, 15.75}, {16000.0f, 21.75 - 3.0 * std::log2 (16000.0 / 3000.0)}};
    for (auto [fc, k0] : compensation)
        EXPECT_NEAR (DiodeLadder::resonanceCompensation (fc), k0, 1.0e-9) << fc;

    ladder.setCoefficients (1000.0f, 1.0f);
    // At reso 1 the feedback gain is the compensation times 0.985, compared exactly as a float.
    EXPECT_EQ (ladder.feedbackGain, (float) (21.75 * 0.985));
}

TEST (Ladder, SoftClipShape)
{
    // The output saturates at exactly ±1 from |x| = 3 upward. The loop checks odd symmetry bit for
    // bit in steps of 0.01.
    EXPECT_EQ (softClip (3.0f), 1.0f);
    EXPECT_EQ (softClip (-3.0f), -1.0f);
    EXPECT_EQ (softClip (100.0f), 1.0f);
    EXPECT_EQ (softClip (0.0f), 0.0f);
    for (float x = 0.0f; x < 3.0f; x += 0.01f)
        ASSERT_EQ (softClip (-x), -softClip (x));
}
