#include "net/DownloadManager.h"
#include "net/CurlInputStream.h"
#include "services/Logging.h"

#include <limits>

namespace Orvo
{

namespace
{
    /** The most that an announced length reserves for a body in advance. */
    constexpr juce::int64 maximumReservation = 64 * 1024 * 1024;
} // namespace

//==============================================================================
/*  One request on a thread of its own. The thread owns the stream and the
    result until the result is posted to the message thread; the message
    thread creates, starts, delivers and deletes the download.
*/
class DownloadManager::Download : public juce::Thread
{
public:
    Download (DownloadManager& ownerToUse, const juce::URL& url)
        : juce::Thread ("DownloadManager::Download"),
          result { url },
          owner (ownerToUse)
    {
        // Made here, on the creating thread, so that the download thread only copies it.
        selfReference = this;
    }

    ~Download() override
    {
        cancel();

        if (async)
            stopThread (owner.shutdownTimeout);

        masterReference.clear();
    }

    /** Stops the running attempt and any attempt to come. Any thread may call it. */
    void cancel()
    {
        cancelled = true;
        signalThreadShouldExit();
        notify();

        const juce::ScopedLock sl (streamLock);

        if (stream != nullptr)
            stream->cancel();
    }

    void run() override
    {
        runAttempts();

        if (async && ! shouldStop())
        {
            juce::MessageManager::callAsync ([download = selfReference]
                                             { deliverResult (download); });
        }
    }

    void runAttempts()
    {
        for (int i = 0; i < owner.retryLimit + 1 && ! shouldStop(); ++i)
        {
            ++result.attempts;

            if (tryDownload())
                break;

            // No pause after the last attempt: nothing follows it.
            if (i + 1 >= owner.retryLimit + 1)
                break;

            if (owner.retryDelay > 0.0)
                wait ((int) (owner.retryDelay * 1000.0));

            while (owner.pause && ! shouldStop())
                wait (500);
        }

        // Done with the network before the result is delivered, so that the
        // connection is free for whatever the result's receiver asks next.
        const juce::ScopedLock sl (streamLock);
        stream.reset();
    }

    DownloadResult result;
    std::unique_ptr<CurlInputStream> stream;
    CompletionCallback completionCallback;
    ProgressCallback progressCallback;
    DownloadManager& owner;
    juce::String headers;
    bool started = false;
    bool async = true;
    juce::uint32 lastProgress = 0;
    juce::int64 lastBytesSent = 0;

private:
    bool shouldStop() const
    {
        return cancelled || threadShouldExit();
    }

    bool tryDownload()
    {
        auto& url = result.url;
        const bool isPost = url.getPostDataAsMemoryBlock().getSize() > 0;
        result.ok = false;
        result.error = {};

        {
            // A new stream only while the download is not being cancelled, so
            // that cancel() always reaches the stream that is in use.
            const juce::ScopedLock sl (streamLock);

            if (cancelled)
                return false;

            stream = std::make_unique<CurlInputStream> (url, isPost);
        }

        if (headers.isNotEmpty())
            stream->withExtraHeaders (headers);

        stream->withConnectionTimeout (owner.connectTimeout);
        stream->withMaximumBodySize (owner.maximumBodySize);

        if (! stream->connect (nullptr))
        {
            if (result.error.isEmpty())
                result.error = stream->getErrorMessage();

            if (! shouldStop())
                log ("Failed to download: " + url.toString (false) + " " + result.error, logError);

            return false;
        }

        const auto status = stream->getStatusCode();
        result.httpCode = status;
        result.responseHeaders = stream->getResponseHeaders();
        result.data.reset();
        lastProgress = juce::Time::getMillisecondCounter();
        lastBytesSent = 0;

        const auto length = stream->getTotalLength();
        const auto limit = length < 0 ? std::numeric_limits<juce::int64>::max() : length;

        juce::HeapBlock<char> buffer (readBufferSize);
        juce::int64 bytesRead = 0;
        bool ok = false;

        // Grows geometrically instead of by each read; the announced length only
        // reserves up to a bound, since the server decides what it announces.
        juce::MemoryOutputStream body (result.data, false);

        if (length > 0)
            body.preallocate ((size_t) juce::jmin (length, maximumReservation));

        for (;;)
        {
            if (stream->isExhausted() || bytesRead >= limit || shouldStop())
                break;

            auto toRead = (int) juce::jmin (limit - bytesRead, (juce::int64) owner.downloadBlockSize, (juce::int64) readBufferSize);
            auto count = stream->read (buffer, toRead);

            if (owner.pause)
            {
                ok = false;
                break;
            }

            if (count > 0)
            {
                body.write (buffer, (size_t) count);
                bytesRead += count;
                ok = status == 200 && stream->hasReadWholeBody();
                updateProgress (bytesRead, limit, false);
                continue;
            }

            if (count == 0 && stream->isExhausted() && length < 0)
                ok = status == 200 && stream->hasReadWholeBody();
            else
                ok = false;

            break;
        }

        // A download that is being cancelled has not failed; it is not logged.
        if (! ok && status != 204 && ! shouldStop())
        {
            if (result.error.isEmpty())
                result.error = stream->getErrorMessage();

            log ("Failed to download: " + url.toString (false) + " " + result.error, logError);
        }

        updateProgress (bytesRead, limit, true);

        if (! ok && result.error.isEmpty())
            result.error = stream->getErrorMessage();

        result.ok = ok;
        return ok;
    }

