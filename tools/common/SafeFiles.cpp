/*
 * Writes output files so that a target path shows either its earlier content or the complete new
 * file. Bytes go through a buffer into a hidden temporary file in the target's folder, and
 * commit() flushes, syncs, closes and renames it over the target; any other ending deletes it. The
 * order is open(), then write() and setPosition(), then commit(), with the first failed write
 * remembered until commit() reports it. Open temporaries are also listed in a global slot table,
 * which the signal handler reads to delete them on an interrupt. The free functions test paths,
 * folders and space beforehand and explain a refusal through an error string.
 */
#include "SafeFiles.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace lumo::tools
{
namespace
{
    //==============================================================================
    // Temporary files still being written, so that an interrupted run can delete them from its
    // signal handler. Fixed slots and lock-free flags only: the handler may run at any moment on
    // any thread. Enough slots for the largest --jobs.
    struct UnfinishedFile
    {
        // `claimed` gives the slot to one owner; `ready` tells the signal handler that `path`
        // holds a complete, terminated string. The path is only changed while `ready` is false.
        std::atomic<bool> claimed { false }, ready { false };
        std::array<char, PATH_MAX> path {};
    };

    std::array<UnfinishedFile, 1100> unfinishedFiles;

    // Returns the index of the slot taken, or -1 if the path with its terminator doesn't fit or
    // every slot is in use. Callers treat -1 as "not covered on interrupt", not as an error.
    int claimSlot (const std::string& path)
    {
        if (path.size() >= PATH_MAX)
            return -1;

        for (std::size_t i = 0; i < unfinishedFiles.size(); ++i)
        {
            // A failed exchange writes true into `expected`, so it has to start as false again for
            // each slot.
            bool expected = false;

            if (unfinishedFiles[i].claimed.compare_exchange_strong (expected, true))
            {
                std::memcpy (unfinishedFiles[i].path.data(), path.c_str(), path.size() + 1);
                unfinishedFiles[i].ready.store (true, std::memory_order_release);
                return static_cast<int> (i);
            }
        }

        return -1;
    }

    void releaseSlot (int slot)
    {
        if (slot < 0)
            return;

        // `ready` must fall before `claimed`. In the other order a new owner could take the slot
        // and have its own `ready` flag wiped by this store.
        unfinishedFiles[static_cast<std::size_t> (slot)].ready.store (false, std::memory_order_release);
        unfinishedFiles[static_cast<std::size_t> (slot)].claimed.store (false, std::memory_order_release);
    }

    void removeUnfinishedFilesAndStop (int signalNumber)
    {
        // Only atomic loads and unlink() are used here, because a handler may have interrupted
        // code that holds a lock or is in the middle of an allocation.
        for (auto& file : unfinishedFiles)
            if (file.ready.load (std::memory_order_acquire))
                ::unlink (file.path.data());

        // With the default action restored, raising the signal again ends the process by that
        // signal, so the parent sees an interrupt rather than a normal exit. The signal is blocked
        // while its handler runs and takes effect on return.
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    //==============================================================================
    std::string folderOf (const std::string& path)
    {
        // "a/b.wav" gives "a", "b.wav" gives "." and "/b.wav" gives "/", so the result is never
        // empty and can always be followed by a slash and a name.
        const auto slash = path.find_last_of ('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr (0, slash);
    }

    std::string nameOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    const char* kindOfSpecialFile (mode_t mode)
    {
        if (S_ISDIR (mode))
            return "it is a folder";
        if (S_ISFIFO (mode))
            return "it is a named pipe (FIFO), not a regular file";
        if (S_ISCHR (mode) || S_ISBLK (mode))
            return "it is a device, not a regular file";
        if (S_ISSOCK (mode))
            return "it is a socket, not a regular file";
        return "it is not a regular file";
    }

    mode_t creationMode()
    {
        // umask() can only be read by setting it, so the mask is swapped out and put back once,
        // and the result is kept. A mask of 022 gives 0666 & ~022 = 0644.
        static const mode_t mode = [] {
            const auto mask = ::umask (0);
            ::umask (mask);
            return static_cast<mode_t> (0666 & ~mask);
        }();
        return mode;
    }

    /** Makes a new hidden file beside `target`; returns its descriptor or -1 with errno set. */
    int createHiddenFileBeside (const std::string& target, std::string& createdPath)
    {
        std::string pattern = folderOf (target) + "/." + nameOf (target) + ".lumo-XXXXXX";
        std::vector<char> name (pattern.begin(), pattern.end());
        name.push_back ('\0');

        // mkostemp() replaces the six X's in place, hence the writable, terminated copy. It
        // creates the file with mode 0600, which the fchmod() below widens to what an ordinarily
        // created file would get.
        const int fd = ::mkostemp (name.data(), O_CLOEXEC);
        if (fd >= 0)
        {
            createdPath = name.data();
            ::fchmod (fd, creationMode());
        }
        return fd;
    }
} // namespace

//==============================================================================
std::string quoted (const std::string& path) { return "'" + path + "'"; }

std::string systemReason (int errorNumber) { return std::strerror (errorNumber); }

// Only prefixes the working folder: "." and ".." parts and links stay as they are. If the working
// folder can't be determined, the path comes back unchanged and may still be relative.
std::string absolutePath (const std::string& path)
{
    if (! path.empty() && path[0] == '/')
        return path;

    std::array<char, PATH_MAX> here {};
    if (::getcwd (here.data(), here.size()) == nullptr)
        return path;

    return std::string (here.data()) + "/" + path;
}

bool pathExists (const std::string& path)
{
    struct stat info
    {};
    // lstat() doesn't follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat (path.c_str(), &info) == 0;
}

bool isRegularFile (const std::string& path)
{
    struct stat info
    {};
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

// If both paths exist, device and inode decide, so hard links and symbolic links to one file count
// as the same. Otherwise the places they name are compared as text.
bool sameFile (const std::string& a, const std::string& b)
{
    struct stat infoA
    {
    }, infoB {};

    if (::stat (a.c_str(), &infoA) == 0 && ::stat (b.c_str(), &infoB) == 0)
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;

    // Resolves the folder but not the last part, which may not exist yet. In a working folder /w,
    // "out.wav" and "./out.wav" both become "/w/out.wav".
    auto place = [] (const std::string& path) {
        std::array<char, PATH_MAX> folder {};
        const auto absolute = absolutePath (path);
        if (::realpath (folderOf (absolute).c_str(), folder.data()) == nullptr)
            return absolute;
        return std::string (folder.data()) + "/" + nameOf (absolute);
    };

    return place (a) == place (b);
}

bool checkReadableFile (const std::string& path, std::string& error)
{
    struct stat info
    {};

    if (::stat (path.c_str(), &info) != 0)
    {
        error = "cannot read " + quoted (path) + ": " + systemReason (errno);
        return false;
    }

    if (! S_ISREG (info.st_mode))
    {
        error = "cannot read " + quoted (path) + ": " + kindOfSpecialFile (info.st_mode);
        return false;
    }

    // Opening is the real test of permission. O_NONBLOCK keeps the call from hanging if the path
    // has become a named pipe since the stat().
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        error = "cannot read " + quoted (path) + ": " + systemReason (errno);
        return false;
    }

    ::close (fd);
    return true;
}

bool checkOutputTarget (const std::string& path, std::string& error)
{
    struct stat info
    {};

    // lstat() lets a symbolic link be seen as such; the final rename would replace the link
    // itself, not the file it points to. A missing target is fine, since it will be created.
    if (::lstat (path.c_str(), &info) != 0)
    {
        if (errno == ENOENT)
            return true;

        error = "cannot write " + quoted (path) + ": " + systemReason (errno);
        return false;
    }

    if (S_ISLNK (info.st_mode))
    {
        error = "cannot write " + quoted (path) + ": it is a symbolic link (name the file itself)";
        return false;
    }

    if (! S_ISREG (info.st_mode))
    {
        error = "cannot write " + quoted (path) + ": " + kindOfSpecialFile (info.st_mode);
        return false;
    }

    // An immutable or append-only file cannot be replaced, even by a rename; say so before the
    // work rather than after it.
    if (const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0)
    {
        int flags = 0;
        // A file system that doesn't support these flags makes the ioctl() fail, which counts as
        // not locked.
        const bool locked = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
        ::close (fd);

        if (locked)
        {
            error = "cannot write " + quoted (path) + ": " + systemReason (EPERM) + " (the file is immutable or append-only)";
            return false;
        }
    }

    return true;
}

bool makeFolders (const std::string& folder, std::string& error)
{
    const auto absolute = absolutePath (folder);
    std::size_t next = 1;

    // Creates one level per pass: for "/a/b" first "/a", then "/a/b", where no further slash is
    // found and substr() takes the whole string.
    for (;;)
    {
        const auto slash = absolute.find ('/', next);
        const auto prefix = absolute.substr (0, slash);

        if (! prefix.empty() && ::mkdir (prefix.c_str(), 0777) != 0)
        {
            // Saved because the stat() below may overwrite errno. EEXIST is accepted when the path
            // is a folder, which also covers one that another process has just made.
            const int reason = errno;
            struct stat info
            {};

            if (reason != EEXIST || ::stat (prefix.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            {
                error = "cannot create the folder " + quoted (prefix) + ": "
                        + (reason == EEXIST ? std::string ("a file of that name is in the way") : systemReason (reason));
                return false;
            }
        }

        if (slash == std::string::npos)
            return true;

        next = slash + 1;
    }
}

bool checkCanCreate (const std::string& path, std::uint64_t bytesNeeded, std::string& error)
{
    // Folders still to be made are made only when the file is written, so that a refusal leaves
    // nothing behind: the nearest folder that exists must take the new file (and the folders).
    auto folder = folderOf (absolutePath (path));
    struct stat info
    {};

    // Climbs to the nearest existing folder: for "/data/new/sub/a.wav" with only "/data" present,
    // it tries "/data/new/sub", "/data/new" and "/data". Errors other than ENOENT stop the climb.
    while (::stat (folder.c_str(), &info) != 0 && folder != "/")
    {
        if (errno != ENOENT)
        {
            error = "cannot write " + quoted (path) + ": " + systemReason (errno);
            return false;
        }
        folder = folderOf (folder);
    }

    if (! S_ISDIR (info.st_mode))
    {
        error = "cannot write " + quoted (path) + ": " + systemReason (ENOTDIR) + " (" + quoted (folder) + " is a file)";
        return false;
    }

    std::string probePath;
    // Creating a real file shows whether the folder accepts one, including on a read-only file
    // system.
    const int fd = createHiddenFileBeside (folder + "/probe", probePath);

    if (fd < 0)
    {
        error = "cannot write " + quoted (path) + ": " + systemReason (errno);
        return false;
    }

    ::close (fd);
    ::unlink (probePath.c_str());

    struct statvfs space
    {};
    if (::statvfs (folder.c_str(), &space) == 0)
    {
        // Root may also use the blocks that the file system reserves, so it is measured against
        // the larger count. If statvfs() fails, the space check is skipped.
        const auto freeBlocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
        const auto freeBytes = static_cast<std::uint64_t> (freeBlocks) * static_cast<std::uint64_t> (space.f_frsize);

        if (freeBytes < bytesNeeded)
        {
            // The need is rounded up and the free space down, so 2500 bytes needed with 2400 free
            // reads as 3 kB against 2 kB, not as two equal numbers.
            error = "cannot write " + quoted (path) + ": " + systemReason (ENOSPC) + " (it needs about "
                    + std::to_string (bytesNeeded / 1000 + 1) + " kB, " + std::to_string (freeBytes / 1000) + " kB are free)";
            return false;
        }
    }

    return true;
}

//==============================================================================
AtomicFile::AtomicFile (std::string target) : targetPath (std::move (target)) {}

AtomicFile::~AtomicFile() { discard(); }

// Serves the destructor, a reopening and both endings of commit(). Repeating it is harmless, since
// descriptor, path and slot are reset. The slot is released after the unlink(), so the handler
// covers the file until it is gone.
void AtomicFile::discard()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;

    if (! committed && ! temporaryPath.empty())
        ::unlink (temporaryPath.c_str());

    temporaryPath.clear();
    releaseSlot (slot);
    slot = -1;
}

bool AtomicFile::open (std::string& error)
{
    discard();
    committed = false;
    failure = 0;
    offset = 0;
    buffer.clear();
    buffer.reserve (bufferSize);

    if (! makeFolders (folderOf (absolutePath (targetPath)), error))
        return false;

    // The slot is claimed before the file exists, so that no moment passes in which an
    // interrupt would leave the file behind.
    const auto pattern = folderOf (absolutePath (targetPath)) + "/." + nameOf (targetPath) + ".lumo-XXXXXX";
    // The pattern has the same length as the final name, so the length check in claimSlot() also
    // covers the copy made below.
    slot = claimSlot (pattern);

    fd = createHiddenFileBeside (absolutePath (targetPath), temporaryPath);

    if (fd < 0)
    {
        const int reason = errno;
        releaseSlot (slot);
        slot = -1;
        error = "cannot write " + quoted (targetPath) + ": " + systemReason (reason);
        return false;
    }

    if (slot >= 0)
    {
        auto& entry = unfinishedFiles[static_cast<std::size_t> (slot)];
        // Lowering `ready` during the copy keeps the handler from using a half-written path.
        entry.ready.store (false, std::memory_order_release);
        std::memcpy (entry.path.data(), temporaryPath.c_str(), temporaryPath.size() + 1);
        entry.ready.store (true, std::memory_order_release);
    }

    return true;
}

bool AtomicFile::write (const void* data, std::size_t numBytes)
{
    if (fd < 0 || failure != 0)
        return false;

    // Pending bytes go out first if the new ones don't fit. A block of bufferSize or more
    // therefore always meets an empty buffer, and the assign() below overwrites nothing.
    if (buffer.size() + numBytes > bufferSize && ! flushBuffer())
        return false;

    if (numBytes < bufferSize)
    {
        buffer.append (static_cast<const char*> (data), numBytes);
        return true;
    }

    buffer.assign (static_cast<const char*> (data), numBytes);
    return flushBuffer();
}

bool AtomicFile::flushBuffer()
{
    const char* bytes = buffer.data();
    std::size_t left = buffer.size();

    while (left > 0 && failure == 0)
    {
        // write() may take only part: with 5000 bytes left and 4096 accepted, the loop goes on
        // with 904. `offset` advances by what was accepted, not by what is buffered.
        const auto written = ::write (fd, bytes, left);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            // A write that accepts nothing sets no errno, so it is recorded as a full disk; this
            // also prevents an endless loop.
            failure = written < 0 ? errno : ENOSPC;
            break;
        }

        bytes += written;
        left -= static_cast<std::size_t> (written);
        offset += static_cast<std::uint64_t> (written);
    }

    buffer.clear();
    return failure == 0;
}

bool AtomicFile::setPosition (std::uint64_t position)
{
    // After a failed write the file is lost anyway: moving about in it still works, so that a
    // writer finishing its header sees no second fault; commit() reports the first one.
    if (failure != 0)
    {
        buffer.clear();
        offset = position;
        return true;
    }

    // Buffered bytes belong to the old position and must be written before the descriptor moves.
    if (fd < 0 || ! flushBuffer())
        return false;

    if (::lseek (fd, static_cast<off_t> (position), SEEK_SET) < 0)
    {
        failure = errno;
        return false;
    }

    offset = position;
    return true;
}

bool AtomicFile::commit (std::string& error)
{
    // The reason is passed by value, so the system calls in discard() can't change it before it is
    // reported.
    auto fail = [this, &error] (const std::string& what, int reason) {
        error = what + ": " + systemReason (reason);
        discard();
        return false;
    };

    if (fd < 0)
        return fail ("cannot write " + quoted (targetPath), failure != 0 ? failure : EBADF);

    if (failure != 0 || ! flushBuffer())
        return fail ("cannot write " + quoted (targetPath), failure);

    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (::fsync (fd) != 0)
        return fail ("cannot write " + quoted (targetPath), errno);

    const int closed = ::close (fd);
    // Cleared before the result is examined, so that discard() doesn't close the same descriptor
    // number twice.
    fd = -1;

    if (closed != 0)
        return fail ("cannot write " + quoted (targetPath), errno);

    // Both names are in one folder, so the rename replaces an existing target in a single step.
    if (::rename (temporaryPath.c_str(), targetPath.c_str()) != 0)
        return fail ("cannot move the finished file into place at " + quoted (targetPath), errno);

    // Set before discard(), which would otherwise try to unlink the temporary name.
    committed = true;
    discard();
    return true;
}

void removeUnfinishedFilesOnInterrupt()
{
    struct sigaction action
    {};
    action.sa_handler = removeUnfinishedFilesAndStop;
    sigemptyset (&action.sa_mask);

    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signalNumber, &action, nullptr);
}

} // namespace lumo::tools
