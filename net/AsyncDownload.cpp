#include "net/AsyncDownload.h"

namespace Orvo
{

namespace
{
    /** A cancelled request ends at the stream's next step; this only guards against a hang. */
    constexpr int stopTimeoutMilliseconds = 5000;
} // namespace

AsyncDownload::AsyncDownload (const juce::URL& urlToUse, Callback callbackToUse, int timeout)
    : juce::Thread ("AsyncDownload"),
      url (urlToUse),
      callback (std::move (callbackToUse)),
      timeoutMs (timeout)
{
    startThread (juce::Thread::Priority::low);
}

AsyncDownload::~AsyncDownload()
{
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (streamLock);

        if (stream != nullptr)
            stream->cancel();
    }

    stopThread (stopTimeoutMilliseconds);
    cancelPendingUpdate();
}

void AsyncDownload::run()
{
    std::unique_ptr<juce::InputStream> fileStream;
    std::unique_ptr<CurlInputStream> curlStream;
    juce::InputStream* input = nullptr;

    if (url.isLocalFile())
    {
        fileStream = url.getLocalFile().createInputStream();
        input = fileStream.get();
    }
    else
    {
        // The same request as createInputStream() makes, built here so that
        // the destructor can cancel it while it connects.
        curlStream = std::make_unique<CurlInputStream> (url, false);

        if (timeoutMs != 0)
            curlStream->withConnectionTimeout (timeoutMs);

        curlStream->withMaximumRedirects (5);

        {
            const juce::ScopedLock sl (streamLock);

            if (threadShouldExit())
                return;

            stream = curlStream.get();
        }

        if (curlStream->connect (nullptr) && ! curlStream->hasFailed())
        {
            input = curlStream.get();
            statusCode = curlStream->getStatusCode();
        }
    }

    // An error page still arrives as data with ok true; a body cut short does not.
    if (input != nullptr && ! threadShouldExit())
        ok = readWholeStream (*input, data);

    {
        const juce::ScopedLock sl (streamLock);
        stream = nullptr;
    }

    if (! threadShouldExit())
        triggerAsyncUpdate();
}

void AsyncDownload::handleAsyncUpdate()
{
    // The owner usually deletes this object from within the callback.
    if (auto call = callback)
        call (this, data, ok);
}

} // namespace Orvo
