/*
 * Converts between text and parameter values for the command-line tools. parseParameterValue tries
 * a plain number first, then the forms the parameter's type allows, and describeValue and
 * describeAcceptedValues write matching text. The taken-differently functions compare a requested
 * value with what the parameter holds once brought into range and onto its steps. applySetting
 * chains parsing, setting and warning for one --set, and parameterListing lists every ranged
 * parameter of a freshly built processor.
 */
#include "ParameterVocabulary.h"

#include "CommandLine.h"
#include "ToolMessages.h"

#include <cmath>

namespace morvektool
{
namespace
{
// Float parameters store single-precision values: a difference below this share of the range
// (or of the value) is rounding, not a value taken differently.
constexpr double relativeRoundingTolerance = 1.0e-6;

juce::String formatValue (double value)
{
    // %g keeps short values short, e.g. 0.62 stays "0.62" and 140 stays "140".
    return juce::String::formatted ("%g", value);
}

bool isSwitch (const juce::RangedAudioParameter& parameter)
{
    return dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr;
}

// The panel shows these knobs in percent; their text function says so.
bool showsPercent (const juce::RangedAudioParameter& parameter)
{
    // Only the text of the default value is checked, so a parameter counts as percent when that
    // text ends in '%'.
    return parameter.getText (parameter.getDefaultValue(), 0).endsWithChar ('%');
}
} // namespace

// The value in the parameter's units, and the choice name where there is one: "1 (Square)".
juce::String describeValue (const juce::RangedAudioParameter& parameter, double value)
{
    auto text = formatValue (value);
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        // A choice value is rounded to its index, e.g. 0.6 names choice 1; an index outside the
        // list gets no name.
        const int index = (int) std::lround (value);
        if (index >= 0 && index < choice->choices.size())
            text << " (" << choice->choices[index] << ")";
    }
    else if (showsPercent (parameter))
    {
        // The value goes to the 0 to 1 scale so the parameter's own text function can format it,
        // e.g. 0.62 shows as its percent text.
        text << " (" << parameter.getText (parameter.convertTo0to1 ((float) value), 0) << ")";
    }
    return text;
}

std::optional<double> parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto trimmed = text.trim();
    // A number always wins, so "1" on a choice parameter means index 1 rather than a choice named
    // "1".
    if (const auto number = parseNumber (trimmed))
        return number;

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (trimmed))
                return (double) i;
        // A choice parameter accepts only numbers and its names; the later forms are not tried for
        // it.
        return {};
    }

    if (isSwitch (parameter))
    {
        if (trimmed.equalsIgnoreCase ("on") || trimmed.equalsIgnoreCase ("true"))
            return 1.0;
        if (trimmed.equalsIgnoreCase ("off") || trimmed.equalsIgnoreCase ("false"))
            return 0.0;
        return {};
    }

    // A percentage is divided by 100 into the parameter's units, e.g. "62%" gives 0.62; a '%' on a
    // parameter not shown in percent falls through to the label check.
    if (trimmed.endsWithChar ('%') && showsPercent (parameter))
        if (const auto percent = parseNumber (trimmed.dropLastCharacters (1)))
            return *percent / 100.0;

    const auto label = parameter.getLabel();
    // The label is matched ignoring case and cut off before the number is parsed, e.g. "-3dB" with
    // label "dB" gives -3; anything else left over gives nothing.
    if (label.isNotEmpty() && trimmed.endsWithIgnoreCase (label))
        return parseNumber (trimmed.dropLastCharacters (label.length()));

    return {};
}

std::optional<double> parseParameterValue (const juce::RangedAudioParameter& parameter, std::string_view text)
{
    // A plain number is parsed straight from the view; only other text is converted from UTF-8
    // into a String for the named forms.
    if (const auto number = parseNumber (text))
        return number;
    return parseParameterValue (parameter, juce::String::fromUTF8 (text.data(), (int) text.size()));
}

juce::String describeAcceptedValues (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    auto text = formatValue (range.start) + " to " + formatValue (range.end);

    // At most one extra form is appended, and a switch replaces the range text entirely.
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        text << " or " << choice->choices.joinIntoString (", ");
    else if (isSwitch (parameter))
        text = "0 or 1, off or on";
    else if (showsPercent (parameter))
        text << " or " << formatValue (range.start * 100.0) << "% to " << formatValue (range.end * 100.0) << "%";
    else if (parameter.getLabel().isNotEmpty())
        text << " " << parameter.getLabel();
    return text;
}

