#pragma once

#include <cstdlib>

namespace morvektest
{
// A test that starts no display or JACK server of its own must reach none: with DISPLAY unset
// JUCE opens :0, and a JACK client the default server, which another test or another copy of the
// suite may have started and may stop at any moment (X ends a process whose display goes). Set
// first thing in the test programs, so that they and every process they start hold to it however
// they are run; a test with servers of its own hands them to its own processes only. The display
// number is below the range the tests' own displays take (TestServers.cpp).
inline void reachNoServers()
{
    setenv ("DISPLAY", ":9999", 1);
    setenv ("JACK_DEFAULT_SERVER", "morvek-no-server", 1);
    // Instead of starting the server it does not find.
    setenv ("JACK_NO_START_SERVER", "1", 1);
}
} // namespace morvektest
