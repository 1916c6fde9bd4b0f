#include "../UnreachableServers.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    morvektest::reachNoServers();
    ::testing::InitGoogleTest (&argc, argv);
    // Settings files, plug-in instances and their parameters expect a message manager on this thread.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
