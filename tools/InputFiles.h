// Reading a tool's input files whole, with the checks every kind of input shares.

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace morvektool
{
// Sizes no real file of each kind comes near; anything larger (or endless, like /dev/zero) is
// refused rather than read until memory runs out.
constexpr size_t maxStateFileBytes = 1 << 20;      // a saved state is about 5 KB
constexpr size_t maxMidiFileBytes = 16 << 20;      // a long multi-track song is well under 1 MB
constexpr size_t maxAutomationFileBytes = 4 << 20; // a point a sixteenth for an hour is about 1 MB

// The whole content of file (following symlinks; FIFOs and devices are read as streams), at most
// maxBytes. Fails (unusableInput) naming it as `what` ("state file", "MIDI file") when it does not
// exist, is a folder, cannot be read, or holds more than maxBytes.
juce::MemoryBlock readInputFile (const juce::File& file, const juce::String& what, size_t maxBytes);
} // namespace morvektool
