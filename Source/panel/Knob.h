/*
 * Declares Knob, a component pairing one rotary slider and its caption with a parameter.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// One labelled rotary control bound to a sound parameter.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& caption);
    ~Knob() override;

    void resized() override;

private:
    juce::Slider slider;
    juce::Label label;
    // Declared after slider, so it is built once the slider exists and is destroyed before it.
    juce::AudioProcessorValueTreeState::SliderAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
