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
    if (::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode))
        fail ("cannot read " + what + " " + name + ": it is a folder", unusableInput);

    // The buffer doubles as it fills, so that a large file is copied a few times in all rather
    // than once per chunk; it never holds more than one byte past the limit.
    juce::MemoryBlock bytes;
    size_t used = 0;
    constexpr size_t firstBufferBytes = 1 << 16;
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

juce::MemoryBlock checkedText (const char* bytes, size_t size, const juce::String& name)
{
    static constexpr char byteOrderMark[] = "\xef\xbb\xbf";
    constexpr size_t byteOrderMarkBytes = sizeof (byteOrderMark) - 1;
    if (size >= byteOrderMarkBytes && std::memcmp (bytes, byteOrderMark, byteOrderMarkBytes) == 0)
    {
        bytes += byteOrderMarkBytes;
        size -= byteOrderMarkBytes;
    }

    if (const auto end = readableTextBytes (bytes, size); end < size)
        fail (name + " line " + juce::String (lineAt (bytes, end)) +
                  (bytes[end] == 0 ? " holds a NUL byte, which text never does (is it UTF-16? save it as UTF-8)"
                                   : " is not UTF-8 text"),
              unusableInput);
    return {bytes, size};
}

size_t readableTextBytes (const char* bytes, size_t size)
{
    const auto* nul = static_cast<const char*> (std::memchr (bytes, 0, size));
    return firstInvalidUtf8Line (bytes, nul == nullptr ? size : (size_t) (nul - bytes));
}

juce::MemoryBlock readTextFile (const juce::File& file, const juce::String& what, size_t maxBytes)
{
    const auto bytes = readInputFile (file, what, maxBytes);
    return checkedText (static_cast<const char*> (bytes.getData()), bytes.getSize(),
                        quotedPath (file.getFullPathName()));
}
} // namespace morvektool
