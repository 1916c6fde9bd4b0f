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
// Characters a terminal does not show as themselves: C0 controls and DEL are written \xNN; C1
// controls, a stray byte-order mark, and the bidirectional embeddings, overrides and isolates,
// which would reorder the rest of the message on screen, \uNNNN.
bool isShownAsByte (juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f;
}

bool isShownAsCodePoint (juce::juce_wchar c)
{
    constexpr juce::juce_wchar byteOrderMark = 0xfeff;
    return (c >= 0x80 && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) ||
           c == byteOrderMark;
}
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
        if (isShownAsByte (c))
            shown << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else if (isShownAsCodePoint (c))
            shown << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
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
