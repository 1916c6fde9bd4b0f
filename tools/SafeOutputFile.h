// Writing a tool's output so that a failure or an interruption never leaves a damaged file, and
// so that the output can be anything a script points it at.

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace morvektool
{
// One output of a tool, by the path the user gave:
//   - "-" is standard output (refused when it is a terminal);
//   - a symlink is followed to its target, which is what gets written (a dangling link creates it);
//   - a regular file, or a new one, is written whole or not at all: into a temporary file in the
//     same folder, renamed over the target only by commit(). An existing file keeps its
//     permissions (and, where allowed, its owner); a write-protected one is refused;
//   - any other existing node (a character device such as /dev/null, a FIFO) is streamed to in
//     place and never replaced by a regular file; a block device, socket or folder is refused.
// Failures end the tool through fail() with exit code unwritableOutput (3) and a message naming
// the path. The unfinished temporary file is removed by the destructor (so also when fail()
// unwinds), and on SIGINT, SIGTERM and SIGHUP, after which the tool dies of that signal.
class SafeOutputFile
{
public:
    // Checks the target without creating or opening anything, so a tool can check its output
    // before it does its work. Fails (unwritableOutput) when the target cannot be written: its
    // folder does not exist, it is a folder, a block device or socket, or it is write-protected.
    explicit SafeOutputFile (const juce::String& pathArgument);

    // Removes the temporary file unless commit() ran.
    ~SafeOutputFile();

    SafeOutputFile (const SafeOutputFile&) = delete;
    SafeOutputFile& operator= (const SafeOutputFile&) = delete;

    // True when the target is a regular file (existing or new) that commit() will replace.
    bool isRegularFile() const;

    // The path as the user gave it, for messages ("standard output" for "-").
    juce::String displayName() const;

    // The path, as given, that decides the file's type by its name ("" for "-"); a symlink's own
    // name, not its target's.
    juce::File givenFile() const;

    // Opens the destination and returns the stream to write to; call once. A FIFO blocks here
    // until a reader opens it. The stream cannot seek: write every byte in order. A write that
    // fails (disk full, reader gone) makes write() return false and is reported by commit().
    juce::OutputStream& open();

    // Fails (unwritableOutput) with the system's reason when a write to the stream has failed, so
    // a tool can stop at the first failed write rather than at commit().
    void failIfWriteFailed();

    // Finishes the output: flushes, and for a regular file syncs it to disk, gives it the
    // permissions the target had (or the usual ones for a new file) and renames it over the
    // target. Fails (unwritableOutput) when any write failed.
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace morvektool
