// How Morvek's command-line tools end and speak: exit codes, "error:" and "warning:" lines, and
// the one main every tool runs in.
//
// Errors end the tool through fail(), which throws juce::ConsoleApplication's failure;
// runToolMain runs the tool's work inside juce::ConsoleApplication::invokeCatchingFailures, which
// prints the message and returns the exit code.

#pragma once

#include <juce_core/juce_core.h>

namespace morvektool
{
// Scripts branch on these, so they never change meaning.
enum ExitCode
{
    badCommandLine = 1,
    unusableInput = 2,
    unwritableOutput = 3
};

// Ends the tool: prints "error: <message>" on stderr and exits with the code (see above).
[[noreturn]] void fail (const juce::String& message, ExitCode code);

// Prints "warning: <message>" on stderr and carries on.
void warn (const juce::String& message);

// Input text as a message shows it: whole when it is short, otherwise its first maxCharacters
// followed by "...", so that no message echoes a whole line or argument back. What a terminal
// would not show as itself is written as an escape: C0 controls and DEL as \xNN; C1 controls, a
// stray byte-order mark and bidirectional overrides and isolates (U+202A-202E, U+2066-2069) as
// \uNNNN.
juce::String excerpt (const juce::String& text, int maxCharacters = 40);

// 'text', the way every message quotes an ID, value or other word of the input (an excerpt of it).
juce::String quoted (const juce::String& text);

// 'path', the way every message quotes a file name: an excerpt long enough for any real path.
juce::String quotedPath (const juce::String& path);

// The C library's text for the current errno ("No space left on device").
juce::String lastSystemError();

// A tool's whole main: the JUCE runtime that the parameter store's timers and listeners expect
// (everything the tools do runs on its message thread), the arguments as UTF-8 strings, and a
// fail() turned into its message and exit status.
int runToolMain (int argc, char* argv[], int (*run) (const juce::StringArray& arguments));
} // namespace morvektool
