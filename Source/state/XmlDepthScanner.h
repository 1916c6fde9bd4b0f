#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Learns how deep juce::XmlDocument's parse of a text would nest before the parser runs: the parser
// recurses once per level, so a deeply nested block could exhaust the stack.
namespace XmlDepthScanner
{
// The deepest element level the parser would build (the root is 1), or limit + 1 as soon as it is
// past the limit. No value for text that the parser would reject, or that takes a form this
// reading does not follow (a DOCTYPE, entities that are not plain text): such text is refused.
std::optional<int> predictDepth (const juce::String& xml, int limit);
} // namespace XmlDepthScanner
