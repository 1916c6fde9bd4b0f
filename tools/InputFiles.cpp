#include "InputFiles.h"

#include "ToolMessages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// The 1-based line of the byte at `offset`.
int lineAt (const char* bytes, size_t offset)
{
    return 1 + (int) std::count (bytes, bytes + offset, '\n');
}

// The offset of the first byte of the first line that is not UTF-8, or size when all are.
// Line by line, because JUCE's check says only whether all of it is; a newline is never part of
// a longer sequence, so the lines are valid exactly when the whole is.
size_t firstInvalidUtf8Line (const char* bytes, size_t size)
{
    for (size_t start = 0; start < size;)
    {
        const auto* newline = static_cast<const char*> (std::memchr (bytes + start, '\n', size - start));
        const auto end = newline == nullptr ? size : (size_t) (newline - bytes) + 1;
        if (!juce::CharPointer_UTF8::isValidString (bytes + start, (int) (end - start)))
            return start;
        start = end;
    }
    return size;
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

    if (const auto end = readableTextBytes (text.data(), text.size()); end < text.size())
        fail (name + " line " + juce::String (lineAt (text.data(), end)) +
                  (text[end] == 0 ? " holds a NUL byte, which text never does (is it UTF-16? save it as UTF-8)"
                                  : " is not UTF-8 text"),
              unusableInput);
    return text;
}

size_t readableTextBytes (const char* bytes, size_t size)
{
    const auto* nul = static_cast<const char*> (std::memchr (bytes, 0, size));
    return firstInvalidUtf8Line (bytes, nul == nullptr ? size : (size_t) (nul - bytes));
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
