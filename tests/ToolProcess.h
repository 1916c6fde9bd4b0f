#pragma once

#include <juce_core/juce_core.h>

// Runs one of the built command-line tools as a subprocess, as a script would.
struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

inline RunResult runTool (const char* program, const juce::StringArray& arguments)
{
    juce::StringArray command{program};
    command.addArray (arguments);

    juce::ChildProcess process;
    RunResult result;
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}
