// The words the tools read and write parameters in: the values --set and automation files
// accept, the warnings when a value is taken differently, and the --list-params listing.

#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <string_view>

namespace morvektool
{
// What a value given for a parameter becomes, in the parameter's own units (a choice's index,
// 0 or 1 for a switch, the number for the rest), from any of:
//   a number in the parameter's units ("0.62", "-3", "140", "1");
//   a choice name, ignoring case ("wave=square", "mode=midi", "s0_note=D#", "s0_note=c'", "s0_oct=up");
//   "on"/"off" or "true"/"false" for a switch ("run", the gates, accents and slides);
//   a percentage for a parameter the panel shows in percent ("cutoff=62%");
//   a number followed by the parameter's unit label ("volume=-3dB", "tempo=140bpm").
// Nothing when the text is none of these; the value is not yet brought into range.
std::optional<double> parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text);
// The same for UTF-8 text, which is only made a String when it is not a number.
std::optional<double> parseParameterValue (const juce::RangedAudioParameter& parameter, std::string_view text);

// The forms parseParameterValue accepts for this parameter, for messages and --list-params
// ("0 to 1 or Saw, Square", "0 to 1 or 0% to 100%").
juce::String describeAcceptedValues (const juce::RangedAudioParameter& parameter);

// The value in the parameter's units, and the choice name or percentage where there is one:
// "1 (Square)", "0.62 (62%)".
juce::String describeValue (const juce::RangedAudioParameter& parameter, double value);

// The parameter's value in its own units, as the engine reads it.
float plainValueOf (const juce::RangedAudioParameter& parameter);

// What the parameter would hold if set to `requested`: brought into range and onto its steps.
double valueTakenFor (const juce::RangedAudioParameter& parameter, double requested);

// Whether `taken` differs from `requested` by more than float rounding.
bool isTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, double taken);

// How the parameter takes `requested` when that differs (isTakenDifferently): "is outside 0 to 1;
// using 1 (100%)" or "is not one of its steps; using 1 (Square)".
juce::String howTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, double taken);

// Warns when the parameter holds something other than `requested` (which came from `source`,
// e.g. "--set cutoff=1.5" or "state 'x.state': cutoff"): outside the range and brought into it,
// or moved to the nearest allowed step. Differences of float rounding say nothing.
void warnIfTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, const juce::String& source);
// The same for a value `taken` that the parameter does not hold yet (see valueTakenFor).
void warnIfTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, double taken,
                             const juce::String& source);

// Applies one "--set ID=VALUE": fails (badCommandLine) on a missing '=', an unknown ID or a value
// parseParameterValue does not accept; warns (warnIfTakenDifferently) when the value is brought
// into range or onto a step. This is the one way the tools set a parameter from text.
void applySetting (MorvekProcessor& processor, const juce::String& assignment);

// The ID of an "ID=VALUE" assignment, trimmed ("" when there is no '=').
juce::String settingId (const juce::String& assignment);

// One line per parameter for --list-params, in host order: ID, accepted values, default, unit,
// name. The first line is a "#" note that step IDs count from 0 while the panel counts from 1.
juce::StringArray parameterListing();
} // namespace morvektool
