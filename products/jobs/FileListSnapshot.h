#pragma once

#include "products/jobs/FileList.h"

#include <atomic>
#include <functional>
#include <memory>

namespace product
{

/** A product's file list as it was put in place: shared, never changed afterwards
    (only the per-file results marked mutable in Filesystem::File are written).
*/
using FileListPointer = std::shared_ptr<const FileList>;

//==============================================================================
/**
    The file list a product has now. A new list replaces the whole snapshot, so
    a job that took the list when it started keeps working on that one, and it
    stays alive until the last holder lets go of it.

    Threads: the message thread replaces it; any thread may take it.
*/
class CurrentFileList
{
public:
    CurrentFileList() = default;
    CurrentFileList (const CurrentFileList& other) noexcept : list (other.get()) {}
    CurrentFileList& operator= (const CurrentFileList& other) noexcept
    {
        replace (other.get());
        return *this;
    }

    /** The list in place now; never null (an empty list before the first one). */
    FileListPointer get() const noexcept;

    /** Puts a new list in place; null stands for an empty list. */
    void replace (FileListPointer newList) noexcept;

    /** A snapshot of the given entries, for lists built by hand. */
    static FileListPointer make (std::vector<Filesystem::File> files,
                                 std::unordered_map<juce::uint32, std::string> urls = {});

private:
    FileListPointer list;
};

//==============================================================================
/**
    Set while a new file list is on its way to the message thread. A job that
    needs the new list waits for it with waitUntilClear: clearing the flag wakes
    every waiter, and a waiter's own event (signalled by the job when it is
    asked to stop) wakes it too, so nothing polls.

    Copies carry the value only, so that records stay copyable.

    Threads: any.
*/
class FileListHandOver
{
public:
    FileListHandOver() = default;
    FileListHandOver (const FileListHandOver& other) noexcept : value (other.load()) {}
    FileListHandOver& operator= (const FileListHandOver& other) noexcept { return *this = other.load(); }

    /** Setting marks a hand-over as begun, clearing it as ended (waking the waiters). */
    FileListHandOver& operator= (bool isPending) noexcept;

    bool load() const noexcept { return value.load(); }
    operator bool() const noexcept { return load(); }

    /** Blocks until the flag is clear or shouldStop returns true, which is asked
        again each time wakeUp is signalled. Returns true when the flag is clear.
    */
    bool waitUntilClear (juce::WaitableEvent& wakeUp, const std::function<bool()>& shouldStop);

private:
    std::atomic<bool> value { false };
    juce::CriticalSection waitersLock;
    juce::Array<juce::WaitableEvent*> waiters;
};

} // namespace product
