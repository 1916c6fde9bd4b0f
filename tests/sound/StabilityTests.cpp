#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace morvektest;

namespace
{
struct Extremes
{
    const char* name;
    std::vector<std::pair<const char*, float>> values;
};

const Extremes extremes[] = {
    {"all minimum",
     {{"wave", 0},
      {"tune", -12},
      {"cutoff", 0},
      {"reso", 0},
      {"envmod", 0},
      {"decay", 0},
      {"accent", 0},
      {"slide", 10},
      {"drive", 0},
      {"tone", 0},
      {"volume", -35.9f},
      {"tempo", 60},
      {"transpose", -12},
      {"length", 1}}},
    {"all maximum",
     {{"wave", 1},
      {"tune", 12},
      {"cutoff", 1},
      {"reso", 1},
      {"envmod", 1},
      {"decay", 1},
      {"accent", 1},
      {"slide", 300},
      {"drive", 1},
      {"tone", 1},
      {"volume", 6},
      {"tempo", 200},
      {"transpose", 12},
      {"length", 16}}},
    {"screaming saw",
     {{"wave", 0},
      {"tune", 12},
      {"cutoff", 0},
      {"reso", 1},
      {"envmod", 1},
      {"decay", 0},
      {"accent", 1},
      {"slide", 10},
      {"drive", 1},
      {"tone", 0},
      {"volume", 6},
      {"tempo", 200},
      {"transpose", 12}}},
};

void accentEverything (MorvekProcessor& p)
{
    for (int i = 0; i < 16; ++i)
    {
        setParam (p, ParameterId::step (i, "acc"), 1.0f);
        setParam (p, ParameterId::step (i, "oct"), 2.0f);
        setParam (p, ParameterId::step (i, "note"), 12.0f);
        setParam (p, ParameterId::step (i, "sld"), (float) (i % 2));
    }
}
} // namespace

// Every knob at its ends, every supported rate, tiny and huge blocks: the output stays finite and
// bounded, with full resonance and full drive held for many seconds.
TEST (Stability, ExtremeSettingsStayFiniteAndBounded)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const auto& setting : extremes)
            for (int blockSize : {1, 37, 4096})
            {
                auto p = makeProcessor (rate, blockSize);
                for (auto [id, value] : setting.values)
                    setParam (*p, id, value);
                setParam (*p, "run", 1.0f);
                accentEverything (*p);

                const double seconds = blockSize == 4096 ? 12.0 : 2.0;
                const auto out = render (*p, (int) (seconds * rate), blockSize);
                float peak = 0.0f;
                for (float s : out)
                {
                    ASSERT_TRUE (std::isfinite (s)) << setting.name << " at " << rate << " in blocks of " << blockSize;
                    peak = std::max (peak, std::abs (s));
                }
                EXPECT_LT (peak, 16.0f) << setting.name << " at " << rate;
                EXPECT_GT (peak, 0.0f) << setting.name << " at " << rate;
            }
}

// The engine is sample-accurate: how a host slices the stream does not change a single sample.
// (The internal clock sums its block lengths in double, so a sixteenth that falls exactly on a
// sample may start one sample apart; MIDI timing has no such sum.)
TEST (Stability, BlockSizeDoesNotChangeTheSound)
{
    const int total = 48000;
    const std::pair<int, int> notes[] = {{0, 36}, {9000, 43}, {20011, 48}, {31000, 39}};
    std::vector<float> reference;
    for (int blockSize : {4096, 1, 37, 512})
    {
        auto p = makeProcessor (48000.0, blockSize);
        setParam (*p, "mode", 1.0f);
        setParam (*p, "cutoff", 0.5f);
        juce::AudioBuffer<float> buffer (1, blockSize);
        std::vector<float> out;
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            juce::MidiBuffer midi;
            for (auto [at, note] : notes)
                if (at >= start && at < start + n)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (note == 48 ? 120 : 90)),
                                   at - start);
            buffer.setSize (1, n, false, false, true);
            p->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }
        if (reference.empty())
        {
            reference = out;
            continue;
        }
        const auto firstDifference = std::mismatch (out.begin(), out.end(), reference.begin()).first - out.begin();
        EXPECT_EQ (firstDifference, (long) out.size()) << "block size " << blockSize;
    }
}

// A host can hand any parameter a NaN (JUCE's parameter classes store it as it comes). The engine
// must neither convert it to an integer nor let it into the filter, where it would stay after the
// host sends a number again.
TEST (Stability, ParameterSetToNaNByTheHostIsIgnored)
{
    auto expectClean = [] (const std::vector<float>& out, const juce::String& where)
    {
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE (std::isfinite (out[i]) && std::abs (out[i]) < 64.0f) << where << " sample " << i;
    };

    const MorvekProcessor layout;
    for (auto* parameter : layout.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter&> (*parameter).getParameterID();
        auto p = makeProcessor (48000.0, 512);
        setParam (*p, "run", 1.0f);
        setParam (*p, "tempo", 200.0f);
        render (*p, 2048);

        auto* target = p->apvts.getParameter (id);
        target->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        expectClean (render (*p, 8192), id + " while NaN");

        target->setValueNotifyingHost (target->getDefaultValue());
        expectClean (render (*p, 4096), id + " after a number again");
    }
}
