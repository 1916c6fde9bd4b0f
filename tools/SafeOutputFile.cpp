#include "SafeOutputFile.h"

#include "CommandLine.h"
#include "ToolMessages.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace morvektool
{
namespace
{
// A symlink chain longer than this is a loop, as the kernel also decides.
constexpr int maxSymlinkHops = 40;

// Bytes gathered before each write(): the renderer hands over one block at a time.
constexpr size_t writeBufferBytes = 1 << 16;

// A new file gets what open(O_CREAT) would give it under the user's umask.
constexpr mode_t newFileMode = 0666;

//==============================================================================
// Unfinished temporary files, removed if the tool is interrupted. A signal handler may only touch
// fixed memory, so the paths live in fixed slots.
constexpr int maxPendingFiles = 4;
char pendingPaths[maxPendingFiles][PATH_MAX] = {};
volatile std::sig_atomic_t pendingInUse[maxPendingFiles] = {};
constexpr std::array<int, 3> cleanupSignals{SIGINT, SIGTERM, SIGHUP};

// A signal handler, with C linkage as the C library calls it.
extern "C" void removePendingFilesAndDie (int signalNumber);
extern "C" void removePendingFilesAndDie (int signalNumber)
{
    for (int i = 0; i < maxPendingFiles; ++i)
        if (pendingInUse[i] != 0)
            ::unlink (pendingPaths[i]);

    // Dies of the same signal, so the caller sees how the tool ended; it arrives on return.
    struct sigaction defaultAction
    {
    };
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction (signalNumber, &defaultAction, nullptr);
    ::raise (signalNumber);
}

// Holds the cleanup signals off while the slots change, so a handler never sees half a path.
class SignalsHeldOff
{
public:
    SignalsHeldOff()
    {
        sigset_t set;
        sigemptyset (&set);
        for (int s : cleanupSignals)
            sigaddset (&set, s);
        pthread_sigmask (SIG_BLOCK, &set, &previous);
    }
    ~SignalsHeldOff() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous;
};

void installCleanupHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    for (int s : cleanupSignals)
    {
        struct sigaction current
        {
        };
        ::sigaction (s, nullptr, &current);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (current.sa_handler == SIG_IGN)
            continue;

        struct sigaction action
        {
        };
        action.sa_handler = removePendingFilesAndDie;
        sigemptyset (&action.sa_mask);
        ::sigaction (s, &action, nullptr);
    }
}

// Call with the signals held off.
int registerPendingFile (const juce::String& path)
{
    installCleanupHandlers();
    for (int i = 0; i < maxPendingFiles; ++i)
    {
        if (pendingInUse[i] == 0)
        {
            path.copyToUTF8 (pendingPaths[i], PATH_MAX);
            pendingInUse[i] = 1;
            return i;
        }
    }
    return -1; // More outputs than slots: that one is only cleaned up by the destructor.
}

void forgetPendingFile (int slot)
{
    if (slot >= 0)
        pendingInUse[slot] = 0;
}

mode_t currentUmask()
{
    const mode_t mask = ::umask (0);
    ::umask (mask);
    return mask;
}

//==============================================================================
// A buffered, forward-only stream on a file descriptor that keeps the first write error for
// commit() to report.
class DescriptorStream : public juce::OutputStream
{
public:
    explicit DescriptorStream (int descriptor)
        : fd (descriptor)
    {
        buffer.reserve (writeBufferBytes);
    }

    void flush() override
    {
        const char* data = buffer.data();
        size_t remaining = buffer.size();
        while (remaining > 0 && error.isEmpty())
        {
            const auto written = ::write (fd, data, remaining);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                error = written < 0 ? lastSystemError() : juce::String ("nothing was written");
                break;
            }
            data += written;
            remaining -= (size_t) written;
        }
        buffer.clear();
    }

    bool setPosition (juce::int64 newPosition) override { return newPosition == position; }
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        if (error.isNotEmpty())
            return false;

        const auto* bytes = static_cast<const char*> (data);
        buffer.insert (buffer.end(), bytes, bytes + numBytes);
        position += (juce::int64) numBytes;
        if (buffer.size() >= writeBufferBytes)
            flush();
        return error.isEmpty();
    }

    // The first write error, or "" when every byte went out.
    juce::String error;

