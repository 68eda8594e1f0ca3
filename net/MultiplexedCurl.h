#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace Orvo
{

/**
    Runs many whole-body transfers at once, multiplexed over HTTP/2.

    Transfers are queued with addTransfer() and run by perform(), at most
    maxConcurrentStreams at a time, first queued first started. Each body is
    kept in memory until the transfer's final callback has run, or, for a
    streaming transfer, handed to its sink as it arrives; the transfer and its
    body are released right after the final callback, so memory stays bounded
    by the running transfers. A failed attempt (transport error or a status other
    than 200) is retried at once from an empty body until retryLimit attempts
    were made or onHttpError gives the transfer up.

    The engine belongs to one thread at a time: perform() runs its network loop
    on the calling thread, and every callback (shouldCancel, onDownloadSpeed,
    onHttpError and the transfers' callbacks) is called on that thread.
*/
class MultiplexedCurl
{
public:
    //==============================================================================
    /** One queued request and its result. Owned by the engine from addTransfer()
        until its final callback has returned (or perform() ends unfinished).
    */
    struct Transfer
    {
        MultiplexedCurl* owner = nullptr;
        juce::URL url;
        std::vector<juce::uint8> data; // the body received by the current attempt
        bool ok = true; // true after a final HTTP 200 without transport error
        bool finished = false; // true once the transfer will not be tried again
        int attempts = 0; // failed attempts so far
        juce::int64 bytesReceived = 0; // bytes received by the current attempt
        int httpCode = 0; // status of the last attempt; 0 when none arrived
        juce::String error; // libcurl's description, "HTTP Error " + status, or ""
        juce::String extraHeaders;
        juce::String responseHeaders; // raw header lines, as received
        std::function<void (Transfer&)> callback;

        /** When set (addStreamingTransfer), each chunk of a 200 body goes here instead
            of into data, and the body is never held in memory. Answering false ends
            the transfer at once, without a further attempt.
        */
        std::function<bool (const char* chunk, size_t size)> sink;
    };

    //==============================================================================
    explicit MultiplexedCurl (int maxConcurrentStreams);
    ~MultiplexedCurl();

    /** How many transfers run at once. */
    void setMaxConcurrentStreams (int maxConcurrentStreams);

    /** Queues a GET of the URL (its parameters form the query). Nothing is sent
        before perform(). The callback is called for every received chunk, after
        every failed attempt that will be retried (finished false, ok false) and
        once with finished true.
    */
    void addTransfer (const juce::URL& url,
                      std::function<void (Transfer&)> callback,
                      const juce::String& extraHeaders = {});

    /** Queues a GET whose body is handed to the sink chunk by chunk instead of being
        kept (see Transfer::sink); bodies of other statuses than 200 are not handed
        over. The callback is called as for addTransfer; the one after a failed
        attempt that will be retried (finished false, bytesReceived 0) means that
        what the sink received so far is void and the body starts again.
    */
    void addStreamingTransfer (const juce::URL& url,
                               std::function<bool (const char* chunk, size_t size)> sink,
                               std::function<void (Transfer&)> callback,
                               const juce::String& extraHeaders = {});

    /** Runs until every queued transfer has finished or shouldCancel answers true;
        transfers that have not finished by then are dropped without a final
        callback. Always returns true: results arrive through the callbacks.
    */
    bool perform();

    /** libcurl's description of the last failed transfer ("" when none); clears it. */
    juce::String takeErrorText();

    /** The last non-zero libcurl result of any call; for diagnostics only. */
    int getLastError() const noexcept;

    /** Bytes received by failed attempts during the last perform(). */
    juce::int64 getFailedBytes() const noexcept;

    /** Failed attempts during the last perform(). */
    int getFailedAttempts() const noexcept;

    /** The body bytes that the engine holds right now, over all its transfers. */
    juce::int64 getBodyBytesHeld() const noexcept;

    //==============================================================================
    /** Sent with every request; "curl/" + libcurl's version unless replaced. */
    juce::String userAgent;

    /** Attempts per transfer. */
    int retryLimit = 10;

    /** The largest body that a transfer kept in memory may have (-1, the default: any).
        One announced as larger is refused, and receiving stops as soon as more
        arrives; the transfer then ends at once, not ok, with the error "The answer is
        larger than … bytes". Streaming transfers are not limited by it.
    */
    juce::int64 maximumBodySize = -1;

    /** Polled once per loop turn; true stops perform(). */
    std::function<bool()> shouldCancel;

    /** Receives the summed current speed of the running transfers, in bytes per second. */
    std::function<void (double)> onDownloadSpeed;

    /** Asked about a failed attempt with a status of 300 or more; true gives the transfer up. */
    std::function<bool (int)> onHttpError;

private:
    //==============================================================================
    class Engine;
    std::unique_ptr<Engine> engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiplexedCurl)
};

} // namespace Orvo
