#include "InputFiles.h"

#include "ToolMessages.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvektool
{
namespace
{
juce::String sizeText (size_t bytes)
{
    constexpr size_t bytesPerMegabyte = 1 << 20;
    if (bytes >= bytesPerMegabyte)
        return juce::String ((juce::int64) (bytes / bytesPerMegabyte)) + " MB";
    return juce::String ((juce::int64) bytes) + " bytes";
}

// The first byte of a text that is not text: a NUL, or one that starts no well-formed UTF-8
// sequence (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF), with its line.
// JUCE's own check takes overlong forms and surrogates, and its decoder turns C0 80 into a NUL
// that would end the string there without a word.
struct FirstNonText
{
    size_t offset;    // the text's size when all of it is text
    size_t lineStart; // where that byte's line starts
    int line;         // 1-based; "\n", "\r\n" and a lone "\r" each end a line, as the readers read them
    bool isNul;
};

// How many continuation bytes follow a lead byte, and the range its first one must be in, which
// is what rules out the overlong forms (E0, F0), the surrogates (ED) and code points past
// U+10FFFF (F4); 0 continuations for a byte that leads nothing.
struct Utf8Lead
{
    int continuations;
    unsigned char firstLow = 0x80, firstHigh = 0xbf;
};

Utf8Lead utf8Lead (unsigned char lead)
{
    if (lead >= 0xc2 && lead <= 0xdf)
        return {1};
    if (lead == 0xe0)
        return {2, 0xa0, 0xbf};
    if (lead == 0xed)
        return {2, 0x80, 0x9f};
    if (lead >= 0xe1 && lead <= 0xef)
        return {2};
    if (lead == 0xf0)
        return {3, 0x90, 0xbf};
    if (lead >= 0xf1 && lead <= 0xf3)
        return {3};
    if (lead == 0xf4)
        return {3, 0x80, 0x8f};
    return {0};
}

FirstNonText firstNonText (const char* bytes, size_t size)
{
    const auto byteAt = [bytes] (size_t i) { return (unsigned char) bytes[i]; };
    FirstNonText found{size, 0, 1, false};
    for (size_t i = 0; i < size;)
    {
        const auto c = byteAt (i);
        if (c == 0)
        {
            found.offset = i;
            found.isNul = true;
            return found;
        }
        if (c < 0x80)
        {
            ++i;
            if (c == '\n' || (c == '\r' && (i == size || bytes[i] != '\n')))
            {
                ++found.line;
                found.lineStart = i;
            }
            continue;
        }

        const auto lead = utf8Lead (c);
        bool wellFormed = lead.continuations > 0 && size - i > (size_t) lead.continuations &&
                          byteAt (i + 1) >= lead.firstLow && byteAt (i + 1) <= lead.firstHigh;
        for (int k = 2; wellFormed && k <= lead.continuations; ++k)
            wellFormed = byteAt (i + (size_t) k) >= 0x80 && byteAt (i + (size_t) k) <= 0xbf;
        if (!wellFormed)
        {
            found.offset = i;
            return found;
        }
        i += 1 + (size_t) lead.continuations;
    }
    return found;
}
} // namespace

juce::MemoryBlock readInputFile (const juce::File& file, const juce::String& what, size_t maxBytes)
{
    const auto name = quotedPath (file.getFullPathName());
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT)
            fail (what + " " + name + " does not exist", unusableInput);
        fail ("cannot read " + what + " " + name + ": " + lastSystemError(), unusableInput);
    }

    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close (fd); }
    } closer{fd};

    struct stat info
    {
    };
    const bool gotInfo = ::fstat (fd, &info) == 0;
    if (gotInfo && S_ISDIR (info.st_mode))
        fail ("cannot read " + what + " " + name + ": it is a folder", unusableInput);

    // A regular file is read into a buffer of its size (and one byte more, to see its end);
    // otherwise the buffer doubles as it fills, so that a large stream is copied a few times in
    // all rather than once per chunk. It never holds more than one byte past the limit.
    juce::MemoryBlock bytes;
    size_t used = 0;
    const size_t firstBufferBytes = gotInfo && S_ISREG (info.st_mode) ? (size_t) info.st_size + 1 : 1 << 16;
    for (;;)
    {
        if (used == bytes.getSize())
            bytes.setSize (std::min (maxBytes + 1, std::max (firstBufferBytes, used * 2)));
        const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + used, bytes.getSize() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail ("cannot read " + what + " " + name + ": " + lastSystemError(), unusableInput);

        used += (size_t) got;
        if (used > maxBytes)
            fail (what + " " + name + " is larger than " + sizeText (maxBytes) + "; no real " + what + " is that large",
                  unusableInput);
        if (got == 0)
        {
            bytes.setSize (used);
            return bytes;
        }
    }
}

std::string_view checkedText (std::string_view text, const juce::String& name)
{
    constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    if (text.substr (0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix (byteOrderMark.size());

    if (const auto found = firstNonText (text.data(), text.size()); found.offset < text.size())
        fail (name + " line " + juce::String (found.line) +
                  (found.isNul ? " holds a NUL byte, which text never does (is it UTF-16? save it as UTF-8)"
                               : " is not UTF-8 text"),
              unusableInput);
    return text;
}

size_t readableTextBytes (const char* bytes, size_t size)
{
    const auto found = firstNonText (bytes, size);
    return found.isNul || found.offset == size ? found.offset : found.lineStart;
}

juce::MemoryBlock readTextFile (const juce::File& file, const juce::String& what, size_t maxBytes)
{
    auto bytes = readInputFile (file, what, maxBytes);
    const auto text = checkedText ({static_cast<const char*> (bytes.getData()), bytes.getSize()},
                                   quotedPath (file.getFullPathName()));
    bytes.removeSection (0, bytes.getSize() - text.size());
    return bytes;
}
} // namespace morvektool
