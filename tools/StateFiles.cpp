#include "StateFiles.h"

#include "CommandLine.h"
#include "InputFiles.h"
#include "ParameterVocabulary.h"
#include "state/SavedState.h"
#include "ToolMessages.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

namespace morvektool
{
namespace
{
// The state block's header: a magic number, then the length of the XML text after it.
constexpr juce::uint32 stateBlockMagic = 0x21324356;
constexpr size_t stateBlockHeaderBytes = 8;

// Explaining a refusal parses the text here, which recurses per level; text with more tags than
// this, or a DOCTYPE, is refused without a detailed reason rather than parsed.
constexpr int mostTagsToExplain = 1000;

//==============================================================================
// Reading a state: only what is needed to tell "not a state" from "a state the synth refuses",
// and to say why, without handing unchecked text to the recursive XML parser.

// The XML text of a block, cut to the bytes present as the synth cuts it.
juce::MemoryBlock textOfStateBlock (const juce::MemoryBlock& block)
{
    const auto declared = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4));
    return {juce::addBytesToPointer (block.getData(), (int) stateBlockHeaderBytes),
            std::min (block.getSize() - stateBlockHeaderBytes, declared)};
}

bool isStateBlock (const juce::MemoryBlock& bytes)
{
    return bytes.getSize() > stateBlockHeaderBytes &&
           juce::ByteOrder::littleEndianInt (bytes.getData()) == stateBlockMagic;
}

// The same text as the app saves it: header, UTF-8 text, terminating zero.
juce::MemoryBlock stateBlockOf (const juce::MemoryBlock& text)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream stream (block, false);
        stream.writeInt ((int) stateBlockMagic);
        stream.writeInt ((int) text.getSize());
        stream.write (text.getData(), text.getSize());
        stream.writeByte (0);
    }
    return block;
}

// The name of the document's first element, skipping the declaration, comments and other
// markup before it; "" when the text does not start like an XML document.
juce::String rootElementName (std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    const auto startsWith = [&text] (size_t at, std::string_view prefix)
    { return text.compare (at, prefix.size(), prefix) == 0; };
    const auto nextNonBlank = [&text, blanks] (size_t from)
    { return std::min (text.find_first_not_of (blanks, from), text.size()); };

    // Offsets into the one text, never copies of the rest: a file of a million comments is read
    // once.
    auto at = nextNonBlank (0);
    if (startsWith (at, byteOrderMark))
        at = nextNonBlank (at + byteOrderMark.size());

    while (startsWith (at, "<?") || startsWith (at, "<!"))
    {
        const std::string_view terminator = startsWith (at, "<!--") ? "-->" : ">";
        const auto end = text.find (terminator, at);
        if (end == std::string_view::npos)
            return {};
        at = nextNonBlank (end + terminator.size());
    }

    if (!startsWith (at, "<"))
        return {};
    const auto name = text.substr (at + 1, text.find_first_of (" \t\r\n/>", at + 1) - (at + 1));
    return juce::String::fromUTF8 (name.data(), (int) name.size());
}

int nestingDepth (const juce::XmlElement& element)
{
    int deepest = 0;
    for (const auto* child : element.getChildIterator())
        deepest = std::max (deepest, nestingDepth (*child));
    return deepest + 1;
}

// Read as the synth reads them, from the tree: an XML element's attributes are a list that
// costs a walk from its start to reach each one.
juce::String repeatedAttribute (const juce::ValueTree& tree)
{
    std::vector<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).toString());
    std::sort (names.begin(), names.end());
    if (const auto repeat = std::adjacent_find (names.begin(), names.end()); repeat != names.end())
        return "element <" + excerpt (tree.getType().toString()) + "> repeats the attribute " + quoted (*repeat);

    for (const auto& child : tree)
        if (auto found = repeatedAttribute (child); found.isNotEmpty())
            return found;
    return {};
}

