/*
 * These tests check Voice both through the full processor and directly. They cover measured saw
 * pitch, accent charge, glide timing and arrival, accent forcing the short filter decay, the
 * attack, decay and release envelope stages, and oscillator bounds. The direct tests call
 * updateControls once per sample and then read fields such as pitch, filterEnv and ampEnv. The
 * processor test measures frequency from interpolated upward zero crossings of a held note.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace morvektest;

namespace
{
// Frequency from the mean spacing of upward zero crossings, interpolated between samples.
double measureFrequency (const std::vector<float>& x, double rate, size_t skip)
{
    // The first crossing only sets the origin, and each later crossing adds one period. The
    // frequency is rate × periods / span, or 0 when there are fewer than two crossings.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = skip + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation finds the crossing point. For example, x[i−1] = −0.2 and x[i] =
            // 0.6 put the crossing at i−1+0.25.
            const double t = (double) (i - 1) + (double) x[i - 1] / ((double) x[i - 1] - (double) x[i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    return crossings > 0 ? rate * crossings / (last - first) : 0.0;
}

std::vector<float> renderHeldNote (double rate, int note, int seconds)
{
    // Resonance, envmod and drive are zero, and the note-on is sent only in the first block
    // because the MIDI buffer is cleared afterwards. The output grows in 512-sample blocks, so 2 s
    // at 44100 Hz becomes 173 blocks, or 88576 samples.
    auto p = makeProcessor (rate);
    setParam (*p, "mode", 1.0f);
    setParam (*p, "cutoff", 0.6f);
    setParam (*p, "reso", 0.0f);
    setParam (*p, "envmod", 0.0f);
    setParam (*p, "drive", 0.0f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 64), 0);
    juce::AudioBuffer<float> buffer (1, 512);
    std::vector<float> out;
    for (int done = 0; done < (int) rate * seconds; done += 512)
    {
        p->processBlock (buffer, midi);
        midi.clear();
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    return out;
}
} // namespace

TEST (Voice, SawAtNote69IsConcertA)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        const auto out = renderHeldNote (rate, 69, 2);
        // The first quarter second is skipped before measuring, and the tolerance is 0.01 Hz.
        EXPECT_NEAR (measureFrequency (out, rate, (size_t) rate / 4), 440.0, 0.01) << rate;
    }
}

TEST (Voice, AccentChargeBuildsUpBeforeDecay)
{
    Voice v;
    v.startNote (40.0f, true);
    // Both values fit a charge that moves 65% of the remaining way to 1 on each accented note:
    // 0.65, then 0.65 + 0.65 × 0.35 = 0.8775.
    EXPECT_FLOAT_EQ (v.accentCharge, 0.65f);
    v.startNote (40.0f, true);
    EXPECT_FLOAT_EQ (v.accentCharge, 0.8775f);
    v.startNote (40.0f, false);
    EXPECT_FLOAT_EQ (v.accentCharge, 0.8775f) << "unaccented notes do not charge";
}

TEST (Voice, GlideCoversOneMinusOneOverEAfterTheSlideTime)
{
    const float fs = 44100.0f;
    Voice v;
    v.startNote (36.0f, false);
    v.glideTo (48.0f, false);
    EXPECT_EQ (v.pitch, 36.0f) << "glideTo does not jump";
    // This runs 60 ms of per-sample updates with a slide of 60, which should cover 1 − 1/e ≈ 63.2%
    // of the 12 semitones, putting the pitch near 43.59.
    for (int i = 0; i < (int) (0.060 * fs); ++i)
        v.updateControls (fs, 60.0f, 0.5f, 0.5f, 0.5f);
    EXPECT_NEAR ((v.pitch - 36.0f) / 12.0f, 1.0 - std::exp (-1.0), 1.0e-3);
}

TEST (Voice, LongGlidesArriveAtTheirTargetAtEveryRate)
{
    for (float fs : {44100.0f, 96000.0f, 192000.0f})
    {
        Voice v;
        v.startNote (60.0f, false);
        v.glideTo (36.0f, false);
        // Three seconds is ten slide times. An exponential approach would still be about 0.001
        // semitones short, so exact equality requires the glide to snap onto its target.
        for (int i = 0; i < (int) (3.0f * fs); ++i)
            v.updateControls (fs, 300.0f, 0.5f, 0.5f, 0.5f);
        EXPECT_EQ (v.pitch, 36.0f) << fs;
    }
}

TEST (Voice, AccentForcesTheShortFilterDecay)
{
    const float fs = 48000.0f;
    const int twoTenths = (int) (0.2f * fs);

    Voice accented;
    accented.startNote (40.0f, true);
    Voice plain;
    plain.startNote (40.0f, false);
    for (int i = 0; i < twoTenths; ++i)
    {
        accented.updateControls (fs, 60.0f, 1.0f, 0.0f, 0.0f);
        plain.updateControls (fs, 60.0f, 1.0f, 0.0f, 0.0f);
    }
    // e^−6.9 is about 0.001, reached after 9600 samples whatever the decay knob.
    EXPECT_NEAR (accented.filterEnv, std::exp (-6.9f), 1.0e-4f) << "0.2 s whatever the decay knob";
    EXPECT_GT (plain.filterEnv, 0.5f) << "decay 1 lasts 2.5 s";

    // A legato change of the accent flag switches the running envelope's decay at once.
    plain.glideTo (40.0f, true);
    const float before = plain.filterEnv;
    plain.updateControls (fs, 60.0f, 1.0f, 0.0f, 0.0f);
    // One sample later the envelope has already been scaled by the short decay's per-sample
    // factor, exp(−6.9 / 9600).
    EXPECT_FLOAT_EQ (plain.filterEnv, before * std::exp (-6.9f / (0.2f * fs)));
}

TEST (Voice, EnvelopeStages)
{
    const float fs = 48000.0f;
    Voice v;
    v.startNote (40.0f, false);
    int attackSamples = 0;
    // The 10000 cap stops the loop if attacking never clears. The expected count is 0.0015 × 48000
    // × ln 100 ≈ 331.6 samples.
    while (v.attacking && attackSamples < 10000)
    {
        v.updateControls (fs, 60.0f, 0.5f, 0.0f, 0.0f);
        ++attackSamples;
    }
    // 1.5 ms time constant: above 0.99 after about 4.6 time constants.
    EXPECT_NEAR (attackSamples, 0.0015 * fs * std::log (100.0), 2.0);

    const float held = v.ampEnv;
    v.updateControls (fs, 60.0f, 0.5f, 0.0f, 0.0f);
    // After the attack, ampEnv falls by exp(−1 / (3 × fs)) per sample, which is a 3 s time
    // constant.
    EXPECT_FLOAT_EQ (v.ampEnv, held * std::exp (-1.0f / (3.0f * fs)));

    v.releaseGate();
    // After release, 288 samples (6 ms) must bring ampEnv to about 1/e of its held value.
    for (int i = 0; i < (int) (0.006f * fs); ++i)
        v.updateControls (fs, 60.0f, 0.5f, 0.0f, 0.0f);
    EXPECT_NEAR (v.ampEnv / held, std::exp (-1.0), 1.0e-3);
}

TEST (Voice, PolyBlepOscillatorStaysWithinBoundsAndAveragesToZero)
{
    for (int wave : {0, 1})
    {
        Voice v;
        v.pitch = 60.0f;
        // For note 60, the increment is about 261.6 / 192000 cycles per sample, so 50 periods take
        // roughly 36700 samples.
        const double increment = v.phaseIncrement (0.0f, 192000.0);
        double sum = 0.0;
        const int periods = 50;
        const int n = (int) std::round (periods / increment);
        for (int i = 0; i < n; ++i)
        {
            const float s = v.renderOscillator (wave, increment);
            ASSERT_LE (std::abs (s), 0.5f + 1.0e-6f);
            sum += s;
        }
        // Both waves must stay within ±0.5 and average to within 0.002 of zero over whole periods.
        EXPECT_NEAR (sum / n, 0.0, 2.0e-3) << wave;
    }
}
