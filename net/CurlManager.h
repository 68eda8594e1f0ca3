#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Orvo
{

/**
    Keeps libcurl's process-wide state initialised while anything uses it, and
    owns what the requests of the process share: TLS sessions and name lookups
    (one libcurl share object), and the idle connections of finished single
    requests (kept with their multi handles, which one request at a time
    takes over, so that no connection is ever used by two threads).

    There is at most one instance. getInstance() hands out shared references;
    libcurl is initialised when the first holder takes one and cleaned up when
    the last holder lets go, so a later getInstance() initialises it again.
    Every object that owns libcurl handles holds a reference for as long as
    its handles live, since the shared state must outlive them.

    Any thread may call getInstance(); the lock guards the creation of multi
    handles. The shared state carries its own locks.
*/
class CurlManager
{
public:
    using Ptr = std::shared_ptr<CurlManager>;

    /** The process-wide instance, created when no holder is left. */
    static Ptr getInstance();

    ~CurlManager();

    /** Held while libcurl is initialised or cleaned up and while a multi handle is created. */
    juce::CriticalSection& getLock() noexcept { return lock; }

    /** The libcurl share handle (a CURLSH*) that every easy handle of the process
        uses; null when libcurl could not create it.
    */
    void* getShareHandle() const noexcept;

    /** A multi handle (a CURLM*) with the open connections of earlier requests,
        or null when none is idle. The caller owns it until it hands it back.
    */
    void* takeIdleMultiHandle();

    /** Keeps a multi handle, whose transfers have all ended cleanly and whose easy
        handles have been removed, for a later request; cleans it up when enough
        are kept already.
    */
    void keepIdleMultiHandle (void* multiHandle);

    /** "curl/" followed by the version of the linked libcurl. */
    static juce::String getDefaultUserAgent();

private:
    CurlManager();

    struct Share;

    juce::CriticalSection lock;
    std::unique_ptr<Share> share;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlManager)
};

} // namespace Orvo