// Why the synth refuses a document whose root element is its own, where that can be found.
juce::String refusalReason (const juce::MemoryBlock& textBytes)
{
    const auto text = textBytes.toString();
    if (text.containsIgnoreCase ("<!DOCTYPE") ||
        text.length() - text.removeCharacters ("<").length() > mostTagsToExplain)
        return {};

    juce::XmlDocument document (text);
    const auto xml = document.getDocumentElement();
    if (xml == nullptr)
        return "its XML does not parse: " + document.getLastParseError();
    if (nestingDepth (*xml) > SavedState::maxNesting)
        return "it nests elements more than " + juce::String (SavedState::maxNesting) + " levels deep";
    return repeatedAttribute (juce::ValueTree::fromXml (*xml));
}

// Says, as --set does, where the state's entries are taken differently than written.
void warnAboutEntries (MorvekProcessor& processor, const juce::XmlElement& state, const juce::String& fileName)
{
    std::map<juce::String, const juce::XmlElement*> lastEntry;
    std::map<juce::String, int> timesGiven;
    juce::StringArray order;

    for (const auto* entry : state.getChildIterator())
    {
        if (!entry->hasAttribute ("id"))
            continue;
        const auto id = entry->getStringAttribute ("id");
        if (timesGiven[id]++ == 0)
            order.add (id);
        lastEntry[id] = entry;
    }

    for (const auto& id : order)
    {
        const auto* entry = lastEntry[id];
        auto* parameter = processor.apvts.getParameter (id);
        const auto where = " in " + fileName;

        if (parameter == nullptr)
        {
            warn ("state entry " + quoted (id) + where + " names no parameter; it does nothing");
            continue;
        }
        if (timesGiven[id] > 1)
            warn (id + " is given " + juce::String (timesGiven[id]) + " times" + where + "; the last one counts");

        const auto taken = describeValue (*parameter, plainValueOf (*parameter));
        if (!entry->hasAttribute ("value"))
        {
            warn (id + " has no value" + where + "; it takes " + taken);
            continue;
        }

        const auto valueText = entry->getStringAttribute ("value");
        if (const auto value = parseNumber (valueText))
            warnIfTakenDifferently (*parameter, *value, id + "=" + excerpt (valueText.trim()) + where);
        else
            warn (id + "=" + quoted (valueText) + where + " is not a number; the synth reads it as " + taken);
    }
}
} // namespace

void loadStateFile (MorvekProcessor& processor, const juce::File& file)
{
    const auto bytes = readInputFile (file, "state file", maxStateFileBytes);
    const auto name = quotedPath (file.getFullPathName());

    // Either the binary block the app saves, or the same document as plain XML. Anything else
    // (a WAV file, say) is no state before it is bad text; a state's text is then checked as every
    // text input is, and the synth is given the text checked.
    const auto text = isStateBlock (bytes) ? textOfStateBlock (bytes) : bytes;
    const auto* textStart = static_cast<const char*> (text.getData());
    const auto rootName = rootElementName ({textStart, readableTextBytes (textStart, text.getSize())});
    if (!rootName.equalsIgnoreCase (processor.apvts.state.getType().toString()))
        fail (name + " is not a saved Morvek state", unusableInput);

    const auto checked = checkedText ({textStart, text.getSize()}, name);
    const juce::MemoryBlock textBytes (checked.data(), checked.size());
    const auto block = stateBlockOf (textBytes);

    // The synth replaces its whole state tree when it accepts a state and leaves it alone when it
    // refuses one; the tree's identity tells which, without knowing its checks.
    const auto before = processor.apvts.state;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    if (processor.apvts.state == before)
    {
        const auto reason = refusalReason (textBytes);
        fail (name + " is a Morvek state the synth refuses whole" +
                  (reason.isEmpty() ? juce::String() : " (" + reason + ")") + "; nothing of it would load",
              unusableInput);
    }

    // Accepted, so its nesting is within what the parser handles.
    if (const auto xml = juce::parseXML (textBytes.toString()))
        warnAboutEntries (processor, *xml, name);
}
} // namespace morvektool