private:
    int fd;
    juce::int64 position = 0;
    std::vector<char> buffer;
};
} // namespace

//==============================================================================
struct SafeOutputFile::Impl
{
    enum class Kind
    {
        standardOutput,
        regularFile, // existing or new: written through a temporary file
        streamedNode // an existing device or FIFO, written in place
    };

    juce::String argument;
    juce::File given;    // the path as given, made absolute
    juce::String target; // after following symlinks
    Kind kind = Kind::regularFile;
    bool targetExists = false;
    struct stat targetInfo
    {
    };

    int fd = -1;
    juce::String temporaryPath;
    int pendingSlot = -1;
    std::unique_ptr<DescriptorStream> stream;
    bool committed = false;

    [[noreturn]] void refuse (const juce::String& why) const
    {
        fail ("cannot write " + quotedPath (argument) + ": " + why, unwritableOutput);
    }

    // Follows symlinks by hand, so that a dangling one still names the file to create.
    void resolveTarget()
    {
        target = given.getFullPathName();
        for (int hop = 0;; ++hop)
        {
            struct stat info
            {
            };
            if (::lstat (target.toRawUTF8(), &info) != 0)
            {
                if (errno != ENOENT)
                    refuse (lastSystemError());
                targetExists = false;
                return;
            }
            if (!S_ISLNK (info.st_mode))
            {
                targetExists = true;
                targetInfo = info;
                return;
            }
            if (hop == maxSymlinkHops)
                refuse ("too many levels of symbolic links");

            char link[PATH_MAX];
            const auto length = ::readlink (target.toRawUTF8(), link, sizeof (link) - 1);
            if (length < 0)
                refuse (lastSystemError());
            link[length] = 0;
            target =
                juce::File (target).getParentDirectory().getChildFile (juce::String::fromUTF8 (link)).getFullPathName();
        }
    }

    void check()
    {
        if (argument == "-")
        {
            kind = Kind::standardOutput;
            if (::isatty (STDOUT_FILENO))
                fail ("standard output is a terminal: redirect it (> file, | program) or give a file name",
                      unwritableOutput);
            return;
        }

        resolveTarget();
        if (!targetExists)
        {
            const auto folder = juce::File (target).getParentDirectory();
            if (!folder.isDirectory())
                fail ("output folder " + quotedPath (folder.getFullPathName()) + " does not exist", unwritableOutput);
            kind = Kind::regularFile;
            return;
        }

        const auto mode = targetInfo.st_mode;
        if (S_ISDIR (mode))
            fail (quotedPath (argument) + " is a folder, not a file", unwritableOutput);
        if (S_ISBLK (mode))
            refuse ("it is a block device (a disk); write to a file on it instead");
        if (S_ISSOCK (mode))
            refuse ("it is a socket");

        if (S_ISREG (mode))
        {
            kind = Kind::regularFile;
            // Even root, who may write anything, leaves a file that nobody may write alone.
            if ((mode & 0222) == 0 || ::access (target.toRawUTF8(), W_OK) != 0)
                refuse ("it is write-protected");
            return;
        }

        kind = Kind::streamedNode; // a character device or a FIFO
        if (::access (target.toRawUTF8(), W_OK) != 0)
            refuse (lastSystemError());
    }

    void openTemporary()
    {
        const juce::File targetFile (target);
        auto pattern = targetFile.getParentDirectory()
                           .getChildFile ("." + targetFile.getFileName() + ".XXXXXX")
                           .getFullPathName()
                           .toStdString();

        {
            const SignalsHeldOff heldOff;
            fd = ::mkstemp (pattern.data());
            if (fd < 0)
                refuse ("cannot create a file in " + quotedPath (targetFile.getParentDirectory().getFullPathName()) +
                        ": " + lastSystemError());
            temporaryPath = juce::String::fromUTF8 (pattern.c_str());
            pendingSlot = registerPendingFile (temporaryPath);
        }
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);

