#include "TestServers.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>

namespace morvekhosts
{
JackServer::JackServer (const TemporaryFolder& folder, int sampleRate, int period)
    // With the test folder's unique ending: process numbers repeat across containers sharing /dev/shm.
    : serverName ("morvek-test-" + std::to_string (getpid()) + folder.path().substr (folder.path().rfind ('-')))
    , rate (sampleRate)
{
    // JACK_NO_START_SERVER: a client that misses this server fails instead of starting another.
    clientEnvironment = {{"JACK_DEFAULT_SERVER", serverName}, {"JACK_NO_START_SERVER", "1"}};

    // Synchronous mode: the server waits for every client each cycle, so a busy machine delays
    // the recording instead of dropping blocks from it.
    process = std::make_unique<ChildProcess> (
        std::vector<std::string>{"jackd", "--no-realtime", "--sync", "--timeout", "5000", "--name", serverName, "-d",
                                 "dummy", "--rate", std::to_string (sampleRate), "--period", std::to_string (period)},
        LaunchOptions{clientEnvironment, folder.file ("jackd.log")});

    ready = waitUntil (
                [this]
                {
                    if (!process->isRunning())
                        return true;
                    return runCommand ({"jack_lsp"}, clientEnvironment, 5s).exitStatus == 0;
                },
                15s) &&
            process->isRunning();
}

JackServer::~JackServer() = default;

std::vector<std::string> JackServer::ports() const
{
    const auto result = runCommand ({"jack_lsp"}, clientEnvironment, 5s);
    std::vector<std::string> names;
    std::istringstream lines (result.output);
    for (std::string line; std::getline (lines, line);)
        if (!line.empty())
            names.push_back (line);
    return names;
}

bool JackServer::waitForPorts (const std::vector<std::string>& names, std::chrono::milliseconds timeout) const
{
    return waitUntil (
        [&]
        {
            const auto present = ports();
            return std::all_of (names.begin(), names.end(),
                                [&] (const std::string& name)
                                { return std::find (present.begin(), present.end(), name) != present.end(); });
        },
        timeout);
}

bool JackServer::connect (const std::string& from, const std::string& to) const
{
    return runCommand ({"jack_connect", from, to}, clientEnvironment, 5s).exitStatus == 0;
}

std::string JackServer::record (const std::vector<std::string>& ports, double seconds, const std::string& path,
                                std::string& failure) const
{
    // jack_capture writes 32-bit float unless told otherwise.
    std::vector<std::string> command{"jack_capture",
                                     "--daemon",
                                     "--disable-console",
                                     "--channels",
                                     std::to_string (ports.size()),
                                     "--recording-time",
                                     std::to_string (seconds)};
    for (const auto& port : ports)
    {
        command.push_back ("--port");
        command.push_back (port);
    }
    command.push_back (path);

    const auto timeout = std::chrono::milliseconds ((long long) (seconds * 1000.0)) + 20s;
    const auto result = runCommand (command, clientEnvironment, timeout);
    if (result.exitStatus != 0 || access (path.c_str(), R_OK) != 0)
    {
        failure = "jack_capture exited with " + std::to_string (result.exitStatus) + ": " + result.output;
        return {};
    }
    return path;
}

namespace
{
// The tests' displays take numbers in this range: far above those a desktop, a remote session or a
// CI service takes (Xvfb's own choice is the first free number, often :0, which any program
// started without DISPLAY reaches), and above the one the test programs pin for none.
constexpr int firstDisplayNumber = 20000;
constexpr int displayNumbers = 30000;
} // namespace

VirtualDisplay::VirtualDisplay (const TemporaryFolder& folder)
{
    // From a number of this process's own; Xvfb refuses one in use (its lock file or its socket
    // taken) and exits, and the next is tried.
    std::minstd_rand random ((unsigned) getpid() * 2654435761u ^
                             (unsigned) std::chrono::steady_clock::now().time_since_epoch().count());
    int number = (int) (random() % (unsigned) displayNumbers);
    for (int attempt = 0; attempt < 20 && !isReady(); ++attempt, number = (number + 1) % displayNumbers)
        if (!start (folder, firstDisplayNumber + number))
            break;
}

bool VirtualDisplay::start (const TemporaryFolder& folder, int number)
{
    // Xvfb writes the display's number to descriptor 3 once it accepts clients.
    int numberPipe[2];
    if (pipe2 (numberPipe, O_CLOEXEC) != 0)
        return false;

    LaunchOptions options;
    options.logFile = folder.file ("xvfb.log");
    options.inheritedDescriptor = numberPipe[1];
    // -noreset: the window-manager atoms interned for the app must survive clients coming and going.
    process = std::make_unique<ChildProcess> (std::vector<std::string>{"Xvfb", ":" + std::to_string (number),
                                                                       "-displayfd", "3", "-nolisten", "tcp",
                                                                       "-noreset", "-screen", "0", "1400x900x24"},
                                              options);
    close (numberPipe[1]);

    std::string written;
    bool ended = false;
    pollfd readable{numberPipe[0], POLLIN, 0};
    while (poll (&readable, 1, 15000) > 0)
    {
        char c;
        if (read (numberPipe[0], &c, 1) != 1)
        {
            ended = true;
            break;
        }
        if (c == '\n')
            break;
        written += c;
    }
    close (numberPipe[0]);

    if (!written.empty() && process->isRunning())
    {
        displayName = ":" + written;
        return true;
    }
    // Gone without a display (the number was taken): another number may do. Silent past the
    // timeout: Xvfb itself is stuck.
    process->stop();
    return ended;
}

Environment lv2HostEnvironment (const JackServer& jack, const VirtualDisplay& display, const TemporaryFolder& folder,
                                const std::string& bundlePath)
{
    auto environment = jack.environment();
    environment.push_back ({"LV2_PATH", juce::File (bundlePath).getParentDirectory().getFullPathName().toStdString()});
    environment.push_back ({"HOME", folder.path()});
    environment.push_back ({"DISPLAY", display.name()});
    return environment;
}
} // namespace morvekhosts
