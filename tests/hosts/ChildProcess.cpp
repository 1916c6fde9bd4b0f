/*
 * Starts a program as a child process with fork and execvpe, sends its output to a log file or
 * /dev/null, and supervises it: timed waits, stopping it together with its process group, and
 * reading the tail of its log. runCommand builds on ChildProcess to run a command to completion
 * and collect its output through a temporary file. waitUntil polls a condition, findProgram
 * searches PATH, and TemporaryFolder creates a folder and removes it with its contents when
 * destroyed. Waits scale their timeouts by timeLimitScale and cache the exit status once the child
 * is reaped.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace morvekhosts
{
namespace
{
// Overrides replace inherited values of the same name; entries without '=' are dropped, and the
// std::map leaves the result sorted by name.
std::vector<std::string> mergedEnvironment (const Environment& overrides)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto equals = text.find ('=');
        if (equals != std::string::npos)
            variables[text.substr (0, equals)] = text.substr (equals + 1);
    }
    for (const auto& [name, value] : overrides)
        variables[name] = value;

    std::vector<std::string> merged;
    for (const auto& [name, value] : variables)
        merged.push_back (name + "=" + value);
    return merged;
}

// The pointers point into the strings' own buffers, so the strings must stay alive and unchanged
// until exec.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}

int decodeStatus (int status)
{
    if (WIFEXITED (status))
        return WEXITSTATUS (status);
    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);
    return -1;
}
} // namespace

ChildProcess::ChildProcess (const std::vector<std::string>& command, const LaunchOptions& options)
    : programName (std::filesystem::path (command.at (0)).filename())
    , logPath (options.logFile)
{
    // Everything the child needs is built before fork: between fork and exec only
    // async-signal-safe calls are allowed.
    auto arguments = command;
    auto argumentPointers = pointersTo (arguments);
    auto environmentStrings = mergedEnvironment (options.environment);
    auto environmentPointers = pointersTo (environmentStrings);

    // O_CLOEXEC closes these descriptors at exec, except the copies that dup2 makes onto 0, 1 and
    // 2, which dup2 leaves open across exec.
    const int outputFd = options.logFile.empty()
                             ? open ("/dev/null", O_WRONLY | O_CLOEXEC)
                             : open (options.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outputFd < 0)
        throw std::runtime_error ("cannot open " + options.logFile);

    const int inputFd = open ("/dev/null", O_RDONLY | O_CLOEXEC);

    // The parent's id is taken before fork so the child can tell whether the parent died before
    // prctl took effect, in which case the death signal would never come.
    const pid_t parent = getpid();
    processId = fork();
    if (processId < 0)
        throw std::runtime_error ("fork failed");

    if (processId == 0)
    {
        // The kernel kills the child if the test dies without stopping it.
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit (127);

        dup2 (inputFd, 0);
        dup2 (outputFd, 1);
        dup2 (outputFd, 2);
        if (options.inheritedDescriptor == 3)
            fcntl (3, F_SETFD, 0); // dup2 onto itself would leave it closed at exec
        else if (options.inheritedDescriptor >= 0)
            dup2 (options.inheritedDescriptor, 3);

        // A fresh process group, so a stop reaches helpers the program starts itself.
        setpgid (0, 0);
        // execvpe searches PATH; if it returns, exec failed, and _exit ends the child without
        // running the parent's atexit handlers or flushing buffers copied by fork.
        execvpe (argumentPointers[0], argumentPointers.data(), environmentPointers.data());
        _exit (127);
    }

    // Only the parent's copies are closed; the child keeps its own.
    close (outputFd);
    close (inputFd);
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::isRunning()
{
    // A zero timeout polls once, and a child found exited is reaped and its status cached.
    return !waitForExit (0ms).has_value();
}

std::optional<int> ChildProcess::waitForExit (std::chrono::milliseconds timeout)
{
    if (exitStatus)
        return exitStatus;

    const auto deadline = std::chrono::steady_clock::now() + timeout * timeLimitScale;
    for (;;)
    {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so the loop polls every 20 ms.
        const pid_t result = waitpid (processId, &status, WNOHANG);
        if (result == processId)
        {
            exitStatus = decodeStatus (status);
            return exitStatus;
        }
        if (result < 0)
        {
            // A waitpid error is stored as -1, so later calls return it without waiting again.
            exitStatus = -1;
            return exitStatus;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for (20ms);
    }
}

void ChildProcess::stop (std::chrono::milliseconds grace)
{
    // There is nothing to stop if fork gave no child or the child has already been reaped.
    if (processId <= 0 || exitStatus)
        return;

    // Only this child's own process group: it was created for the child alone.
    // The child itself too, in case it is stopped before it made its group.
    for (const pid_t target : {-processId, processId})
        kill (target, SIGTERM);
    // A child still running after the grace period gets SIGKILL and is then reaped for up to 5 s,
    // scaled.
    if (!waitForExit (grace))
    {
        for (const pid_t target : {-processId, processId})
            kill (target, SIGKILL);
        waitForExit (5000ms);
    }
}

std::string ChildProcess::logTail (size_t maxBytes) const
{
    if (logPath.empty())
        return {};
    std::ifstream in (logPath, std::ios::binary);
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Only the last maxBytes are kept, marked by a leading "...".
    if (text.size() > maxBytes)
        text = "..." + text.substr (text.size() - maxBytes);
    return programName + " said:\n" + text;
}

CommandResult runCommand (const std::vector<std::string>& command, const Environment& environment,
                          std::chrono::milliseconds timeout)
{
    // mkstemp replaces the Xs and creates the file, which is closed at once because the child
    // reopens it by path with O_TRUNC.
    char pattern[] = "/tmp/morvek-command-XXXXXX";
    const int fd = mkstemp (pattern);
    if (fd < 0)
        throw std::runtime_error ("mkstemp failed");
    close (fd);

    CommandResult result;
    {
        // The inner scope ends the child, stopping it if it timed out, before its output is read;
        // a timeout is reported as -1.
        ChildProcess child (command, {environment, pattern});
        result.exitStatus = child.waitForExit (timeout).value_or (-1);
    }

    std::ifstream in (pattern, std::ios::binary);
    result.output.assign ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    unlink (pattern);
    return result;
}

bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout * timeLimitScale;
    for (;;)
    {
        // The condition is checked before the deadline, so it can still succeed on the last pass;
        // checks come every 50 ms.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (50ms);
    }
}

std::string findProgram (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    // Without PATH, only /usr/bin and /bin are searched.
    std::stringstream folders (path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline (folders, folder, ':');)
    {
        const auto candidate = folder + "/" + name;
        if (access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string firstMissingProgram (const std::vector<std::string>& programs)
{
    for (const auto& program : programs)
        if (findProgram (program).empty())
            return program;
    return {};
}

TemporaryFolder::TemporaryFolder (const std::string& prefix)
{
    // mkdtemp fills in the Xs in the string's own buffer.
    auto pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all (folder, ignored);
}
} // namespace morvekhosts
