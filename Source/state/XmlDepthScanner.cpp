#include "state/XmlDepthScanner.h"

#include <algorithm>
#include <cstring>

namespace
{
// Reads a state's text the way juce::XmlDocument (JUCE 7) does, character for character and
// without recursing, to learn how deep its parse would go before it runs. A scanner with rules of
// its own is not enough: a stray quote, a comment inside a tag, a processing instruction or an
// overlong UTF-8 '<' can hide nesting from it that the parser then descends into. Text the parser
// would reject anyway is refused at the first error, and so are the few legal forms not followed
// here: a DOCTYPE (its entities can nest without bound) and entities that are not plain text.
class XmlDepthReader
{
public:
    using Text = juce::String::CharPointerType;

    explicit XmlDepthReader (Text text)
        : input (text)
    {
    }

    static constexpr int refused = -1;

    // The deepest element level of the document (the root is 1), up to limit + 1, where reading
    // stops; or refused.
    int readDocument (int limit)
    {
        if (input.isEmpty())
            return refused;

        skipWhiteSpace();
        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            const auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));
            if (headerEnd.isEmpty())
                return refused;
            input = headerEnd + 2;
            skipWhiteSpace();
        }
        if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
            return refused;

        const auto root = readStartTag();
        if (root != Tag::open)
            return root == Tag::closed ? 1 : refused;

        // The elements whose children are being read, the root first.
        int deepest = 1;
        for (int depth = 1; depth > 0;)
        {
            const auto beforeWhiteSpace = input;
            skipWhiteSpace();
            if (outOfData)
                return refused;

            if (*input != '<')
            {
                // Text after a processing instruction sends the parser back to the instruction
                // without moving on, for ever; that text is refused rather than read.
                input = beforeWhiteSpace;
                if (!readText() || input == beforeWhiteSpace)
                    return refused;
            }
            else if (input[1] == '/')
            {
                // The parser closes the innermost element whatever the name says.
                const int close = input.indexOf ((juce::juce_wchar) '>');
                if (close >= 0)
                    input += close + 1;
                --depth;
            }
            else if (input[1] == '!' &&
                     juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
            {
                if (!skipCData())
                    return refused;
            }
            else
            {
                deepest = std::max (deepest, depth + 1);
                if (deepest > limit)
                    return deepest;
                const auto child = readStartTag();
                if (child == Tag::refused)
                    return refused;
                if (child == Tag::open)
                    ++depth;
            }
        }
        return deepest;
    }

private:
    enum class Tag
    {
        refused,
        closed,
        open
    };

    Text input;
    bool outOfData = false;

    static bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        if (c < 160)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == ':' || c == '.';
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipPast (const char* terminator, int startOffset)
    {
        input += startOffset;
        const int end = input.indexOf (juce::CharPointer_ASCII (terminator));
        if (end < 0)
            outOfData = true;
        else
            input += end + (int) std::strlen (terminator);
    }

    // White space, comments and processing instructions, as the parser skips them between tokens.
    void skipWhiteSpace()
    {
        while (!outOfData)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
                outOfData = true;
            else if (*input == '<' && input[1] == '!' && input[2] == '-' && input[3] == '-')
                skipPast ("-->", 4);
            else if (*input == '<' && input[1] == '?')
                skipPast ("?>", 2);
            else
                break;
        }
    }

    bool readEntity()
    {
        ++input;
        for (auto* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            const int length = (int) std::strlen (name);
            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
            {
                input += length;
                return true;
            }
        }

        if (*input == '#')
        {
            ++input;
            const bool hex = *input == 'x' || *input == 'X';
            if (hex)
                ++input;
            else if (!juce::CharacterFunctions::isDigit (*input))
                return false;

            for (int digits = 0; *input != ';'; ++input)
                if (++digits > (hex ? 8 : 12) || (hex ? juce::CharacterFunctions::getHexDigitValue (*input) < 0
                                                      : !juce::CharacterFunctions::isDigit (*input)))
                    return false;
            ++input;
            return true;
        }

        // Without a DOCTYPE an unknown entity stays as its own name, which the parser reads as
        // elements when it begins with '<'.
        const int semicolon = input.indexOf ((juce::juce_wchar) ';');
        if (semicolon < 0 || (*input == '<' && semicolon > 1))
            return false;
        input += semicolon + 1;
        return true;
    }

    bool readQuotedString()
    {
        const auto quote = *input;
        ++input;
        for (;;)
        {
            const auto c = *input;
            if (c == 0)
                return false;
            if (c == quote)
            {
                ++input;
                return true;
            }
            if (c == '&')
            {
                if (!readEntity())
                    return false;
            }
            else
            {
                ++input;
            }
        }
    }

    // An element's start tag, up to the point where the parser would read its children.
    Tag readStartTag()
    {
        skipWhiteSpace();
        if (outOfData || *input != '<')
            return Tag::refused;

        ++input;
        if (!isIdentifierChar (*input))
        {
            skipWhiteSpace();
            if (outOfData || !isIdentifierChar (*input))
                return Tag::refused;
        }
        while (isIdentifierChar (*input))
            ++input;

        for (;;)
        {
            skipWhiteSpace();
            const auto c = *input;
            if (outOfData)
                return Tag::refused;
            if (c == '/' && input[1] == '>')
            {
                input += 2;
                return Tag::closed;
            }
            if (c == '>')
            {
                ++input;
                return Tag::open;
            }
            if (!isIdentifierChar (c))
                return Tag::refused;

            while (isIdentifierChar (*input))
                ++input;
            skipWhiteSpace();
            if (outOfData || *input != '=')
                return Tag::refused;
            ++input;
            skipWhiteSpace();
            if (outOfData)
                return Tag::refused;
            // An unquoted value ends the element there, children and all, without an error.
            if (*input != '"' && *input != '\'')
                return Tag::closed;
            if (!readQuotedString())
                return Tag::refused;
        }
    }

    bool readText()
    {
        for (;;)
        {
            const auto c = *input;
            if (c == 0)
                return false;
            if (c == '<')
            {
                if (input[1] != '!' || input[2] != '-' || input[3] != '-')
                    return true;
                skipPast ("-->", 4);
                if (outOfData)
                    return false;
            }
            else if (c == '&')
            {
                if (!readEntity())
                    return false;
            }
            else
            {
                ++input;
            }
        }
    }

    bool skipCData()
    {
        skipPast ("]]>", 9);
        return !outOfData;
    }
};
} // namespace

std::optional<int> XmlDepthScanner::predictDepth (const juce::String& xml, int limit)
{
    XmlDepthReader reader (xml.getCharPointer());
    const int depth = reader.readDocument (limit);
    if (depth == XmlDepthReader::refused)
        return std::nullopt;
    return depth;
}
