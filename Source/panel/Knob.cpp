/*
 * Builds one rotary slider tied to a parameter through a slider attachment, with an uppercase
 * caption above it. resized gives the caption an 18-pixel strip and the slider the rest.
 */
#include "panel/Knob.h"

#include "panel/LookAndFeel.h"

Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& caption)
    : attachment (state, paramId, slider)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 16);
    // The start and end angles are symmetric about twelve o'clock.
    slider.setRotaryParameters (-2.3561945f, 2.3561945f, true);

    auto* parameter = state.getParameter (paramId);
    // The default is stored in 0..1 form, so it is converted into the slider's range; paramId must
    // name an existing parameter.
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));

    if (paramId == "slide")
        slider.setTextValueSuffix (" ms");
    else if (paramId == "volume")
        slider.setTextValueSuffix (" dB");

    addAndMakeVisible (slider);

    label.setText (caption.toUpperCase(), juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (grevlinui::panelFont (12.0f, juce::Font::bold));
    addAndMakeVisible (label);
}

Knob::~Knob() = default;

void Knob::resized()
{
    auto area = getLocalBounds();
    label.setBounds (area.removeFromTop (18));
    slider.setBounds (area);
}