        if (targetExists)
        {
            // Best effort: only root, or the owner keeping its own group, may hand a file over.
            [[maybe_unused]] const int ownerKept = ::fchown (fd, targetInfo.st_uid, targetInfo.st_gid);
            ::fchmod (fd, targetInfo.st_mode & 07777);
        }
        else
        {
            ::fchmod (fd, newFileMode & ~currentUmask());
        }
    }

    void openStreamedNode()
    {
        // No O_CREAT and no O_TRUNC: the node stays what it is. A FIFO waits here for a reader.
        fd = ::open (target.toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            refuse (lastSystemError());
        if (::isatty (fd))
            refuse ("it is a terminal");
    }

    void removeTemporary()
    {
        if (fd >= 0 && kind != Kind::standardOutput)
            ::close (fd);
        fd = -1;
        if (temporaryPath.isNotEmpty())
        {
            const SignalsHeldOff heldOff;
            ::unlink (temporaryPath.toRawUTF8());
            forgetPendingFile (pendingSlot);
            temporaryPath.clear();
        }
    }
};

SafeOutputFile::SafeOutputFile (const juce::String& pathArgument)
    : impl (std::make_unique<Impl>())
{
    impl->argument = pathArgument;
    if (pathArgument.isEmpty())
        fail ("the output file name is empty", badCommandLine);
    if (pathArgument != "-")
        impl->given = fileFromArgument (pathArgument);
    impl->check();
}

SafeOutputFile::~SafeOutputFile()
{
    if (!impl->committed)
        impl->removeTemporary();
}

bool SafeOutputFile::isRegularFile() const
{
    return impl->kind == Impl::Kind::regularFile;
}

juce::String SafeOutputFile::displayName() const
{
    return impl->kind == Impl::Kind::standardOutput ? juce::String ("standard output") : impl->given.getFullPathName();
}

juce::File SafeOutputFile::givenFile() const
{
    return impl->given;
}

juce::OutputStream& SafeOutputFile::open()
{
    jassert (impl->stream == nullptr);
    switch (impl->kind)
    {
        case Impl::Kind::standardOutput:
            impl->fd = STDOUT_FILENO;
            break;
        case Impl::Kind::regularFile:
            impl->openTemporary();
            break;
        case Impl::Kind::streamedNode:
            impl->openStreamedNode();
            break;
    }
    impl->stream = std::make_unique<DescriptorStream> (impl->fd);
    return *impl->stream;
}

void SafeOutputFile::failIfWriteFailed()
{
    if (impl->stream != nullptr && impl->stream->error.isNotEmpty())
        impl->refuse (impl->stream->error);
}

void SafeOutputFile::commit()
{
    auto& d = *impl;
    jassert (d.stream != nullptr && !d.committed);
    d.stream->flush();
    failIfWriteFailed();

    if (d.kind == Impl::Kind::regularFile)
    {
        // On disk before the rename, so a crash leaves the old file or the new one, never half.
        if (::fsync (d.fd) != 0)
            d.refuse (lastSystemError());
        const int closed = ::close (d.fd);
        d.fd = -1;
        if (closed != 0)
            d.refuse (lastSystemError());

        const SignalsHeldOff heldOff;
        if (::rename (d.temporaryPath.toRawUTF8(), d.target.toRawUTF8()) != 0)
            d.refuse (lastSystemError());
        forgetPendingFile (d.pendingSlot);
        d.temporaryPath.clear();
    }
    else if (d.kind == Impl::Kind::streamedNode)
    {
        const int closed = ::close (d.fd);
        d.fd = -1;
        if (closed != 0)
            d.refuse (lastSystemError());
    }
    d.committed = true;
}
} // namespace morvektool
