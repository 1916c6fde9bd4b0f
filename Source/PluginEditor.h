#pragma once

#include "panel/Knob.h"
#include "panel/LookAndFeel.h"
#include "PluginProcessor.h"
#include "panel/StepColumn.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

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
    // A child of the editor rather than a desktop window of its own, which a plug-in must not open;
    // it takes the panel's look and is destroyed before it, after every widget it may point at.
    juce::TooltipWindow tooltipWindow{this};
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
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> tempoAttachment, transposeAttachment,
        lengthAttachment;

    juce::Rectangle<int> soundPanel;
    juce::Rectangle<int> patternPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvekEditor)
};
