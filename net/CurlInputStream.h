#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Orvo
{

/**
    One HTTP request whose response body is read as a blocking input stream.

    Nothing is sent until connect() or the first read; the network loop then
    runs on the reading thread, a step at a time, only as far as the reader
    needs. The request follows redirects, accepts compressed answers (decoded
    here, so the total length of an encoded body is unknown) and verifies the
    server's certificate.

    One thread owns the stream and calls everything except cancel(), which any
    thread may call without waiting for the network: it wakes the owning
    thread, whose next step frees the handles and stops.
*/
class CurlInputStream : public juce::InputStream
{
public:
    //==============================================================================
    /** Hears how much of a POST body has been sent. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called on the connecting thread while the body goes out. Return false to abort. */
        virtual bool postDataSendProgress (CurlInputStream& stream, int bytesSent, int totalBytes) = 0;
    };

    //==============================================================================
    /** Prepares the request. A POST sends the URL's parameters and POST data as
        the body; a GET sends the parameters as the query.
    */
    CurlInputStream (const juce::URL& url, bool usePost);
    ~CurlInputStream() override;

    /** Adds request header lines ("Name: value", separated by "\r\n"). */
    CurlInputStream& withExtraHeaders (const juce::String& extraHeaders);

    /** The connection time-out in milliseconds; 0 (the default) means 5000 seconds,
        a negative value no connection time-out and no low-speed abort. Any other
        value also aborts a transfer slower than 100 bytes per second for 10 seconds.
    */
    CurlInputStream& withConnectionTimeout (int timeoutMilliseconds);

    /** Replaces the request verb ("GET" or "POST" by default). */
    CurlInputStream& withRequestVerb (const juce::String& verb);

    /** How many redirects are followed (5 by default; 0 follows none). */
    CurlInputStream& withMaximumRedirects (int maximumRedirects);

    /** The largest body taken: one announced as larger is refused before it comes,
        and receiving stops as soon as more arrives. The stream then fails (see
        hasFailed and wasBodyTooLarge). -1 (the default) takes any size.
    */
    CurlInputStream& withMaximumBodySize (juce::int64 maximumBytes);

    //==============================================================================
    /** Sends the request and waits until the first body bytes or the end of the
        transfer arrive. Returns false when the request could not be set up, was
        cancelled or was aborted by the listener. Runs once; reading connects by itself.
    */
    bool connect (Listener* listener);

    /** The HTTP status of the final response, or -1 before it is known. */
    int getStatusCode() const noexcept;

    /** The headers of the final response; repeated headers are joined with ",". */
    juce::StringPairArray getResponseHeaders() const;

    /** libcurl's description of the failure (then cleared), with its code in
        brackets when one is known; "" when nothing failed.
    */
    juce::String getErrorMessage();

    /** True when the transfer stopped on an error, was cancelled or the handles are gone. */
    bool hasFailed() const;

    /** True when the body was refused for being larger than withMaximumBodySize allows. */
    bool wasBodyTooLarge() const noexcept;

    /** True once the reader has been handed the whole body: every byte of a known
        length, or everything up to a clean end of a body of unknown length. A body
        cut short by a broken connection, an error or a cancellation never is.
    */
    bool hasReadWholeBody() const;

    /** Stops the request. Any thread may call it; it never waits for the network.
        The owning thread's next step (or the destructor) frees the handles.
    */
    void cancel();

    //==============================================================================
    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    /** The size of the blocks that whole-body readers read. */
    static constexpr int readBlockSize = 65536;

private:
    //==============================================================================
    struct Request;

    bool connectOnce (Listener*);
    void connectIfNeeded();

    bool connectCalled = false, connectResult = false;
    std::unique_ptr<Request> request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlInputStream)
};

//==============================================================================
/** The progress function of createInputStream: (context, bytesSent, totalBytes) → false aborts. */
using ProgressFunction = bool (void* context, int bytesSent, int totalBytes);

/** Opens a URL for reading: a local file directly, anything else as a connected
    CurlInputStream. Returns null when the request failed to connect or ended in
    a transport error. An HTTP error status still gives a stream (see statusCode).
*/
std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url,
                                                      bool usePost,
                                                      ProgressFunction* progress,
                                                      void* context,
                                                      const juce::String& headers,
                                                      int timeOutMs,
                                                      juce::StringPairArray* responseHeaders,
                                                      int* statusCode,
                                                      int numRedirectsToFollow,
                                                      const juce::String& httpRequestCmd);

/** Reads what is left of the stream into the block, a block at a time. Returns
    false when a network stream's body was cut short (see hasReadWholeBody).
*/
bool readWholeStream (juce::InputStream& stream, juce::MemoryBlock& destination);

/** Reads a whole URL into the block. Returns whether a stream could be opened and
    its whole body was read (a body cut short by a broken connection is a failure).
*/
bool readEntireBinaryStream (const juce::URL& url,
                             juce::MemoryBlock& destination,
                             bool usePost = false,
                             juce::StringPairArray* responseHeaders = nullptr);

/** Reads a whole URL as text; "" when no stream could be opened or the body was cut short. */
juce::String readEntireTextStream (const juce::URL& url, bool usePost = false);

} // namespace Orvo
