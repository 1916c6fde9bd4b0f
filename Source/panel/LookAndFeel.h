#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace grevlinui
{
// The panel's palette. Every painting routine of the editor draws in these.
const juce::Colour bg{0xFF151719};
const juce::Colour panel{0xFF202427};
const juce::Colour panelHi{0xFF30373B};
const juce::Colour text{0xFFDCE5E8};
const juce::Colour dim{0xFF91AAB9};
const juce::Colour acid{0xFF9DB7C8};
const juce::Colour accentCol{0xFFFF4938};
const juce::Colour slideCol{0xFFB5CBD5};

// The one place that knows how a font is made, so a JUCE upgrade changes a single line.
inline juce::Font panelFont (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

// How wide a line of text in a panel font is drawn, measured the way this JUCE lays text out.
inline float panelTextWidth (const juce::Font& font, const juce::String& line)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, line);
#else
    return font.getStringWidthFloat (line);
#endif
}

// Redraws text buttons, combo boxes and rotary knobs as hardware: bevelled buttons with a lamp,
// flat boxes without an arrow, knurled knobs with a printed scale.
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel();
    ~LookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};
} // namespace grevlinui
