// Reading a tool's input files whole, with the checks every kind of input shares.

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>

namespace morvektool
{
// Sizes no real file of each kind comes near; anything larger (or endless, like /dev/zero) is
// refused rather than read until memory runs out.
constexpr size_t maxStateFileBytes = 1 << 20;       // a saved state is about 5 KB
constexpr size_t maxMidiFileBytes = 16 << 20;       // a long multi-track song is well under 1 MB
constexpr size_t maxAutomationFileBytes = 64 << 20; // a million points is about 20 MB

// The whole content of file (following symlinks; FIFOs and devices are read as streams), at most
// maxBytes. Fails (unusableInput) naming it as `what` ("state file", "MIDI file") when it does not
// exist, is a folder, cannot be read, or holds more than maxBytes.
juce::MemoryBlock readInputFile (const juce::File& file, const juce::String& what, size_t maxBytes);

// The text of an input file, read as readInputFile reads it, as UTF-8 bytes (see checkedText).
juce::MemoryBlock readTextFile (const juce::File& file, const juce::String& what, size_t maxBytes);

// Text as every text input is taken (the text returned is a view of the same bytes): a UTF-8
// byte-order mark at the start, which Windows editors write, is dropped. Fails (unusableInput),
// naming the input (`name`, quoted) and the line, on text that is not UTF-8 (overlong forms and
// surrogates included: decoded, C0 80 would be a NUL) or holds a NUL byte. No text holds a NUL (a
// file saved as UTF-16 has one in every other byte), and JUCE's strings end at one: read on, it
// would drop everything after it without a word. Lines end at "\n", "\r\n" or a lone "\r".
std::string_view checkedText (std::string_view text, const juce::String& name);

// How many bytes from the start are text checkedText takes: all of them, or up to the first NUL
// byte or the start of the first line that is not UTF-8.
size_t readableTextBytes (const char* bytes, size_t size);
} // namespace morvektool
