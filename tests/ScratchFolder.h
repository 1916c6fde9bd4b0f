#pragma once

#include <juce_core/juce_core.h>

// A fresh folder in the system's temporary folder, removed with everything in it when the test ends.
struct ScratchFolder
{
    juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("morvek-test", "");

    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }
    juce::File file (const char* name) const { return folder.getChildFile (name); }
};
