/*
 * These tests check the output stage: decimator tap design, linearity at zero drive, exact silence
 * at any drive both alone and inside the full processor, and removal of a constant level. Each
 * test first calls prepare. Then, for each 48 kHz output sample, it calls updateControls, four
 * pushOversampled calls at the 192 kHz rate, decimate, and finally removeDcAndScale on the
 * decimated value.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <random>

using namespace morvektest;

TEST (OutputStage, DecimatorTapsAreUnitGainAndSymmetric)
{
    float taps[OutputStage::numTaps];
    OutputStage::designTaps (taps);
    double sum = 0.0;
    for (float t : taps)
        sum += t;
    EXPECT_NEAR (sum, 1.0, 1.0e-6);
    // The checks index up to tap 128 and expect mirror symmetry about tap 64.
    for (int n = 0; n < 64; ++n)
        EXPECT_FLOAT_EQ (taps[n], taps[128 - n]) << n;
    // The centre tap must exceed its neighbour, so the response peaks in the middle.
    EXPECT_GT (taps[64], taps[63]);
}

TEST (OutputStage, DriveZeroIsLinear)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> signal (-1.0f, 1.0f);
    OutputStage single, doubled;
    single.prepare (48000.0);
    doubled.prepare (48000.0);
    for (int i = 0; i < 5000; ++i)
    {
        const auto c1 = single.updateControls (0.0f, 0.3f, 192000.0f);
        const auto c2 = doubled.updateControls (0.0f, 0.3f, 192000.0f);
        for (int k = 0; k < 4; ++k)
        {
            const float x = signal (random);
            single.pushOversampled (x, 1.0f, c1);
            doubled.pushOversampled (2.0f * x, 1.0f, c2);
        }
        const float a = single.removeDcAndScale (single.decimate(), 1.0f);
        const float b = doubled.removeDcAndScale (doubled.decimate(), 1.0f);
        // Doubling is exact in floating point, so a stage built only from scaling and sums must
        // give exactly twice the output, with identical rounding.
        ASSERT_EQ (b, 2.0f * a) << i;
    }
}

TEST (OutputStage, HighDriveIsNotLinearButSilenceStaysSilent)
{
    OutputStage stage;
    stage.prepare (48000.0);
    for (int i = 0; i < 2000; ++i)
    {
        const auto c = stage.updateControls (1.0f, 1.0f, 192000.0f);
        for (int k = 0; k < 4; ++k)
            stage.pushOversampled (0.0f, 3.0f, c);
        // At full drive with a pushOversampled argument of 3, zero input must still give exactly
        // zero, not a small offset.
        ASSERT_EQ (stage.removeDcAndScale (stage.decimate(), 2.0f), 0.0f);
    }
    const auto c = stage.updateControls (1.0f, 1.0f, 192000.0f);
    // At these settings the controls come out as mix 1 and norm 0.5.
    EXPECT_EQ (c.mix, 1.0f);
    EXPECT_NEAR (c.norm, 0.5f, 1.0e-6f);
}

TEST (OutputStage, ProcessorIsExactlySilentWithoutNotesAtAnyDrive)
{
    for (float drive : {0.0f, 0.2f, 0.5f, 1.0f})
    {
        // Mode 1 is the one the MIDI tests use. With no notes sent and volume at 6, every sample
        // of one second must be exactly zero.
        auto p = makeProcessor (48000.0);
        setParam (*p, "mode", 1.0f);
        setParam (*p, "drive", drive);
        setParam (*p, "volume", 6.0f);
        for (float s : render (*p, 48000))
            ASSERT_EQ (s, 0.0f) << drive;
    }
}

TEST (OutputStage, ConstantLevelPassesTheDecimatorThenTheDcBlockerRemovesIt)
{
    OutputStage stage;
    stage.prepare (48000.0);
    // out starts at 1, so the near-zero check cannot pass by accident from the initial value.
    float acc = 0.0f, out = 1.0f;
    for (int i = 0; i < 48000; ++i)
    {
        const auto c = stage.updateControls (0.0f, 0.5f, 192000.0f);
        for (int k = 0; k < 4; ++k)
            stage.pushOversampled (0.25f, 1.0f, c);
        acc = stage.decimate();
        out = stage.removeDcAndScale (acc, 1.0f);
    }
    // With taps summing to 1, the decimator passes the 0.25 constant unchanged, and over one
    // second the DC blocker pulls its output close to zero.
    EXPECT_NEAR (acc, 0.25f, 1.0e-6f);
    EXPECT_NEAR (out, 0.0f, 1.0e-5f);
}
