#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/**
    An advisory lock that one process at a time holds on a folder. Work that
    changes files takes it on the application data folder, so that two
    processes on one root (two clients, or a client and the window) never work
    on the same files at once.

    The lock is flock() on the file lockFileName inside the folder. That file is
    created with owner-only access and opened without following links; a file
    at its place that is not a plain file of this user (a link, a folder, a file
    of someone else) is refused, and with it the lock. The kernel releases the
    lock when the holder's process ends, however it ends, and the file is left
    in place for the next holder.

    Two objects lock each other out also within one process.

    Threads: an object belongs to the thread that uses it; acquire() blocks that
    thread. Different objects may be used on different threads.
*/
class FolderLock
{
public:
    //==============================================================================
    explicit FolderLock (const juce::File& folderToLock);

    /** Releases the lock when it is held. */
    ~FolderLock();

    enum class Result
    {
        acquired, // this object holds the lock
        busy, // another holder has it
        failed // it cannot be taken: see getError()
    };

    /** Takes the lock without waiting. Creates the folder when it is missing. */
    Result tryAcquire();

    /** Takes the lock, waiting for another holder to release it. onWait is called once,
        when the wait begins; shouldStop is asked while waiting, and true ends the wait.
        Returns true when this object holds the lock.
    */
    bool acquire (const std::function<void()>& onWait, const std::function<bool()>& shouldStop);

    /** Lets the lock go; nothing happens when it is not held. */
    void release();

    bool isHeld() const noexcept { return descriptor >= 0; }

    /** Why the last attempt failed; empty after success or a busy lock. */
    juce::String getError() const { return error; }

    /** The folder this object locks. */
    juce::File getFolder() const { return folder; }

    /** The name of the lock file in the folder. */
    static constexpr const char* lockFileName = "pelio.lock";

private:
    juce::File folder;
    int descriptor = -1;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderLock)
};
