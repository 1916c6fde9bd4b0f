/*
 * Tests how MorvekProcessor saves and restores its parameters as a binary block. The block is a
 * header followed by one line of XML, ending in a zero byte. The first tests check that block's
 * layout and that a save, load and save again gives the same bytes. The next ones check how
 * loading treats missing entries, the case of the root's name and entries it does not know. The
 * last two feed it broken, hostile or deeply nested blocks and expect every parameter to stay as
 * it was, while a nesting of sixteen levels still loads.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace morvektest;

namespace
{
// Returns the block that getStateInformation fills, so tests can compare saved states byte for
// byte.
juce::MemoryBlock saveState (MorvekProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Wraps the text in the binary form that copyXmlToBinary writes and loads it through
// setStateInformation, as a host would.
void loadXml (MorvekProcessor& p, const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Every parameter of a fresh processor except those named, as a saved-state document.
juce::String stateWithout (std::initializer_list<const char*> missing, const juce::String& root = "GrevlinState")
{
    // A fresh processor, so each value written is that parameter's default.
    MorvekProcessor source;
    juce::String xml = "<" + root + ">";
    for (auto* parameter : source.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto id = ranged->getParameterID();
        if (std::find_if (missing.begin(), missing.end(), [&] (auto* m) { return id == m; }) != missing.end())
            continue;
        // The written value is the plain value, taken back from the normalised one with
        // convertFrom0to1; reso's default written this way loads as 0.75 in
        // RootNameIgnoresCaseOnly.
        xml << "<PARAM id=\"" << id << "\" value=\"" << ranged->convertFrom0to1 (ranged->getValue()) << "\"/>";
    }
    return xml + "</" + root + ">";
}

// Normalised values in getParameters order, so comparing two vectors checks every parameter at
// once.
std::vector<float> allValues (MorvekProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}
} // namespace

TEST (State, BlockLayoutOfANewProcessor)
{
    MorvekProcessor p;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    // Eight header bytes plus the trailing zero mean a block with any XML in it is longer than 9
    // bytes.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The little-endian length at bytes 4 to 7 counts the XML text without its zero byte, so size
    // = 8 + length + 1.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // Reads exactly that many bytes, starting just after the header.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8), block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // The document is saved on a single line.
    EXPECT_FALSE (text.containsChar ('\n'));
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "GrevlinState");
    EXPECT_EQ (xml->getNumChildElements(), 96);
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");
}

TEST (State, RoundTripRestoresEveryParameterAndIsByteIdentical)
{
    MorvekProcessor source;
    setParam (source, "cutoff", 0.8f);
    setParam (source, "volume", -12.3f);
    setParam (source, "s7_note", 11.0f);
    setParam (source, "s5_gate", 1.0f);
    const auto first = saveState (source);

    MorvekProcessor restored;
    restored.setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_EQ (allValues (restored), allValues (source));
    // Saving the restored processor must give the same bytes, so a load neither loses nor reorders
    // anything.
    EXPECT_EQ (saveState (restored), first);

    MorvekProcessor fresh, another;
    const auto defaults = saveState (fresh);
    another.setStateInformation (defaults.getData(), (int) defaults.getSize());
    // The same must hold for a processor left at its defaults.
    EXPECT_EQ (saveState (another), defaults);
}

TEST (State, ToneFixUpAndMissingEntries)
{
    MorvekProcessor p;
    setParam (p, "tone", 0.9f);
    setParam (p, "cutoff", 0.8f);
    loadXml (p, stateWithout ({"tone", "cutoff"}));
    // When tone has no entry it is set to 0.65, while cutoff, also absent, keeps the 0.8 it had.
    EXPECT_FLOAT_EQ (rawParam (p, "tone"), 0.65f);
    EXPECT_FLOAT_EQ (rawParam (p, "cutoff"), 0.8f) << "a missing entry keeps the current value";

    setParam (p, "tone", 0.9f);
    // The replace relies on tone's default being written as text that starts with "0.65"; once
    // tone's entry is present, its 0.9 is taken as given.
    loadXml (p, stateWithout ({}).replace ("id=\"tone\" value=\"0.65", "id=\"tone\" value=\"0.9"));
    EXPECT_FLOAT_EQ (rawParam (p, "tone"), 0.9f);
}

TEST (State, RootNameIgnoresCaseOnly)
{
    MorvekProcessor p;
    setParam (p, "reso", 0.1f);
    // A root name that differs only in case still loads, so reso takes its written default.
    loadXml (p, stateWithout ({}, "grevlinstate"));
    EXPECT_FLOAT_EQ (rawParam (p, "reso"), 0.75f);

    setParam (p, "reso", 0.1f);
    // A root with another name is ignored, and reso keeps 0.1.
    loadXml (p, stateWithout ({}, "OtherState"));
    EXPECT_FLOAT_EQ (rawParam (p, "reso"), 0.1f);
}

TEST (State, UnknownEntriesAreCarriedAlong)
{
    MorvekProcessor p;
    // Adds an entry for an id the processor lacks, with an extra attribute, just before the
    // closing root tag.
    loadXml (p, stateWithout ({}).replace ("</GrevlinState>",
                                           "<PARAM id=\"future\" value=\"3\" extra=\"x\"/></GrevlinState>"));
    const auto block = saveState (p);
    // The next save must still hold that entry, with its attribute intact.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    auto* future = xml->getChildByAttribute ("id", "future");
    ASSERT_NE (future, nullptr);
    EXPECT_EQ (future->getStringAttribute ("extra"), "x");
}

TEST (State, BadBlocksChangeNothing)
{
    MorvekProcessor reference;
    const auto good = saveState (reference);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    auto withLength = [&] (juce::uint32 length)
    {
        juce::MemoryBlock b (good);
        auto* bytes = static_cast<juce::uint8*> (b.getData());
        for (int k = 0; k < 4; ++k)
            bytes[4 + k] = (juce::uint8) (length >> (8 * k));
        return b;
    };
    auto binaryOf = [] (const juce::String& text)
    {
        juce::MemoryBlock b;
        // The length field counts the UTF-8 text plus its trailing zero, and both are appended
        // after the header.
        const juce::uint32 header[2] = {juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356),
                                        juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.getNumBytesAsUTF8() + 1)};
        b.append (header, 8);
        b.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
        return b;
    };

    std::string nested;
    // 200000 opening tags and no closing ones, far past the depth the loader allows.
    for (int i = 0; i < 200000; ++i)
        nested += "<GrevlinState>";
    const juce::String deepNesting (nested);

    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases = {
        {"eight bytes", juce::MemoryBlock (goodBytes, 8)},
        {"wrong magic", wrongMagic},
        {"zero length", withLength (0)},
        {"negative length", withLength (0x80000001u)},
        {"truncated", juce::MemoryBlock (goodBytes, good.getSize() / 2)},
        {"malformed xml", binaryOf ("<GrevlinState><PARAM id=\"cutoff\" value=")},
        {"foreign root", binaryOf ("<Other><PARAM id=\"cutoff\" value=\"0.9\"/></Other>")},
        {"repeated attribute",
         binaryOf ("<GrevlinState><PARAM id=\"cutoff\" id=\"reso\" value=\"0.1\"/></GrevlinState>")},
        {"deep nesting", binaryOf (deepNesting)},
        {"not a number", binaryOf ("<GrevlinState><PARAM id=\"cutoff\" value=\"nan\"/><PARAM id=\"reso\" "
                                   "value=\"inf\"/><PARAM id=\"tone\" value=\"0.3\"/></GrevlinState>")},
    };

    for (const auto& [name, block] : cases)
    {
        MorvekProcessor p;
        // Values away from the defaults, so that any change made by a refused block shows.
        setParam (p, "cutoff", 0.9f);
        setParam (p, "reso", 0.2f);
        setParam (p, "tone", 0.3f);
        const auto before = allValues (p);
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (allValues (p), before) << name;
        // In the "not a number" case, the nan given for cutoff must not reach it.
        EXPECT_TRUE (std::isfinite (rawParam (p, "cutoff"))) << name;
    }

    MorvekProcessor p;
    const auto before = allValues (p);
    // Sizes 0 to 8 hold the header at most, with no XML.
    for (int size = 0; size <= 8; ++size)
        p.setStateInformation (goodBytes, size);
    // A null pointer with a nonzero size must also change nothing.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (allValues (p), before);

    // A length field larger than the block is cut to the bytes present.
    MorvekProcessor source;
    setParam (source, "cutoff", 0.42f);
    const auto block = saveState (source);
    auto longer = juce::MemoryBlock (block);
    auto* bytes = static_cast<juce::uint8*> (longer.getData());
    // Setting byte 6 adds 0x7F << 16, that is 8323072, to the length field, far more than the
    // block holds.
    bytes[6] = 0x7F;
    MorvekProcessor target;
    target.setStateInformation (longer.getData(), (int) longer.getSize());
    EXPECT_FLOAT_EQ (rawParam (target, "cutoff"), 0.42f);
}

// The depth check must see the document as the parser does. Each refused case once hid deep
// nesting from it (the parser then overflowed the stack), made the parser read past the end of
// the text, or sent it into an endless loop.
TEST (State, DepthCheckReadsTheTextAsTheParserDoes)
{
    auto repeat = [] (const std::string& piece, int times)
    {
        std::string s;
        for (int i = 0; i < times; ++i)
            s += piece;
        return s;
    };
    const std::string setsCutoff = "<PARAM id=\"cutoff\" value=\"0.1\"/>";
    // A case that gets deep nesting past the depth check would then also set cutoff to 0.1.
    const std::string deep = repeat ("<a>", 100000) + setsCutoff;

    struct Case
    {
        const char* name;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"stray quote in a tag", "<GrevlinState><a b\"" + deep, false},
        {"comment inside a tag", "<GrevlinState <!-- \" -->>" + deep, false},
        {"instruction ending after a quote", "<?pi > <x y=\"?><GrevlinState>" + deep, false},
        {"overlong UTF-8 '<'",
         "<GrevlinState>" +
             repeat ("\xC0\xBC"
                     "a>",
                     100000) +
             setsCutoff,
         false},
        {"invalid UTF-8 in an instruction",
         "<?pi " + repeat ("\xEB", 60) + "?><GrevlinState>" + setsCutoff + "</GrevlinState>", false},
        {"text after an instruction", "<GrevlinState><?pi?>text" + setsCutoff + "</GrevlinState>", false},
        {"seventeen levels",
         "<GrevlinState>" + setsCutoff + repeat ("<a>", 16) + repeat ("</a>", 16) + "</GrevlinState>", false},
        {"sixteen levels", "<GrevlinState>" + setsCutoff + repeat ("<a>", 15) + repeat ("</a>", 15) + "</GrevlinState>",
         true},
        {"comments, instructions, CDATA and entities",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- saved --><GrevlinState><!-- c --><?pi?>"
         "<PARAM id=\"cutoff\" value='0.1' note=\"a &amp; b &#x3C; &#60; &unknown;\" />"
         "<![CDATA[<a><a>]]>\n</GrevlinState>",
         true},
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock block;
        // Same layout as binaryOf in BadBlocksChangeNothing: the length counts the text plus the
        // zero byte appended after it.
        const juce::uint32 header[2] = {juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356),
                                        juce::ByteOrder::swapIfBigEndian ((juce::uint32) c.text.size() + 1)};
        block.append (header, 8);
        block.append (c.text.c_str(), c.text.size() + 1);

        MorvekProcessor p;
        setParam (p, "cutoff", 0.9f);
        const auto before = allValues (p);
        p.setStateInformation (block.getData(), (int) block.getSize());
        // A refused document must leave every parameter unchanged, not just cutoff.
        if (c.loads)
            EXPECT_FLOAT_EQ (rawParam (p, "cutoff"), 0.1f) << c.name;
        else
            EXPECT_EQ (allValues (p), before) << c.name;
    }
}
