#pragma once

#include <juce_core/juce_core.h>

// A factory pattern's name as presets show it: "rubber-squelch" -> "Rubber Squelch".
inline juce::String labelOf (const juce::String& name)
{
    juce::StringArray words;
    words.addTokens (name, "-", "");
    for (auto& word : words)
        word = word.substring (0, 1).toUpperCase() + word.substring (1);
    return words.joinIntoString (" ");
}
