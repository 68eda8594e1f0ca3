#pragma once

#include "net/CurlInputStream.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace Orvo
{

/**
    Fetches one URL into memory on a thread of its own and calls back once on
    the message thread.

    ok says that a stream could be opened and its whole body arrived: an HTTP
    error page arrives as data with ok true, a body cut short by a broken
    connection with ok false. The owner deletes the object, normally from within the
    callback, which receives the object's address for that purpose. Deleting it
    earlier cancels the request; the callback is then not called.

    Created, deleted and called back on the message thread.
*/
class AsyncDownload : private juce::Thread,
                      private juce::AsyncUpdater
{
public:
    using Callback = std::function<void (AsyncDownload* source, juce::MemoryBlock data, bool ok)>;

    /** Starts the request at once, on a low-priority thread. */
    AsyncDownload (const juce::URL& url, Callback callback, int timeoutMs);

    ~AsyncDownload() override;

    const juce::URL& getUrl() const noexcept { return url; }

    /** The HTTP status of the answer, once the callback runs; 0 for a local file or
        when no answer arrived.
    */
    int getStatusCode() const noexcept { return statusCode; }

private:
    void run() override;
    void handleAsyncUpdate() override;

    juce::URL url;
    Callback callback;
    int timeoutMs = 0;
    bool ok = false;
    int statusCode = 0;
    juce::MemoryBlock data;

    juce::CriticalSection streamLock;
    CurlInputStream* stream = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncDownload)
};

} // namespace Orvo