    void updateProgress (juce::int64 current, juce::int64 total, bool force)
    {
        if (! progressCallback || ! async)
            return;

        auto now = juce::Time::getMillisecondCounter();

        if (! force && now - lastProgress < (juce::uint32) juce::jmax (0, owner.progressInterval.load()))
            return;

        auto delta = current - lastBytesSent;
        lastBytesSent = current;
        lastProgress = now;

        if (delta <= 0)
            return;

        juce::MessageManager::callAsync ([download = selfReference, url = result.url, current, total, delta]
                                         { deliverProgress (download, url, current, total, delta); });
    }

    static void deliverResult (const juce::WeakReference<Download>& download)
    {
        if (auto* d = download.get())
            d->owner.downloadFinished (d);
    }

    static void deliverProgress (const juce::WeakReference<Download>& download,
                                 const juce::URL& url,
                                 juce::int64 current,
                                 juce::int64 total,
                                 juce::int64 delta)
    {
        if (auto* d = download.get())
            d->owner.listeners.call ([&] (DownloadManager::Listener& l)
                                     { l.downloadProgress (url, current, total, delta); });

        // A listener may have deleted the download.
        if (auto* d = download.get())
            if (auto callback = d->progressCallback)
                callback (current, total, delta);
    }

    juce::CriticalSection streamLock;
    std::atomic<bool> cancelled { false };
    juce::WeakReference<Download> selfReference;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Download)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Download)
};

//==============================================================================
DownloadManager::DownloadManager (int connectTimeoutToUse, int shutdownTimeoutToUse)
    : curlManager (CurlManager::getInstance()),
      connectTimeout (connectTimeoutToUse),
      shutdownTimeout (shutdownTimeoutToUse)
{
}

DownloadManager::~DownloadManager()
{
    cancelAllDownloads();
    masterReference.clear();
}

int DownloadManager::startAsyncDownload (const juce::String& url,
                                         const juce::String& postData,
                                         CompletionCallback completion,
                                         ProgressCallback progress,
                                         const juce::String& extraHeaders)
{
    // juce::URL is constructed here, never assigned: assigning one copies its
    // empty POST data through a null pointer.
    return startAsyncDownload (postData.isNotEmpty() ? juce::URL (url).withPOSTData (postData) : juce::URL (url), std::move (completion), std::move (progress), extraHeaders);
}

int DownloadManager::startAsyncDownload (const juce::URL& url,
                                         CompletionCallback completion,
                                         ProgressCallback progress,
                                         const juce::String& extraHeaders)
{
    auto* download = new Download (*this, url);
    download->headers = extraHeaders;
    download->result.downloadId = ++nextId;
    download->completionCallback = std::move (completion);
    download->progressCallback = std::move (progress);
    downloads.add (download);

    startWaitingDownloads();
    return download->result.downloadId;
}

DownloadManager::DownloadResult DownloadManager::blockingDownload (const juce::URL& url, const juce::String& extraHeaders)
{
    Download download (*this, url);
    download.async = false;
    download.headers = extraHeaders;
    download.runAttempts();
    return std::move (download.result);
}

void DownloadManager::cancelAllDownloads()
{
    runningDownloads = 0;

    // Every thread is told to stop first, so that they wind down together
    // instead of one after the other.
    for (auto* download : downloads)
        download->cancel();

    downloads.clear();
}

void DownloadManager::addListener (Listener* listener)
{
    listeners.add (listener);
}

void DownloadManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void DownloadManager::setConcurrentDownloadLimit (int limit)
{
    maxDownloads = limit;
    startWaitingDownloads();
}

void DownloadManager::startWaitingDownloads()
{
    for (auto* download : downloads)
    {
        if (runningDownloads >= maxDownloads)
            break;

        if (! download->started)
        {
            download->started = true;
            ++runningDownloads;
            download->startThread (priority);
        }
    }
}

void DownloadManager::downloadFinished (Download* download)
{
    // Callbacks may delete this manager or cancel its downloads; both are
    // checked before anything else is touched. The body is moved, never copied.
    juce::WeakReference<DownloadManager> self (this);
    juce::WeakReference<Download> finished (download);
    auto result = std::move (download->result);
    auto size = (juce::int64) result.data.getSize();

    listeners.call ([&] (Listener& l)
                    { l.downloadProgress (result.url, size, size, 0); });

    if (self == nullptr || finished == nullptr)
        return;

    if (auto completion = download->completionCallback)
        completion (std::move (result));

    if (self == nullptr || finished == nullptr)
        return;

    --runningDownloads;
    downloads.removeObject (download);
    startWaitingDownloads();

    if (downloads.isEmpty())
        listeners.call ([] (Listener& l)
                        { l.allDownloadsFinished(); });
}

} // namespace Orvo
