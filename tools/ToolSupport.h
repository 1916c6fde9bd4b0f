// What Morvek's command-line tools share: their messages and exit codes, the command line, reading
// input files, the parameter vocabulary of --set and --list-params, and saved states. Writing an
// output file is in SafeOutputFile.h, included here too.
//
// Errors end the tool through fail(), which throws juce::ConsoleApplication's failure; run the
// tool's work inside juce::ConsoleApplication::invokeCatchingFailures, which prints the message
// and returns the exit code. Everything here runs on the message thread of a tool that holds a
// juce::ScopedJuceInitialiser_GUI (the parameter store needs a message manager).

#pragma once

#include "PluginProcessor.h"
#include "SafeOutputFile.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace morvektool
{
// Scripts branch on these, so they never change meaning.
enum ExitCode
{
    badCommandLine = 1,
    unusableInput = 2,
    unwritableOutput = 3
};

//==============================================================================
// Messages

// Ends the tool: prints "error: <message>" on stderr and exits with the code (see above).
[[noreturn]] void fail (const juce::String& message, ExitCode code);

// Prints "warning: <message>" on stderr and carries on.
void warn (const juce::String& message);

// 'text', the way every message quotes a file name, ID or value.
juce::String quoted (const juce::String& text);

// The C library's text for the current errno ("No space left on device").
juce::String lastSystemError();

//==============================================================================
// Numbers

// The whole of text (surrounding spaces allowed) as a finite decimal number, or nothing:
// "1.5", "-3", "2e3" parse; "", "abc", "1.5x", "nan" and "inf" do not.
std::optional<double> parseNumber (const juce::String& text);

// text as a whole number within [minimum, maximum], or fail (badCommandLine) with a message
// naming the option: a negative, fractional or malformed number never slips through.
int parseWholeNumber (const juce::String& option, const juce::String& text, int minimum, int maximum);

//==============================================================================
// The command line

// One option a tool accepts. longName is "--name"; shortName is "-x" or nullptr.
struct OptionSpec
{
    const char* longName;
    const char* shortName;
    bool takesValue;
};

// One option as given, with its value ("" for a flag), named by its longName.
struct GivenOption
{
    juce::String name;
    juce::String value;
};

struct CommandLine
{
    bool wantsHelp = false;           // "-h" or "--help" given as an option (never as an option's value)
    bool wantsVersion = false;        // "--version"
    std::vector<GivenOption> options; // in the order given
};

// Splits the arguments into options: "--name value", "--name=value" and "-x value" take the next
// argument as the value whatever it looks like ("--bars -1" gives the value "-1", which the tool
// then refuses as a number). Only the exact words "-h" and "--help" ask for help. An unknown
// argument, a missing value or a value given to a flag fails (badCommandLine), unless help was
// asked for anywhere on the line.
CommandLine parseCommandLine (const juce::StringArray& arguments, const std::vector<OptionSpec>& specs);

// A path argument as a file, relative to the working directory. "-" is not special here.
juce::File fileFromArgument (const juce::String& path);

//==============================================================================
// Reading input files

// Sizes no real file of each kind comes near; anything larger (or endless, like /dev/zero) is
// refused rather than read until memory runs out.
constexpr size_t maxStateFileBytes = 1 << 20; // a saved state is about 5 KB
constexpr size_t maxMidiFileBytes = 16 << 20; // a long multi-track song is well under 1 MB

// The whole content of file (following symlinks; FIFOs and devices are read as streams), at most
// maxBytes. Fails (unusableInput) naming it as `what` ("state file", "MIDI file") when it does not
// exist, is a folder, cannot be read, or holds more than maxBytes.
juce::MemoryBlock readInputFile (const juce::File& file, const juce::String& what, size_t maxBytes);

//==============================================================================
// Parameters

// What a value given for a parameter becomes, in the parameter's own units (a choice's index,
// 0 or 1 for a switch, the number for the rest), from any of:
//   a number in the parameter's units ("0.62", "-3", "140", "1");
//   a choice name, ignoring case ("wave=square", "mode=midi", "s0_note=D#", "s0_note=c'", "s0_oct=up");
//   "on"/"off" or "true"/"false" for a switch ("run", the gates, accents and slides);
//   a percentage for a parameter the panel shows in percent ("cutoff=62%");
//   a number followed by the parameter's unit label ("volume=-3dB", "tempo=140bpm").
// Nothing when the text is none of these; the value is not yet brought into range.
std::optional<double> parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text);

// The forms parseParameterValue accepts for this parameter, for messages and --list-params
// ("0 to 1 or Saw, Square", "0 to 1 or 0% to 100%").
juce::String describeAcceptedValues (const juce::RangedAudioParameter& parameter);

// The parameter's value in its own units, as the engine reads it.
float plainValueOf (const juce::RangedAudioParameter& parameter);

// Warns when the parameter holds something other than `requested` (which came from `source`,
// e.g. "--set cutoff=1.5" or "state 'x.state': cutoff"): outside the range and brought into it,
// or moved to the nearest allowed step. Differences of float rounding say nothing.
void warnIfTakenDifferently (const juce::RangedAudioParameter& parameter, double requested, const juce::String& source);

// Applies one "--set ID=VALUE": fails (badCommandLine) on a missing '=', an unknown ID or a value
// parseParameterValue does not accept; warns (warnIfTakenDifferently) when the value is brought
// into range or onto a step. This is the one way the tools set a parameter from text.
void applySetting (MorvekProcessor& processor, const juce::String& assignment);

// The ID of an "ID=VALUE" assignment, trimmed ("" when there is no '=').
juce::String settingId (const juce::String& assignment);

// One line per parameter for --list-params, in host order: ID, accepted values, default, unit,
// name. The first line is a "#" note that step IDs count from 0 while the panel counts from 1.
juce::StringArray parameterListing();

//==============================================================================
// Saved states

// Loads a state file into processor: either the binary block the app saves ("Save current
// state...") or the same document as plain XML. Fails (unusableInput) when the file is not a
// Morvek state, or is one the synth refuses whole (it would load nothing of it), saying why where
// it can. Warns, as --set does, for each entry the synth takes differently than written: an ID no
// parameter has, a value that is not a number, missing, out of range or off the parameter's
// steps, and an ID given twice (the last one counts).
void loadStateFile (MorvekProcessor& processor, const juce::File& file);
// A tool's whole main: the JUCE runtime that the parameter store's timers and listeners expect,
// the arguments as UTF-8 strings, and a fail() turned into its message and exit status.
int runToolMain (int argc, char* argv[], int (*run) (const juce::StringArray& arguments));
} // namespace morvektool
