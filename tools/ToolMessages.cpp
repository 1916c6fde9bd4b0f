#include "ToolMessages.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace morvektool
{
namespace
{
constexpr juce::juce_wchar byteOrderMark = 0xfeff;
} // namespace

void fail (const juce::String& message, ExitCode code)
{
    juce::ConsoleApplication::fail ("error: " + message, code);
    std::abort(); // fail() always throws; this tells the compiler so.
}

void warn (const juce::String& message)
{
    std::cerr << "warning: " << message << std::endl;
}

juce::String excerpt (const juce::String& text, int maxCharacters)
{
    juce::String shown;
    shown.preallocateBytes ((size_t) maxCharacters + 8);
    auto next = text.getCharPointer();
    for (int count = 0; !next.isEmpty(); ++count)
    {
        if (count == maxCharacters)
            return shown + "...";
        const auto c = next.getAndAdvance();
        if (c < 0x20 || c == 0x7f)
            shown << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else if (c == byteOrderMark)
            shown << "\\ufeff";
        else
            shown << juce::String::charToString (c);
    }
    return shown;
}

juce::String quoted (const juce::String& text)
{
    return "'" + excerpt (text) + "'";
}

juce::String quotedPath (const juce::String& path)
{
    // Room for the deepest path people use; only a path no file can have (the system stops at
    // 4096 bytes) or a mistyped argument is cut.
    constexpr int longestShownPath = 300;
    return "'" + excerpt (path, longestShownPath) + "'";
}

juce::String lastSystemError()
{
    return juce::String::fromUTF8 (std::strerror (errno));
}

int runToolMain (int argc, char* argv[], int (*run) (const juce::StringArray& arguments))
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return juce::ConsoleApplication::invokeCatchingFailures ([&] { return run (arguments); });
}
} // namespace morvektool
