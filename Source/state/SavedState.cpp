#include "state/SavedState.h"

#include "Parameters.h"
#include "state/XmlDepthScanner.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// XML allows an attribute once per element. JUCE's parser keeps a repeat, but a saved state keeps
// only one of them, so a state with one could not come back as it was loaded.
bool repeatsAProperty (const juce::ValueTree& tree)
{
    std::vector<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).toString());
    std::sort (names.begin(), names.end());
    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;

    for (const auto& child : tree)
        if (repeatsAProperty (child))
            return true;
    return false;
}

// Binary state blocks start with a magic number and the text's length, then the text.
constexpr int binaryHeaderBytes = 8;

// The checks read the very text that getXmlFromBinary hands to the parser. JUCE's UTF-8 reader
// counts characters one way and steps over them another when the text is not valid UTF-8, and the
// parser then reads past the end of it.
bool isSafeToParse (const void* data, int sizeInBytes)
{
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const int textLength = juce::jmin (sizeInBytes - binaryHeaderBytes, declaredLength);
    if (textLength <= 0)
        return true;

    const auto* text = static_cast<const char*> (data) + binaryHeaderBytes;
    if (!juce::CharPointer_UTF8::isValidString (text, textLength))
        return false;

    const auto depth =
        XmlDepthScanner::predictDepth (juce::String::fromUTF8 (text, textLength), SavedState::maxNesting);
    return depth.has_value() && *depth <= SavedState::maxNesting;
}
} // namespace

namespace SavedState
{
void write (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination)
{
    if (auto xml = state.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

juce::ValueTree read (const void* data, int sizeInBytes, const juce::AudioProcessor& processor)
{
    if (data == nullptr || sizeInBytes <= binaryHeaderBytes || !isSafeToParse (data, sizeInBytes))
        return {};

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (type.toString()))
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);
    if (repeatsAProperty (tree))
        return {};

    // A value that is not a finite number would reach the engine as NaN; such an entry is
    // dropped, so that parameter keeps its current value as if the entry were missing.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto value = tree.getChild (i).getProperty ("value");
        if (!value.isVoid() && !std::isfinite ((double) value))
            tree.removeChild (i, nullptr);
    }

    auto hasEntry = [&tree] (const juce::String& id) { return tree.getChildWithProperty ("id", id).isValid(); };
    auto addEntry = [&tree] (const juce::String& id, double value)
    {
        juce::ValueTree entry ("PARAM");
        entry.setProperty ("id", id, nullptr);
        entry.setProperty ("value", value, nullptr);
        tree.appendChild (entry, nullptr);
    };

    if (!hasEntry (ParameterId::tone))
        addEntry (ParameterId::tone, (double) defaultTone);

    // The parameter store would reset a parameter without an entry to its default; a state
    // that does not mention a parameter leaves it as it is.
    for (auto* parameter : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && !hasEntry (ranged->getParameterID()))
            addEntry (ranged->getParameterID(), (double) ranged->convertFrom0to1 (ranged->getValue()));
    }

    return tree;
}
} // namespace SavedState
