#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    A system-wide marker that exists exactly while its creator runs: other
    processes of the user may ask whether it exists.

    It is a lock file in the user's runtime folder, held with flock() for the
    creator's lifetime. The kernel lets the lock go when the process ends,
    however it ends, so a file left behind by a crash does not count as the
    marker. The file is created with owner-only access and opened without
    following links; anything else at its place is refused.

    Threads: an object belongs to the thread that made it; exists() may be
    called from any thread.
*/
class NamedMutex
{
public:
    /** Creates the marker; isHeld() says whether that worked. */
    explicit NamedMutex (const juce::String& name);

    /** Lets the marker go and removes its file. */
    ~NamedMutex();

    bool isHeld() const noexcept { return descriptor >= 0; }

    /** Whether a live process holds the marker of that name. */
    static bool exists (const juce::String& name);

    /** The file that stands for the marker. */
    static juce::File getFile (const juce::String& name);

private:
    juce::File file;
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NamedMutex)
};
