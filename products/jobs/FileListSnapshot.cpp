/*
 * Holds a product's current file list behind an atomically swapped shared pointer and lets jobs
 * wait for a new one. Readers always get a non-null snapshot. Waiters register an event, which
 * clearing the hand-over flag signals.
 */
#include "products/jobs/FileListSnapshot.h"

namespace product
{

namespace
{
    FileListPointer getEmptyList()
    {
        // One shared empty list serves every product that has none yet, so get never returns null.
        static const FileListPointer empty = std::make_shared<const FileList>();
        return empty;
    }
} // namespace

//==============================================================================
FileListPointer CurrentFileList::get() const noexcept
{
    // This atomic load pairs with the atomic store in replace, so a reader never sees a
    // half-replaced pointer.
    auto current = std::atomic_load (&list);
    return current != nullptr ? current : getEmptyList();
}

void CurrentFileList::replace (FileListPointer newList) noexcept
{
    std::atomic_store (&list, std::move (newList));
}

FileListPointer CurrentFileList::make (std::vector<Filesystem::File> files, std::unordered_map<juce::uint32, std::string> urls)
{
    auto built = std::make_shared<FileList>();
    built->files = std::move (files);
    built->urls = std::move (urls);
    return built;
}

//==============================================================================
FileListHandOver& FileListHandOver::operator= (bool isPending) noexcept
{
    // Changing the flag under the lock that guards registration means a waiter that has just
    // registered cannot miss the signal from a clearing.
    const juce::ScopedLock sl (waitersLock);
    value = isPending;

    if (! isPending)
        for (auto* waiter : waiters)
            waiter->signal();

    return *this;
}

bool FileListHandOver::waitUntilClear (juce::WaitableEvent& wakeUp, const std::function<bool()>& shouldStop)
{
    {
        const juce::ScopedLock sl (waitersLock);
        waiters.addIfNotAlreadyThere (&wakeUp);
    }

    // Registered before the first look, so a clearing in between leaves the event signalled.
    while (load() && (shouldStop == nullptr || ! shouldStop()))
        wakeUp.wait (-1);

    const juce::ScopedLock sl (waitersLock);
    // Removing the event under the lock keeps a later clearing from signalling it after this call
    // has returned.
    waiters.removeFirstMatchingValue (&wakeUp);
    // After a stop the flag may still be set; false tells the caller the new list has not arrived.
    return ! load();
}

} // namespace product
