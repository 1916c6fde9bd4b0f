#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvekhosts
{
using Environment = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

struct LaunchOptions
{
    // Added to (or replacing entries of) this process's environment.
    Environment environment;
    // stdout and stderr of the child go here; empty means /dev/null.
    std::string logFile;
    // A descriptor the child inherits as descriptor 3 (Xvfb's -displayfd).
    int inheritedDescriptor = -1;
};

// A program started by a test. It is stopped when this object goes, and killed by the kernel if
// the test process dies first, so nothing outlives a failed or crashed test.
class ChildProcess
{
public:
    ChildProcess (const std::vector<std::string>& command, const LaunchOptions& options = {});
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    pid_t pid() const { return processId; }
    const std::string& name() const { return programName; }
    bool isRunning();

    // The exit status (a signal number is reported as 128 + signal), or nothing on timeout.
    std::optional<int> waitForExit (std::chrono::milliseconds timeout);

    // SIGTERM, then SIGKILL if it has not gone after the grace period.
    void stop (std::chrono::milliseconds grace = 3000ms);

    std::string logTail (size_t maxBytes = 2000) const;

private:
    pid_t processId = -1;
    std::optional<int> exitStatus;
    std::string programName;
    std::string logPath;
};

struct CommandResult
{
    int exitStatus = -1;
    std::string output; // stdout and stderr together
};

// Every time limit here catches a hang, never slowness: a checking build runs programs many times
// slower (and a busy machine slower again), so its limits are that many times longer.
#ifndef MORVEK_TIME_LIMIT_SCALE
#define MORVEK_TIME_LIMIT_SCALE 1
#endif
constexpr int timeLimitScale = MORVEK_TIME_LIMIT_SCALE;

// Runs a short command to completion; kills it and reports status -1 past the timeout.
CommandResult runCommand (const std::vector<std::string>& command, const Environment& environment = {},
                          std::chrono::milliseconds timeout = 20s);

// Polls the condition every 50 ms until it holds or the timeout passes.
bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The full path of a program on PATH, or empty.
std::string findProgram (const std::string& name);

// The first of the programs that is not installed, or empty when all are.
std::string firstMissingProgram (const std::vector<std::string>& programs);

// A new empty folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const std::string& prefix);
    ~TemporaryFolder();

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const std::string& path() const { return folder; }
    std::string file (const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};
} // namespace morvekhosts
