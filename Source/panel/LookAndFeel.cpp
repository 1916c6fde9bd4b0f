/*
 * Implements the panel's look-and-feel. The constructor puts the palette onto JUCE's widget colour
 * ids, and the overrides repaint buttons, combo boxes and rotary sliders in place of
 * LookAndFeel_V4's drawing. drawButtonBackground and drawButtonText share one rule: a toggled-on
 * button shows a lamp at its top and moves its text down below it. Combo boxes draw no arrow, so
 * positionComboBoxText gives the label the whole box.
 */
#include "panel/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace grevlinui
{
LookAndFeel::LookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, panelHi);
    setColour (juce::ComboBox::textColourId, text);
    // A zero-alpha outline hides the combo box's outline.
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::arrowColourId, dim);
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, acid.withAlpha ((juce::uint8) 0x40));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFFFFFFFF));
    setColour (juce::Label::textColourId, dim);
    setColour (juce::Slider::textBoxTextColourId, text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonColourId, panelHi);
    setColour (juce::TextButton::buttonOnColourId, acid);
    setColour (juce::TextButton::textColourOffId, text);
    // drawButtonText below always uses the off colour, so this on-text colour is not read there.
    setColour (juce::TextButton::textColourOnId, bg);
}

LookAndFeel::~LookAndFeel() = default;

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The body is the panel's own hardware, so the button's background colour is not used.
    const auto r = button.getLocalBounds().toFloat().reduced (1.5f);

    // Pressed and resting buttons each have their own base colour; hovering brightens either one.
    auto base = shouldDrawButtonAsDown ? juce::Colour (0xFF16191B) : juce::Colour (0xFF303638);
    if (shouldDrawButtonAsHighlighted)
        base = base.brighter (0.12f);

    g.setColour (juce::Colours::black);
    // A black rim one pixel wider than the body outlines it.
    g.fillRoundedRectangle (r.expanded (1.0f), 2.0f);

    // The vertical gradient runs from a brighter form of the base at the top to a darker form at
    // the bottom.
    g.setGradientFill (juce::ColourGradient (base.brighter (0.12f), r.getX(), r.getY(), base.darker (0.2f), r.getX(),
                                             r.getBottom(), false));
    g.fillRoundedRectangle (r, 2.0f);

    g.setColour (dim.withAlpha (0.35f));
    g.drawRoundedRectangle (r, 2.0f, 1.0f);

    if (button.getToggleState())
    {
        // The lamp reads the button's own on colour, so colours set per button (as StepColumn
        // does) show here.
        const auto on = button.findColour (juce::TextButton::buttonOnColourId);
        const auto cx = r.getCentreX();
        g.setColour (on.withAlpha (0.18f));
        g.fillEllipse (cx - 7.0f, 3.5f, 14.0f, 8.0f);
        g.setColour (on);
        g.fillEllipse (cx - 2.5f, 4.5f, 5.0f, 5.0f);
    }
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (panelFont (11.5f, juce::Font::bold));
    // Toggled-on buttons keep the off colour: the lamp, not the text, shows the state.
    g.setColour (
        button.findColour (juce::TextButton::textColourOffId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.4f));

    auto area = button.getLocalBounds();
    if (button.getToggleState())
        area = {0, 6, button.getWidth(), std::max (0, button.getHeight() - 6)}; // room for the lamp

    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1);
}

void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // A disabled box is drawn at 40% alpha.
    g.setColour (
        box.findColour (juce::ComboBox::backgroundColourId).withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.4f));
    const auto r = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (1.0f);
    g.fillRoundedRectangle (r, 2.0f);

    g.setColour (dim.withAlpha (0.4f));
    g.drawRoundedRectangle (r, 2.0f, 1.0f);
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return panelFont (13.0f, juce::Font::bold);
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // No arrow is drawn, so the text may use the whole box.
    label.setBounds (0, 0, box.getWidth(), box.getHeight());
    label.setJustificationType (juce::Justification::centred);
    label.setFont (getComboBoxFont (box));
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto b = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (4.0f);
    // The radius comes from the shorter side, so the whole knob fits in a non-square area.
    const auto radius = std::min (b.getWidth(), b.getHeight()) / 2.0f;
    const auto c = b.getCentre();
    const auto range = rotaryEndAngle - rotaryStartAngle;

    // Angles run clockwise from twelve o'clock, as JUCE passes them.
    const auto pointAt = [c] (float r, float angle)
    { return juce::Point<float> (c.x + r * std::sin (angle), c.y - r * std::cos (angle)); };

    // i runs 0..20, so 21 ticks include both end angles; every fifth (0, 5, 10, 15, 20) is longer
    // and brighter.
    for (int i = 0; i <= 20; ++i)
    {
        const auto angle = (float) i * range / 20.0f + rotaryStartAngle;
        const bool major = i % 5 == 0;
        const auto length = major ? 7.0f : 4.0f;
        g.setColour (dim.withAlpha (major ? 0.95f : 0.5f));
        g.drawLine ({pointAt (radius - length, angle), pointAt (radius, angle)}, 1.0f);
    }

    // The body sits 10 pixels inside the radius, clear of the longest ticks, which are 7 pixels.
    const auto body = radius - 10.0f;
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    // The shadow is drawn first and slightly offset, so the body painted over it leaves a dark
    // edge.
    g.fillEllipse (c.x - body - 2.0f, c.y - body + 1.0f, 2.0f * body + 4.0f, 2.0f * body + 4.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF454A4C), c.x, c.y - body, juce::Colour (0xFF101213), c.x,
                                             c.y + body, false));
    g.fillEllipse (c.x - body, c.y - body, 2.0f * body, 2.0f * body);

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    // Dark strokes reach 3 pixels inward from the body's rim as knurling.
    for (int j = 0; j < 40; ++j)
    {
        const auto angle = (float) j * 6.2831855f / 40.0f;
        const auto s = std::sin (angle), co = std::cos (angle);
        g.drawLine (c.x + (body - 3.0f) * s, c.y + (body - 3.0f) * co, c.x + body * s, c.y + body * co, 1.4f);
    }

    const auto cap = body - 5.0f;
    const auto capArea = juce::Rectangle<float> (c.x - cap, c.y - cap, 2.0f * cap, 2.0f * cap);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF414648), c.x, c.y - cap, juce::Colour (0xFF272A2C), c.x,
                                             c.y + cap, false));
    g.fillEllipse (capArea);
    g.setColour (juce::Colours::black);
    g.drawEllipse (capArea, 1.8f);

    juce::Path pointer;
    // The pointer is built pointing up from the origin, then rotated by the slider's angle and
    // moved to the centre; sliderPos 0.5 gives the angle midway between start and end, which for
    // the knob's symmetric angles is 0, straight up.
    pointer.addRoundedRectangle (-1.6f, 1.0f - cap, 3.2f, 0.35f * cap, 0.6f);
    // The pointer takes the accent colour only while the slider is enabled.
    g.setColour (slider.isEnabled() ? accentCol : dim);
    g.fillPath (pointer, juce::AffineTransform::rotation (rotaryStartAngle + sliderPos * range).translated (c));
}
} // namespace grevlinui
