#include "ToolMessages.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace morvektool
{
void fail (const juce::String& message, ExitCode code)
{
    juce::ConsoleApplication::fail ("error: " + message, code);
    std::abort(); // fail() always throws; this tells the compiler so.
}

void warn (const juce::String& message)
{
    std::cerr << "warning: " << message << std::endl;
}

juce::String quoted (const juce::String& text)
{
    return "'" + text + "'";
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
