// The depth scanner copies how juce::XmlDocument reads a text. If a JUCE upgrade changes the parser,
// the copy can be wrong without any state test noticing, and deep nesting could reach the parser
// again. So every case here is parsed by JUCE itself too, and the depth the scanner predicts must
// be the depth of the tree JUCE builds.

#include "state/XmlDepthScanner.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <string>

namespace
{
constexpr int limit = 16;

std::string repeat (const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

std::string nested (int levels)
{
    return repeat ("<a>", levels) + repeat ("</a>", levels);
}

// Element levels only: text and CDATA become text children, which do not nest.
int depthOf (const juce::XmlElement& element)
{
    int deepestChild = 0;
    for (auto* child : element.getChildIterator())
        if (!child->isTextElement())
            deepestChild = std::max (deepestChild, depthOf (*child));
    return 1 + deepestChild;
}
} // namespace

TEST (XmlDepthScanner, PredictsTheDepthJuceParsesTo)
{
    struct Case
    {
        const char* name;
        std::string text;
        int depth;
    };
    const Case cases[] = {
        {"a lone root", "<r/>", 1},
        {"flat state",
         "<GrevlinState><PARAM id=\"cutoff\" value=\"0.5\"/><PARAM id=\"reso\" value=\"1\"/></GrevlinState>", 2},
        {"at the limit", nested (limit), limit},
        {"one past the limit", nested (limit + 1), limit + 1},
        {"far past the limit", nested (200), limit + 1},
        {"self-closing children count as a level", "<r><a><b/></a></r>", 3},
        {"tags in a comment are not elements", "<r><!-- <a><b><c> --><a/></r>", 2},
        {"a comment between attributes", "<r <!-- x --> x=\"1\"><a><b/></a></r>", 3},
        {"tags in an instruction are not elements", "<r><?pi <a><b><c>?><a/></r>", 2},
        {"tags in CDATA are not elements", "<r><![CDATA[<a><b><c>]]><a><b/></a></r>", 3},
        {"tags in quoted values are not elements", "<r x=\"<a><b>\" y='\"<c>'><a/></r>", 2},
        {"entities in text and values", "<r v=\"&lt;a&gt; &#60; &#x3C;\">&amp;&lt;a&gt;<a>&quot;&apos;<b/></a></r>", 3},
        {"an unknown entity stays text", "<r>&unknown;<a/></r>", 2},
        {"an unquoted value ends its element, and the rest are siblings", "<r><a x=1><b><c/></b></a></r>", 3},
        {"a closing tag closes the innermost element whatever its name", "<r><a><b></x><c/></a></r>", 3},
        {"declaration and comments around the root",
         "<?xml version=\"1.0\"?>\n<!-- saved -->\n<r>\n  <a>\n    <b/>\n  </a>\n</r>\n", 3},
        {"white space inside tags", "<r   ><a\n x = \"1\" ><b\t/></a  ></r>", 3},
        {"non-ASCII text and values", "<r v=\"\xC3\xA9\"><a>\xE2\x82\xAC<b/></a></r>", 3},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = juce::String::fromUTF8 (c.text.data(), (int) c.text.size());
        const auto predicted = XmlDepthScanner::predictDepth (text, limit);
        ASSERT_TRUE (predicted.has_value());
        EXPECT_EQ (*predicted, c.depth);

        const auto parsed = juce::XmlDocument::parse (text);
        ASSERT_NE (parsed, nullptr) << "JUCE no longer parses this document";
        const int parsedDepth = depthOf (*parsed);
        if (*predicted <= limit)
            EXPECT_EQ (parsedDepth, *predicted);
        else
            EXPECT_GT (parsedDepth, limit);
    }
}

TEST (XmlDepthScanner, RefusesWhatTheParserRejectsOrItDoesNotFollow)
{
    const std::string refused[] = {
        "",
        "text only",
        "<r><a></r>",
        "<!DOCTYPE r [<!ENTITY e \"<a><a>\">]><r>&e;</r>",
        "<r x=\"unterminated><a/></r>",
        "<r><!-- unterminated comment <a/></r>",
        "<r><![CDATA[ unterminated <a/></r>",
        "<r>&#xZZ;</r>",
    };

    for (const auto& text : refused)
        EXPECT_FALSE (
            XmlDepthScanner::predictDepth (juce::String::fromUTF8 (text.data(), (int) text.size()), limit).has_value())
            << text;
}
