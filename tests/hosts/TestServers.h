#pragma once

#include "ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace morvekhosts
{
// A private JACK server on the dummy back end, named after this test process so that parallel
// test runs never share one. Clients started with environment() reach it and never start one.
class JackServer
{
public:
    JackServer (const TemporaryFolder& folder, int sampleRate, int period);
    ~JackServer();

    bool isReady() const { return ready; }
    const Environment& environment() const { return clientEnvironment; }
    int sampleRate() const { return rate; }

    std::vector<std::string> ports() const;
    bool waitForPorts (const std::vector<std::string>& names, std::chrono::milliseconds timeout) const;
    bool connect (const std::string& from, const std::string& to) const;

    // Records the ports with jack_capture for the given time into a 32-bit float WAV file.
    // Returns the file's path, or an empty string (with the reason in failure) if it failed.
    std::string record (const std::vector<std::string>& ports, double seconds, const std::string& path,
                        std::string& failure) const;

    std::string logTail() const { return process->logTail(); }

private:
    std::string serverName;
    int rate;
    Environment clientEnvironment;
    std::unique_ptr<ChildProcess> process;
    bool ready = false;
};

// A private X display (Xvfb) on a free display number in a range of the tests' own, with no TCP
// listener.
class VirtualDisplay
{
public:
    explicit VirtualDisplay (const TemporaryFolder& folder);

    bool isReady() const { return !displayName.empty(); }
    const std::string& name() const { return displayName; }
    std::string logTail() const { return process != nullptr ? process->logTail() : std::string(); }

private:
    // Whether another number is worth a try when this one gave no display.
    bool start (const TemporaryFolder& folder, int number);

    std::string displayName;
    std::unique_ptr<ChildProcess> process;
};

// What an LV2 host started on the server and the display needs: the server, the folder holding the
// plug-in's bundle as its LV2_PATH, the display, and the test's folder as its home.
Environment lv2HostEnvironment (const JackServer& jack, const VirtualDisplay& display, const TemporaryFolder& folder,
                                const std::string& bundlePath);
} // namespace morvekhosts
