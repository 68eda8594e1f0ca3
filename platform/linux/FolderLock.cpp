/*
 * Holds an exclusive flock on a lock file inside a folder, creating the folder when needed, so
 * that one process at a time works in it. tryAcquire makes one non-blocking attempt and reports
 * acquired, busy or failed, leaving a message in error. acquire repeats it every
 * waitStepMilliseconds until it gets an answer other than busy or is told to stop. The open
 * descriptor is the held lock: release unlocks and closes it, and the destructor calls release.
 */
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{
constexpr int waitStepMilliseconds = 50;
}

FolderLock::FolderLock (const juce::File& folderToLock)
    : folder (folderToLock)
{
}

FolderLock::~FolderLock()
{
    release();
}

FolderLock::Result FolderLock::tryAcquire()
{
    if (isHeld())
        return Result::acquired;

    error.clear();

    if (folder == juce::File() || ! folder.createDirectory().wasOk())
    {
        error = "The folder cannot be created: " + folder.getFullPathName();
        return Result::failed;
    }

    auto path = folder.getChildFile (lockFileName).getFullPathName();
    // O_NOFOLLOW makes open fail on a symlink at the lock name, and O_NONBLOCK keeps it from
    // hanging on a FIFO before the checks below.
    auto file = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR);

    if (file < 0)
    {
        error = "The lock file cannot be opened: " + path + " (" + juce::String (std::strerror (errno)) + ")";
        return Result::failed;
    }

    // Whatever is there must be a plain file of ours, not something another user
    // planted where we lock.
    struct stat info;

    // A single link rules out a hard link to someone else's file.
    if (::fstat (file, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
    {
        ::close (file);
        error = "The lock file is not a plain file of this user: " + path;
        return Result::failed;
    }

    // EINTR retries; EWOULDBLOCK means another holder and is reported as busy. The file is closed
    // on every failure.
    while (::flock (file, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EINTR)
            continue;

        auto reason = errno;
        ::close (file);

        if (reason == EWOULDBLOCK)
            return Result::busy;

        error = "The lock file cannot be locked: " + path + " (" + juce::String (std::strerror (reason)) + ")";
        return Result::failed;
    }

    descriptor = file;
    return Result::acquired;
}

bool FolderLock::acquire (const std::function<void()>& onWait, const std::function<bool()>& shouldStop)
{
    bool waiting = false;

    for (;;)
    {
        auto result = tryAcquire();

        if (result != Result::busy)
            return result == Result::acquired;

        // onWait runs once, on the first busy result, while shouldStop is asked after every one.
        if (! waiting)
        {
            waiting = true;

            if (onWait != nullptr)
                onWait();
        }

        if (shouldStop != nullptr && shouldStop())
            return false;

        juce::Thread::sleep (waitStepMilliseconds);
    }
}

void FolderLock::release()
{
    if (descriptor < 0)
        return;

    ::flock (descriptor, LOCK_UN);
    ::close (descriptor);
    descriptor = -1;
}
