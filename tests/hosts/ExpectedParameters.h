/*
 * Builds the host-visible parameters, in the order a host lists them, each with its range and
 * plain default, and finds a parameter's place by ID. The list has sixteen global parameters, then
 * five per pattern step for steps 0 to 15, making 96. Each call builds a fresh list, so
 * indexOfParameter rebuilds and scans it every time and gives -1 for an unknown ID.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace morvekhosts
{
// The 96 host-visible parameters as the product defines them, written out here independently of
// the plug-in's code so that a host's view of the built plug-in can be checked against them.
struct ExpectedParameter
{
    juce::String id;
    juce::String name;
    juce::NormalisableRange<float> range;
    float defaultValue; // plain: the choice index, 0 or 1, the integer, or the value in its unit

    // With a skewed range this is not a straight proportion: slide's 60 in 10 to 300 with skew 0.5
    // gives ((60 - 10) / 290)^0.5, about 0.415.
    float normalisedDefault() const { return range.convertTo0to1 (defaultValue); }
};

inline std::vector<ExpectedParameter> expectedParameters()
{
    const juce::NormalisableRange<float> unit (0.0f, 1.0f);
    const juce::NormalisableRange<float> toggle (0.0f, 1.0f, 1.0f);
    // Choice indices run from 0 to count - 1 in whole steps, so choices (13) holds 0 to 12.
    auto choices = [] (int count) { return juce::NormalisableRange<float> (0.0f, (float) (count - 1), 1.0f); };

    std::vector<ExpectedParameter> list{
        {"wave", "Waveform", choices (2), 0.0f},
        {"tune", "Tune", {-12.0f, 12.0f, 0.01f, 1.0f}, 0.0f},
        {"cutoff", "Cutoff", unit, 0.3f},
        {"reso", "Resonance", unit, 0.75f},
        {"envmod", "Env Mod", unit, 0.55f},
        {"decay", "Decay", unit, 0.35f},
        {"accent", "Accent", unit, 0.7f},
        {"slide", "Slide Time", {10.0f, 300.0f, 0.1f, 0.5f}, 60.0f},
        {"drive", "Drive", unit, 0.2f},
        {"tone", "Drive Tone", unit, 0.65f},
        {"volume", "Volume", {-36.0f, 6.0f, 0.1f, 1.0f}, -6.0f},
        {"mode", "Mode", choices (2), 0.0f},
        {"run", "Run (internal clock)", toggle, 0.0f},
        {"tempo", "Internal Tempo", {60.0f, 200.0f, 0.1f, 1.0f}, 128.0f},
        {"transpose", "Transpose", {-12.0f, 12.0f, 1.0f}, 0.0f},
        {"length", "Pattern Length", {1.0f, 16.0f, 1.0f}, 16.0f},
    };

    // The default pattern, step by step.
    const int notes[16] = {0, 0, 12, 0, 3, 0, 0, 0, 7, 0, 10, 12, 0, 5, 3, 0};
    // Octave values are indices into choices (3), so 0, 1 or 2.
    const int octaves[16] = {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    const bool gates[16] = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const bool accents[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1};
    const bool slides[16] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0};

    // Steps append in order after the globals, so step i's note sits at index 16 + 5 * i.
    for (int i = 0; i < 16; ++i)
    {
        // IDs count steps from 0, while names count them from 1: index 0 gives "s0_note" and "Step
        // 1 Note".
        const auto id = [i] (const char* suffix) { return "s" + juce::String (i) + "_" + suffix; };
        const auto name = [i] (const char* kind) { return "Step " + juce::String (i + 1) + " " + kind; };
        list.push_back ({id ("note"), name ("Note"), choices (13), (float) notes[i]});
        list.push_back ({id ("oct"), name ("Octave"), choices (3), (float) octaves[i]});
        list.push_back ({id ("gate"), name ("Gate"), toggle, gates[i] ? 1.0f : 0.0f});
        list.push_back ({id ("acc"), name ("Accent"), toggle, accents[i] ? 1.0f : 0.0f});
        list.push_back ({id ("sld"), name ("Slide"), toggle, slides[i] ? 1.0f : 0.0f});
    }
    return list;
}

inline int indexOfParameter (const juce::String& id)
{
    const auto list = expectedParameters();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return (int) i;
    return -1;
}
} // namespace morvekhosts
