#pragma once

// File handling that the tools share, so that none of them loses a file or reports a failure as
// success: inputs must be regular files, outputs must not be links, folders or devices, every
// output is written to a hidden temporary file beside its target and renamed over it only when
// complete, and every message carries the system's reason. Plain C++ on POSIX, no JUCE.
//
// Threads: every function may be called from any thread; an AtomicFile belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo::tools
{

/** The path in single quotes, for messages. */
std::string quoted (const std::string& path);

/** The system's text for an errno value ("No space left on device"). */
std::string systemReason (int errorNumber);

/** The path made absolute against the working folder (no links resolved). */
std::string absolutePath (const std::string& path);

/** True when the path names something (a dangling link counts). */
bool pathExists (const std::string& path);

/** True when the path names a regular file (links followed). */
bool isRegularFile (const std::string& path);

/** True when both paths name the same file: the same inode when both exist, else the same place
    once links in their folders are resolved. */
bool sameFile (const std::string& a, const std::string& b);

/** Checks that `path` is a regular file (links followed) that can be opened for reading; else
    `error` is "cannot read 'PATH': REASON". */
bool checkReadableFile (const std::string& path, std::string& error);

/** Checks that `path` may be written as an output: missing, or an existing regular file (not a
    symbolic link, folder, FIFO, device or socket); else `error` says why. */
bool checkOutputTarget (const std::string& path, std::string& error);

/** Makes the folder and any missing parents. */
bool makeFolders (const std::string& folder, std::string& error);

/** Before any work: checks that a file can be created in the folder of `path` (or, if that is
    still to be made, in its nearest existing parent) and that about `bytesNeeded` bytes are free
    there. Makes nothing. */
bool checkCanCreate (const std::string& path, std::uint64_t bytesNeeded, std::string& error);

/** A new file written beside its target under a hidden temporary name and renamed over the
    target by commit(). Until then (failure, destruction, or Ctrl-C once
    removeUnfinishedFilesOnInterrupt() is in force) the temporary file is removed and the target
    is untouched. Every write is checked; the first failure is kept with its reason. */
class AtomicFile
{
public:
    explicit AtomicFile (std::string targetPath);
    ~AtomicFile();

    AtomicFile (const AtomicFile&) = delete;
    AtomicFile& operator= (const AtomicFile&) = delete;

    /** Creates the temporary file (and the target's folder if missing). */
    bool open (std::string& error);

    bool write (const void* data, std::size_t numBytes);
    bool setPosition (std::uint64_t position);
    std::uint64_t position() const noexcept { return offset + buffer.size(); }
    bool failed() const noexcept { return failure != 0; }

    /** Flushes to disk and renames the file into place; `error` says why if any step or any
        earlier write failed. */
    bool commit (std::string& error);

    const std::string& target() const noexcept { return targetPath; }

private:
    bool flushBuffer();
    void discard();

    // JUCE's writers write headers a byte at a time: the bytes gather here first.
    static constexpr std::size_t bufferSize = 1 << 16;
    std::string buffer;

    std::string targetPath, temporaryPath;
    int fd = -1;
    int failure = 0;
    int slot = -1;
    std::uint64_t offset = 0;
    bool committed = false;
};

/** Makes Ctrl-C, a kill or a closed terminal delete every AtomicFile still being written before
    the program ends the way the signal would have ended it. Call once, from main. */
void removeUnfinishedFilesOnInterrupt();

} // namespace lumo::tools
