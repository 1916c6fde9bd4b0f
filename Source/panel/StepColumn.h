#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The editing column of one pattern step: note, octave, gate, accent and slide.
class StepColumn : public juce::Component
{
public:
    StepColumn (juce::AudioProcessorValueTreeState& state, int stepIndex);
    ~StepColumn() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // A current step lights its lamp; a step outside the pattern is veiled. Repaints only on a change,
    // so the editor's refresh timer can call it on every tick.
    void setHighlight (bool isCurrentStep, bool isInPattern);
    bool isCurrent() const noexcept { return current; }
    bool isActive() const noexcept { return active; }

private:
    void updateGateText();

    int stepIndex;
    bool current = false;
    bool active = true;

    juce::ComboBox noteBox;
    juce::ComboBox octaveBox;
    juce::TextButton gateButton{"ON"};
    juce::TextButton accentButton{"ACC"};
    juce::TextButton slideButton{"SLD"};

    // Declared after the widgets so that they are destroyed first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> noteAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> octaveAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> gateAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> accentAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> slideAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepColumn)
};
