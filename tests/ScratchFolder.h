#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h>

#include <stdexcept>
#include <string>

// A fresh folder in the system's temporary folder, removed with everything in it when the test ends.
// Made by mkdtemp: a name merely free when looked at may be taken by another test process before
// the folder is made, and the two would then share it and delete it under each other.
struct ScratchFolder
{
    juce::File folder = makeFolder();

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }
    juce::File file (const char* name) const { return folder.getChildFile (name); }

private:
    static juce::File makeFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("morvek-test-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a folder like " + pattern);
        return juce::File (pattern);
    }
};
