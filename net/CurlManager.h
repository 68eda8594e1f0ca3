#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Orvo
{

/**
    Keeps libcurl's process-wide state initialised while anything uses it.

    There is at most one instance. getInstance() hands out shared references;
    libcurl is initialised when the first holder takes one and cleaned up when
    the last holder lets go, so a later getInstance() initialises it again.

    Any thread may call getInstance(); the lock guards the creation of multi
    handles.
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

    /** "curl/" followed by the version of the linked libcurl. */
    static juce::String getDefaultUserAgent();

private:
    CurlManager();

    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlManager)
};

} // namespace Orvo
