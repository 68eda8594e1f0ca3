#pragma once

#include "net/CurlManager.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace Orvo
{

/**
    Runs whole-body HTTP requests, each on a thread of its own, and delivers
    their results on the message thread.

    At most a given number of downloads run at once; the others wait in start
    order. A failed attempt can be retried, progress reports are throttled, and
    a download that is deleted (cancelAllDownloads(), or the manager's
    destructor) delivers nothing.

    Requests share the process's connections, TLS sessions and name lookups,
    so a request to a server that was asked before needs no new connection.

    Everything except blockingDownload() is called on the message thread, and
    every callback and listener call arrives there; none of them waits for the
    network. blockingDownload() may be called on any thread and calls nothing back.
*/
class DownloadManager
{
public:
    //==============================================================================
    /** The outcome of one download, handed to its completion callback. */
    struct DownloadResult
    {
        juce::URL url; // the request, with its POST data
        int downloadId = 0;
        int attempts = 0;
        juce::MemoryBlock data; // the body of the last attempt
        bool ok = false; // the whole body arrived with status 200
        int httpCode = 0; // the status of the last attempt that connected
        juce::StringPairArray responseHeaders; // repeated headers joined with ","
        juce::String error; // the stream's error text of a failed download
    };

    /** Watches every download of a manager. Called on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The manager's last download has been delivered and none is left. */
        virtual void allDownloadsFinished() {}

        /** Progress of a download; total is the largest int64 value when the length is unknown. */
        virtual void downloadProgress (juce::URL url, juce::int64 current, juce::int64 total, juce::int64 delta)
        {
            juce::ignoreUnused (url, current, total, delta);
        }
    };

    using CompletionCallback = std::function<void (DownloadResult)>;
    using ProgressCallback = std::function<void (juce::int64 current, juce::int64 total, juce::int64 delta)>;

    //==============================================================================
    /** connectTimeout: connection time-out of every request (ms);
        shutdownTimeout: how long deleting a running download waits for its thread (ms).
    */
    DownloadManager (int connectTimeout, int shutdownTimeout);

    /** Cancels every download; none of them delivers anything. */
    ~DownloadManager();

    //==============================================================================
    /** Starts a request for the URL text; it is a POST with postData as the body
        exactly when postData is not empty. Returns the download's id (from 1).
        Either callback may be empty.
    */
    int startAsyncDownload (const juce::String& url,
                            const juce::String& postData,
                            CompletionCallback completion,
                            ProgressCallback progress = {},
                            const juce::String& extraHeaders = {});

    /** Starts a request for the URL (a POST when it carries POST data). */
    int startAsyncDownload (const juce::URL& url,
                            CompletionCallback completion,
                            ProgressCallback progress = {},
                            const juce::String& extraHeaders = {});

    /** Runs one download on the calling thread, with the same attempts, and returns
        its result. Calls no callback or listener.
    */
    DownloadResult blockingDownload (const juce::URL& url, const juce::String& extraHeaders = {});

    /** Deletes every download: running ones are cancelled and waited for. None delivers anything. */
    void cancelAllDownloads();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    /** Extra attempts after a failed one (0 by default). */
    void setRetryLimit (int limit) { retryLimit = limit; }

    /** Pause between attempts, in seconds (none by default). */
    void setRetryDelay (double seconds) { retryDelay = seconds; }

    /** Shortest time between two progress reports of one download (1000 ms by default). */
    void setProgressInterval (int milliseconds) { progressInterval = milliseconds; }

    /** The largest single read, at most 128000 bytes (the default). */
    void setDownloadBlockSize (int bytes) { downloadBlockSize = bytes; }

    /** Priority of the download threads (low by default). */
    void setThreadPriority (juce::Thread::Priority newPriority) { priority = newPriority; }

    /** While paused, running downloads fail their current attempt and wait before the next. */
    void setPause (bool shouldPause) { pause = shouldPause; }
    bool isPaused() const noexcept { return pause; }

    /** The largest body a download takes, in bytes (-1, the default, takes any): one
        announced as larger is refused, and receiving stops as soon as more arrives.
        Such a download fails with the error "The answer is larger than … bytes".
    */
    void setMaximumBodySize (juce::int64 bytes) { maximumBodySize = bytes; }

    /** How many downloads run at once (100 by default); starts waiting ones at once. */
    void setConcurrentDownloadLimit (int limit);

    /** Downloads started or waiting that have not been delivered yet. */
    int getNumDownloads() const noexcept { return downloads.size(); }

    /** Downloads whose threads have been started and that have not been delivered yet. */
    int getNumRunningDownloads() const noexcept { return runningDownloads; }

    /** The size of the read buffer, and so the largest possible single read. */
    static constexpr int readBufferSize = 128000;

private:
    //==============================================================================
    class Download;

    void startWaitingDownloads();
    void downloadFinished (Download*);

    CurlManager::Ptr curlManager;
    juce::ListenerList<Listener> listeners;
    int nextId = 0;
    std::atomic<int> connectTimeout, shutdownTimeout;
    std::atomic<int> retryLimit { 0 };
    std::atomic<int> progressInterval { 1000 };
    std::atomic<int> downloadBlockSize { readBufferSize };
    juce::Thread::Priority priority = juce::Thread::Priority::low;
    std::atomic<double> retryDelay { 0.0 };
    std::atomic<juce::int64> maximumBodySize { -1 };
    int runningDownloads = 0;
    int maxDownloads = 100;
    juce::OwnedArray<Download> downloads;
    std::atomic<bool> pause { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (DownloadManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadManager)
};

} // namespace Orvo