float plainValueOf (const juce::RangedAudioParameter& parameter)
{
    // getValue is on the 0 to 1 scale, so it is converted back to the parameter's units.
    return parameter.convertFrom0to1 (parameter.getValue());
}

double valueTakenFor (const juce::RangedAudioParameter& parameter, double requested)
{
    // The round trip through the 0 to 1 scale clamps and snaps, e.g. 1.5 on a 0 to 1 range gives
    // 1.
    return parameter.convertFrom0to1 (parameter.convertTo0to1 ((float) requested));
}

void warnIfTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, const juce::String& source)
{
    // This reads what the parameter holds now, so it only makes sense after the value has been
    // set.
    warnIfTakenDifferently (parameter, requested, plainValueOf (parameter), source);
}

bool isTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, double taken)
{
    const auto& range = parameter.getNormalisableRange();
    // The tolerance scales with the range width plus the size of the request, e.g. a 0 to 1 range
    // and a request of 0.62 allow a difference of 1.62e-6.
    const double tolerance =
        relativeRoundingTolerance * ((double) range.end - (double) range.start + std::abs (requested));
    return std::abs (taken - requested) > tolerance;
}

juce::String howTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, double taken)
{
    const auto& range = parameter.getNormalisableRange();
    // A value outside the range is reported as such; any other difference must come from snapping
    // to a step.
    if (requested < range.start || requested > range.end)
        return "is outside " + formatValue (range.start) + " to " + formatValue (range.end) + "; using " +
               describeValue (parameter, taken);
    return "is not one of its steps; using " + describeValue (parameter, taken);
}

void warnIfTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, double taken,
                             const juce::String& source)
{
    if (isTakenDifferently (parameter, requested, taken))
        warn (source + " " + howTakenDifferently (parameter, requested, taken));
}

juce::String settingId (const juce::String& assignment)
{
    if (!assignment.containsChar ('='))
        return {};
    return assignment.upToFirstOccurrenceOf ("=", false, false).trim();
}

void applySetting (MorvekProcessor& processor, const juce::String& assignment)
{
    if (!assignment.containsChar ('='))
        fail ("--set " + quoted (assignment) + ": expected ID=VALUE", badCommandLine);

    // The ID and the value are split at the first '=', so a value may itself contain '='.
    const auto id = settingId (assignment);
    const auto valueText = assignment.fromFirstOccurrenceOf ("=", false, false).trim();

    auto* parameter = processor.apvts.getParameter (id);
    if (parameter == nullptr)
        fail ("unknown parameter " + quoted (id) + " (--list-params lists them)", badCommandLine);

    const auto value = parseParameterValue (*parameter, valueText);
    if (!value)
        fail ("--set " + id + ": " + quoted (valueText) + " is not a value of " + id + " (" +
                  describeAcceptedValues (*parameter) + ")",
              badCommandLine);

    // Out-of-range values are brought into range, as a host would.
    setPlainValue (*parameter, (float) *value);
    // The warning compares against what the parameter now holds, so both clamping and snapping are
    // reported with the text as given.
    warnIfTakenDifferently (*parameter, *value, id + "=" + excerpt (valueText));
}

juce::StringArray parameterListing()
{
    juce::StringArray lines;
    lines.add ("# Step IDs count from 0: s0_note is the panel's step 1 and s15_sld its step 16.");

    // A separate processor is built, so the listing does not depend on values set on any other
    // processor.
    MorvekProcessor processor;
    for (auto* p : processor.getParameters())
    {
        // Parameters that are not ranged have no range or units to list and are skipped.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;

        // The default is stored on the 0 to 1 scale and is shown in the parameter's own units.
        const double defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        lines.add (parameter->getParameterID().paddedRight (' ', 10) + " " + describeAcceptedValues (*parameter) +
                   "; default " + describeValue (*parameter, defaultValue) + "  " + parameter->getName (64));
    }
    return lines;
}
} // namespace morvektool
