#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The saved state: JUCE's binary XML block holding a "GrevlinState" element with one PARAM entry
// (id, value) per parameter.
namespace SavedState
{
inline const juce::Identifier type{"GrevlinState"};

// Our state is a root with flat children; anything nested deeper is not ours, and the XML
// parser recurses per level, so a deeply nested block could exhaust the stack.
constexpr int maxNesting = 16;

void write (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination);

// The tree to hand to the parameter store for a state block, or an invalid tree for a block that
// cannot be used (which is then ignored whole). Entries whose value is not a finite number are
// dropped; parameters the block does not mention keep their current values; "tone", missing from
// older states, gets its default.
juce::ValueTree read (const void* data, int sizeInBytes, const juce::AudioProcessor& processor);
} // namespace SavedState
