/*
 * Turns a tool's arguments into options and reads their numbers strictly. parseCommandLine matches
 * each argument against the OptionSpec list and gathers the options in the order given. It holds
 * back the first error until the whole line is read, so that help asked for anywhere still wins.
 * parseWholeNumber builds on parseNumber, which takes only text that strtod reads to its last
 * character after the blanks are trimmed.
 */
#include "CommandLine.h"

#include "ExactCompare.h"
#include "ToolMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace morvektool
{
std::optional<double> parseNumber (const juce::String& text)
{
    // The byte count bounds the view, so the text is read up to its end and no further.
    return parseNumber (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

std::optional<double> parseNumber (std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of (blanks);
    if (first == std::string_view::npos)
        return {};
    // strtod needs a NUL-ended string, so the trimmed text is copied: for "  2e3 " first is 2 and
    // the copy is "2e3".
    const std::string s (text.substr (first, text.find_last_not_of (blanks) - first + 1));

    char* end = nullptr;
    const double value = std::strtod (s.c_str(), &end);
    // Stopping short of the end means trailing characters ("1.5x"); isfinite refuses the "nan" and
    // "inf" strtod reads, and an overflow such as "1e999".
    if (end != s.c_str() + s.size() || !std::isfinite (value))
        return {};
    return value;
}

int parseWholeNumber (const juce::String& option, const juce::String& text, int minimum, int maximum)
{
    const auto value = parseNumber (text);
    // "3.0" passes because its floor equals it; the range is checked on the double, so only an
    // in-range value reaches the int cast.
    if (!value || !exactlyEqual (*value, std::floor (*value)))
        fail (option + " needs a whole number, not " + quoted (text), badCommandLine);
    if (*value < minimum || *value > maximum)
        fail (option + " must be " + juce::String (minimum) + " to " + juce::String (maximum) + ", not " +
                  quoted (text.trim()),
              badCommandLine);
    return (int) *value;
}

CommandLine parseCommandLine (const juce::StringArray& arguments, const std::vector<OptionSpec>& specs)
{
    CommandLine line;
    juce::String firstError;
    auto noteError = [&firstError] (const juce::String& message)
    {
        if (firstError.isEmpty())
            firstError = message;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& text = arguments[i];
        if (text == "-h" || text == "--help")
        {
            line.wantsHelp = true;
            continue;
        }
        if (text == "--version")
        {
            line.wantsVersion = true;
            continue;
        }

        const bool isLong = text.startsWith ("--");
        // Only a long option carries a value after "=": "--bars=4" is matched by "--bars", while
        // "-o=x" matches no short name.
        const auto name = isLong ? text.upToFirstOccurrenceOf ("=", false, false) : text;
        const auto spec =
            std::find_if (specs.begin(), specs.end(),
                          [&] (const OptionSpec& s)
                          { return name == s.longName || (!isLong && s.shortName != nullptr && name == s.shortName); });
        if (spec == specs.end() || !text.startsWithChar ('-'))
        {
            noteError ("unknown argument " + quoted (text) + " (--help lists the options)");
            continue;
        }

        GivenOption option{spec->longName, {}};
        const bool hasInlineValue = isLong && text.containsChar ('=');
        if (!spec->takesValue)
        {
            if (hasInlineValue)
                noteError (juce::String (spec->longName) + " takes no value");
        }
        else if (hasInlineValue)
        {
            option.value = text.fromFirstOccurrenceOf ("=", false, false);
        }
        else if (i + 1 < arguments.size())
        {
            // The next argument is taken whatever it is, so in "--output --help" it is the file
            // name and asks for no help.
            option.value = arguments[++i];
        }
        else
        {
            noteError (juce::String (spec->longName) + " needs a value");
            continue;
        }
        line.options.push_back (option);
    }

    // Help outranks every error, so "--bogus --help" prints help instead of failing.
    if (firstError.isNotEmpty() && !line.wantsHelp)
        fail (firstError, badCommandLine);
    return line;
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace morvektool
