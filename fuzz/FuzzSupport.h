#pragma once

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// libFuzzer's entry points, which each target defines.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace morvekfuzz
{
// An abort is what libFuzzer records as a finding, together with the input that caused it.
[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "\n*** invariant broken: %s\n", what);
    std::fflush (stderr);
    std::abort();
}

inline void check (bool condition, const char* what)
{
    if (!condition)
        fail (what);
}

// The parameter store starts a timer, which needs a message manager on this thread. Kept for the
// whole process and never destroyed: tearing JUCE down during static destruction is its own hazard.
inline void initialiseJuce()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
}

inline std::vector<float> normalisedValues (MorvekProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// Compares bit patterns, so that a NaN appearing where a NaN was not counts as a change.
inline bool sameValues (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// Far above any level the output stage can reach from a sane state, far below a blown-up filter.
constexpr float outputBound = 64.0f;

inline void checkOutput (const juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const float* samples = buffer.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
            check (std::isfinite (samples[i]) && std::abs (samples[i]) < outputBound,
                   "output sample is not finite or exceeds the bound");

        if (channel > 0)
            check (std::memcmp (samples, buffer.getReadPointer (0), (size_t) numSamples * sizeof (float)) == 0,
                   "output channels differ");
    }
}

inline void checkPlayingStep (const MorvekProcessor& p)
{
    const int step = p.playingStep.load();
    check (step >= -1 && step < MorvekProcessor::numSteps, "playingStep is outside the pattern");
}

// A play head that returns whatever position the fuzzer made up.
struct FuzzPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }
};
} // namespace morvekfuzz
