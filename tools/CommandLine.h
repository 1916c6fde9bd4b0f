// A tool's command line: options split from their values, numbers read strictly, and paths.

#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>
#include <vector>

namespace morvektool
{
// The whole of text (surrounding spaces allowed) as a finite decimal number, or nothing:
// "1.5", "-3", "2e3" parse; "", "abc", "1.5x", "nan" and "inf" do not.
std::optional<double> parseNumber (const juce::String& text);
std::optional<double> parseNumber (std::string_view text);

// text as a whole number within [minimum, maximum], or fail (badCommandLine) with a message
// naming the option: a negative, fractional or malformed number never slips through.
int parseWholeNumber (const juce::String& option, const juce::String& text, int minimum, int maximum);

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
} // namespace morvektool
