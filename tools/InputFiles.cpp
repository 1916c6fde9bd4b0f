#include "InputFiles.h"

#include "ToolMessages.h"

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
} // namespace

juce::MemoryBlock readInputFile (const juce::File& file, const juce::String& what, size_t maxBytes)
{
    const auto name = quoted (file.getFullPathName());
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

    juce::MemoryBlock bytes;
    constexpr size_t chunkBytes = 1 << 16;
    for (;;)
    {
        const auto used = bytes.getSize();
        bytes.setSize (used + chunkBytes);
        const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + used, chunkBytes);
        if (got < 0 && errno == EINTR)
        {
            bytes.setSize (used);
            continue;
        }
        if (got < 0)
            fail ("cannot read " + what + " " + name + ": " + lastSystemError(), unusableInput);

        bytes.setSize (used + (size_t) got);
        if (bytes.getSize() > maxBytes)
            fail (what + " " + name + " is larger than " + sizeText (maxBytes) + "; no real " + what + " is that large",
                  unusableInput);
        if (got == 0)
            return bytes;
    }
}
} // namespace morvektool
