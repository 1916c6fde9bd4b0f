#pragma once

#include "LookAndFeel.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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
    juce::AudioProcessorValueTreeState::SliderAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// The editing column of one pattern step: note, octave, gate, accent and slide.
class StepColumn : public juce::Component
{
public:
    StepColumn (juce::AudioProcessorValueTreeState& state, int stepIndex);
    ~StepColumn() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    int stepIndex;

public:
    // Written only by the editor's refresh timer.
    bool isCurrent = false;
    bool isActive = true;

private:
    void updateGateText();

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

// The fixed 1180 x 660 hardware panel.
class MorvekEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit MorvekEditor (MorvekProcessor&);
    ~MorvekEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Marks the sounding step and the steps inside the pattern; public so it can be driven directly.
    void timerCallback() override;

private:
    void randomisePattern();
    void clearPattern();
    void writeStep (int step, const char* suffix, float normalisedValue);

    MorvekProcessor& processorRef;
    // Declared before every component so that it outlives them all.
    grevlinui::LookAndFeel lookAndFeel;
    std::unique_ptr<juce::Drawable> logo;

    juce::OwnedArray<Knob> knobs;
    juce::OwnedArray<StepColumn> stepColumns;

    juce::ComboBox waveBox;
    juce::ComboBox modeBox;
    juce::TextButton runButton{"RUN"};
    juce::TextButton randomButton{"RANDOM"};
    juce::TextButton clearButton{"CLEAR"};
    juce::Slider tempoSlider;
    juce::Slider transposeSlider;
    juce::Slider lengthSlider;
    juce::Label tempoLabel, transposeLabel, lengthLabel, waveLabel, modeLabel;

    // Declared after every widget so that they are destroyed before the widgets they bind.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> waveAttachment, modeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> runAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> tempoAttachment, transposeAttachment, lengthAttachment;

    juce::Rectangle<int> soundPanel;
    juce::Rectangle<int> patternPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvekEditor)
};
