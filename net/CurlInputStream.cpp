/*
 * Reads an HTTP answer as a juce::InputStream through libcurl's multi interface. The constructor
 * creates the easy and multi handles, and the with... setters store options that connect() applies
 * once in setUp. connect then steps the transfer until the first body bytes arrive or it ends, and
 * records the status, headers and length. read() and setPosition() keep stepping, while libcurl's
 * callbacks fill a receive buffer that the reader drains. cancel() may come from another thread:
 * it sets a flag and wakes the wait, and the owning thread frees the handles. The free functions
 * build streams from a URL and read bodies whole.
 */
#include "net/CurlInputStream.h"
#include "net/CurlOptions.h"
#include "services/Logging.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <vector>

namespace Orvo
{

namespace
{
    /** Long waits would keep a cancelled stream's thread asleep; cancel() wakes
        the wait, and no step waits longer than this in any case.
    */
    constexpr int longestWaitMilliseconds = 100;

    // Text that is empty stays empty, so no bare line break becomes a header; "A: 1\n" is left as
    // it is, and "A: 1" gains "\r\n".
    void makeEndInLineBreak (juce::String& text)
    {
        if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
            text << "\r\n";
    }

    /** The URL's parameters as a form body, escaped the way the framework escapes them. */
    juce::String getFormParameters (const juce::URL& url)
    {
        // Names and values are parallel arrays. A parameter with an empty value is written as its
        // name alone: a=1 and b="" give "a=1&b".
        auto& names = url.getParameterNames();
        auto& values = url.getParameterValues();
        juce::String text;

        for (int i = 0; i < names.size(); ++i)
        {
            if (i > 0)
                text << '&';

            text << juce::URL::addEscapeChars (names[i], true);

            if (values[i].isNotEmpty())
                text << '=' << juce::URL::addEscapeChars (values[i], true);
        }

        return text;
    }

    /** Received bytes waiting for the reader. Reading advances an offset instead
        of moving what is left to the front, so a large backlog costs no copying.
    */
    class ReceiveBuffer
    {
    public:
        bool isEmpty() const noexcept { return readOffset == bytes.size(); }
        size_t getSize() const noexcept { return bytes.size() - readOffset; }

        void append (const char* data, size_t count) { bytes.insert (bytes.end(), data, data + count); }

        /** Copies up to count bytes to the destination (or drops them when it is null). */
        size_t take (void* destination, size_t count)
        {
            // With 100 bytes held and 60 taken, the offset passes half the size, so the first 60
            // are erased and the offset returns to 0. Taking all 100 instead clears the vector.
            auto amount = std::min (count, getSize());

            if (destination != nullptr && amount > 0)
                memcpy (destination, bytes.data() + readOffset, amount);

            readOffset += amount;

            if (readOffset == bytes.size())
            {
                bytes.clear();
                readOffset = 0;
            }
            else if (readOffset > bytes.size() / 2)
            {
                bytes.erase (bytes.begin(), bytes.begin() + (std::ptrdiff_t) readOffset);
                readOffset = 0;
            }

            return amount;
        }

    private:
        std::vector<char> bytes;
        size_t readOffset = 0;
    };
} // namespace

//==============================================================================
/*  The request's state and handles. The owning thread uses the handles without
    a lock; the lock only keeps the multi handle alive while cancel() wakes it
    from another thread, and clean-up takes it to free the handles.
*/
struct CurlInputStream::Request
{
    // The verb starts as the method's default; setUp sends a custom verb only when it has been
    // changed from this.
    Request (const juce::URL& u, bool post)
        : url (u), isPost (post), requestVerb (post ? "POST" : "GET")
    {
    }

    //==============================================================================
    bool create()
    {
        // Both locks are held while the handles are taken or created, so a cancel() on another
        // thread finds either no multi handle or a complete one.
        const juce::ScopedLock managerLock (manager->getLock());
        const juce::ScopedLock sl (lock);

        // An idle handle of an earlier request brings its open connections.
        multi = static_cast<CURLM*> (manager->takeIdleMultiHandle());

        if (multi == nullptr)
            multi = curl_multi_init();

        if (multi == nullptr)
            return false;

        easy = curl_easy_init();
        // On failure the constructor calls cleanUp, which frees whatever part was made.
        return easy != nullptr && curl_multi_add_handle (multi, easy) == CURLM_OK;
    }

    void cleanUp()
    {
        const juce::ScopedLock sl (lock);

        // Only a transfer that ended cleanly leaves its connection fit for another request.
        auto reusable = multi != nullptr && easy != nullptr && finished && stepError == 0 && ! cancelled;

        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle (multi, easy);

        if (headerList != nullptr)
            curl_slist_free_all (headerList);

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        // A reusable multi handle goes back to the manager instead of being freed; the next
        // create() takes it.
        if (reusable)
            manager->keepIdleMultiHandle (multi);
        else if (multi != nullptr)
            curl_multi_cleanup (multi);

        // The pointers are cleared, so a second cleanUp, such as the destructor's after a failure,
        // frees nothing twice.
        headerList = nullptr;
        easy = nullptr;
        multi = nullptr;
    }

    void cancel()
    {
        // The atomic flag is set before the lock is taken, so the owning thread sees it even while
        // it holds the lock in cleanUp. The wakeup is only sent while a multi handle exists.
        cancelled = true;

        const juce::ScopedLock sl (lock);

        if (multi != nullptr)
            curl_multi_wakeup (multi);
    }

    bool canStep() const
    {
        // A step error ends the transfer as surely as its end does; stepping on
        // would only spin.
        return stepError == 0 && easy != nullptr && ! cancelled;
    }

    //==============================================================================
    bool setUp()
    {
        // For GET the parameters stay in the query; for POST they are left out here and sent in
        // the body.
        auto requestUrl = url.toString (! isPost);

        makeEndInLineBreak (extraHeaders);

        if (isPost)
        {
            // With appending off, the body replaces postData: the form parameters first, then the
            // URL's own post data.
            juce::MemoryOutputStream body (postData, false);
            body << getFormParameters (url);
            body << url.getPostDataAsMemoryBlock();
            body.flush();

            if (! extraHeaders.containsIgnoreCase ("Content-Type"))
                extraHeaders << "Content-Type: application/x-www-form-urlencoded\r\n";

            makeEndInLineBreak (extraHeaders);
        }

        auto userAgent = CurlManager::getDefaultUserAgent();
        CURLcode result = CURLE_OK;

        // Once any option fails, later calls set nothing and result keeps the first failing code,
        // which becomes errorCode.
        auto set = [&] (CURLoption option, auto value)
        {
            if (result == CURLE_OK)
                result = curl_easy_setopt (easy, option, value);
        };

        CurlOptions::Request common;
        common.url = requestUrl.toRawUTF8();
        common.userAgent = userAgent.toRawUTF8();
        common.maximumRedirects = maximumRedirects;
        common.errorBuffer = errorText;

        // Assigning setCommon's result means a failure there also skips every set call that
        // follows.
        result = CurlOptions::setCommon (easy, common, *manager);

        set (CURLOPT_WRITEDATA, this);
        set (CURLOPT_WRITEFUNCTION, &Request::writeCallback);
        // An empty string asks libcurl to offer every encoding it supports and to decode the body
        // before the write callback sees it.
        set (CURLOPT_ACCEPT_ENCODING, "");
        set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);

        // A body announced as larger is refused before it is sent; the write callback
        // stops one that turns out larger.
        if (maximumBodySize >= 0)
            set (CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) maximumBodySize);

        if (isPost)
        {
            set (CURLOPT_READDATA, this);
            set (CURLOPT_READFUNCTION, &Request::readCallback);
            set (CURLOPT_SEEKDATA, this);
            set (CURLOPT_SEEKFUNCTION, &Request::seekCallback);
            set (CURLOPT_POST, 1L);
            set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postData.getSize());
        }

        // A verb such as "PUT" on a non-POST stream is sent as a custom request; "GET" or "POST"
        // matching the method needs nothing.
        if (requestVerb != (isPost ? "POST" : "GET"))
            set (CURLOPT_CUSTOMREQUEST, requestVerb.toRawUTF8());

        set (CURLOPT_HEADERDATA, this);
        set (CURLOPT_HEADERFUNCTION, &Request::headerCallback);

        // The milliseconds are rounded up to whole thousands, so 2500 gives 3 and 1 gives 1. Zero,
        // the default, passes 5000L instead, and a negative value sets nothing.
        if (connectionTimeout >= 0 && result == CURLE_OK)
            result = CurlOptions::setConnectionTimeout (easy, connectionTimeout == 0 ? 5000L : (long) ((connectionTimeout + 999) / 1000));

        if (result != CURLE_OK)
        {
            errorCode = (int) result;
            return false;
        }

        return true;
    }

    //==============================================================================
    void step()
    {
        if (stepError != 0 || multi == nullptr)
            return;

        // A cancelled request skips the wait. cancel() wakes a wait already in progress, so the
        // flag is checked again right after it.
        if (! cancelled)
        {
            auto waited = CurlOptions::waitForActivity (multi, longestWaitMilliseconds);

            if (waited != CURLM_OK)
            {
                stepError = (int) waited;
                return;
            }
        }

        if (cancelled)
        {
            cleanUp();
            return;
        }

        int running = 0;
        CURLMcode performResult;

        // The multi handle asks to be called again at once as long as it answers
        // CURLM_CALL_MULTI_PERFORM.
        do
        {
            performResult = curl_multi_perform (multi, &running);
        } while (performResult == CURLM_CALL_MULTI_PERFORM);

        if (performResult != CURLM_OK)
            stepError = (int) performResult;

        // When no transfer is running, the done message for this easy handle gives the result.
        // CURLE_OK leaves stepError at 0, and finished is set even if no message is found.
        if (running == 0)
        {
            int remaining = 0;

            while (auto* message = curl_multi_info_read (multi, &remaining))
            {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                {
                    stepError = (int) message->data.result;

                    if (message->data.result != CURLE_OK)
                        errorCode = (int) message->data.result;

                    break;
                }
            }

            finished = true;
        }
    }

    // The header callback keeps only the last response's block, so redirects and interim answers
    // add nothing. A line without ": " becomes a key with an empty value, and repeated names are
    // joined, so two Set-Cookie lines "a" and "b" give "a,b".
    void parseResponseHeaders()
    {
        juce::StringArray lines;
        lines.addLines (responseHeaderText);
        responseHeaders.clear();

        for (auto& line : lines)
        {
            if (line.trim().isEmpty())
                continue;

            auto key = line.upToFirstOccurrenceOf (": ", false, false);
            auto value = line.fromFirstOccurrenceOf (": ", false, false);

            if (responseHeaders.containsKey (key))
                responseHeaders.set (key, responseHeaders[key] + "," + value);
            else
                responseHeaders.set (key, value);
        }
    }

    // When a libcurl callback returns fewer bytes than it was given, libcurl aborts the transfer
    // with a write error. The callbacks use this to stop a failed or cancelled request.
    bool refusesData() const
    {
        return easy == nullptr || stepError != 0 || cancelled;
    }

    //==============================================================================
    static size_t writeCallback (char* data, size_t size, size_t count, void* userData)
    {
        auto& r = *static_cast<Request*> (userData);

        if (r.refusesData())
            return 0;

        auto total = size * count;
        // Skipped bytes count towards the limit too. With a limit of 1000, 900 bytes received and
        // a 200-byte chunk, the total of 1100 sets bodyTooLarge and aborts.
        r.bodyBytesReceived += (juce::int64) total;

        if (r.maximumBodySize >= 0 && r.bodyBytesReceived > r.maximumBodySize)
        {
            r.bodyTooLarge = true;
            return 0;
        }

        // setPosition sets bytesToSkip to drop bytes as they arrive. With 300 to skip and a
        // 200-byte chunk, the whole chunk is dropped and 100 stay to skip.
        auto skipped = (size_t) juce::jmin ((juce::int64) total, r.bytesToSkip);
        r.bytesToSkip -= (juce::int64) skipped;

        if (total > skipped)
            r.receiveBuffer.append (data + skipped, total - skipped);

        return total;
    }

    static size_t headerCallback (char* data, size_t size, size_t count, void* userData)
    {
        auto& r = *static_cast<Request*> (userData);

        if (r.refusesData())
            return 0;

        auto total = size * count;
        auto line = juce::String::fromUTF8 (data, (int) total);

        // A status line such as "HTTP/1.1 200 OK" has no colon. It starts a new header block, so
        // the headers of an earlier redirect or interim answer are dropped, and the status line
        // itself is never stored.
        if (! line.containsChar (':') && line.startsWithIgnoreCase ("HTTP/"))
            r.responseHeaderText.clear();
        else
            r.responseHeaderText << line;

        return total;
    }

    // Copies the post body from uploadPosition. The lower limit of 0 keeps a position past the end
    // from copying anything, and returning 0 ends the upload.
    static size_t readCallback (char* buffer, size_t size, size_t count, void* userData)
    {
        auto& r = *static_cast<Request*> (userData);

        if (r.uploadSource == nullptr)
            return 0;

        auto available = (juce::int64) r.uploadSource->getSize() - r.uploadPosition;
        auto amount = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) (size * count), available);

        if (amount > 0)
            memcpy (buffer, static_cast<const char*> (r.uploadSource->getData()) + r.uploadPosition, amount);

        r.uploadPosition += (juce::int64) amount;
        return amount;
    }

    // libcurl may rewind the body, for example to send it again. Every seek is clamped into
    // 0..size, so the read callback never starts outside postData.
    static int seekCallback (void* userData, curl_off_t offset, int origin)
    {
        auto& r = *static_cast<Request*> (userData);
        auto size = r.uploadSource != nullptr ? (juce::int64) r.uploadSource->getSize() : 0;

        if (origin == SEEK_SET)
            r.uploadPosition = (juce::int64) offset;
        else if (origin == SEEK_CUR)
            r.uploadPosition += (juce::int64) offset;
        else if (origin == SEEK_END)
            r.uploadPosition = size + (juce::int64) offset;

        r.uploadPosition = juce::jlimit ((juce::int64) 0, size, r.uploadPosition);
        return CURL_SEEKFUNC_OK;
    }

    //==============================================================================
    juce::URL url;
    CurlManager::Ptr manager = CurlManager::getInstance(); // what the handles share outlives them
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // A non-zero stepError stops all stepping. errorCode only keeps the libcurl code that
    // getErrorMessage appends.
    int stepError = 0;
    char errorText[CURL_ERROR_SIZE] = {};
    int errorCode = 0;
    int connectionTimeout = 0;
    int maximumRedirects = 5;
    bool isPost;
    juce::String requestVerb;
    // contentLength is -1 when the length is unknown or the body is encoded; statusCode stays -1
    // until connect reads it.
    juce::int64 contentLength = -1;
    juce::int64 position = 0;
    ReceiveBuffer receiveBuffer;
    juce::MemoryBlock postData;
    juce::String responseHeaderText;
    juce::String extraHeaders;
    int statusCode = -1;
    bool finished = false;
    juce::int64 bytesToSkip = 0;
    juce::int64 maximumBodySize = -1; // -1: no limit
    juce::int64 bodyBytesReceived = 0;
    bool bodyTooLarge = false;
    // uploadSource points to postData, and is set only when connect runs a POST.
    const juce::MemoryBlock* uploadSource = nullptr;
    juce::int64 uploadPosition = 0;
    std::function<bool (int, int)> sendProgress;
    std::atomic<bool> cancelled { false };
    juce::CriticalSection lock;

    juce::StringPairArray responseHeaders;
};

//==============================================================================
CurlInputStream::CurlInputStream (const juce::URL& url, bool usePost)
    : request (std::make_unique<Request> (url, usePost))
{
    // After a failed create the easy handle is null, so connect returns false and hasFailed
    // returns true.
    if (! request->create())
    {
        request->cleanUp();
        log ("curl initialization failed", logError);
    }
}

CurlInputStream::~CurlInputStream()
{
    request->cleanUp();
}

CurlInputStream& CurlInputStream::withExtraHeaders (const juce::String& extraHeaders)
{
    // Each block of headers is joined on a line break: "A: 1" followed by "B: 2" gives "A: 1\r\nB:
    // 2\r\n".
    makeEndInLineBreak (request->extraHeaders);
    request->extraHeaders << extraHeaders;
    makeEndInLineBreak (request->extraHeaders);
    return *this;
}

CurlInputStream& CurlInputStream::withConnectionTimeout (int timeoutMilliseconds)
{
    request->connectionTimeout = timeoutMilliseconds;
    return *this;
}

CurlInputStream& CurlInputStream::withRequestVerb (const juce::String& verb)
{
    request->requestVerb = verb;
    return *this;
}

CurlInputStream& CurlInputStream::withMaximumRedirects (int maximumRedirects)
{
    request->maximumRedirects = maximumRedirects;
    return *this;
}

CurlInputStream& CurlInputStream::withMaximumBodySize (juce::int64 maximumBytes)
{
    request->maximumBodySize = maximumBytes;
    return *this;
}

// Covers both the write callback's own stop and libcurl's refusal of a body announced as too
// large.
bool CurlInputStream::wasBodyTooLarge() const noexcept
{
    return request->bodyTooLarge || request->errorCode == (int) CURLE_FILESIZE_EXCEEDED;
}

//==============================================================================
bool CurlInputStream::connect (Listener* listener)
{
    // Only the first call connects. Later calls return its result and ignore their listener.
    if (connectCalled)
        return connectResult;

    connectCalled = true;
    connectResult = connectOnce (listener);
    return connectResult;
}

bool CurlInputStream::connectOnce (Listener* listener)
{
    auto& r = *request;

    // The easy handle is null after a failed create or an earlier cleanUp.
    if (r.easy == nullptr || r.cancelled)
        return false;

    if (! r.setUp())
    {
        r.cleanUp();
        return false;
    }

    if (r.extraHeaders.isNotEmpty())
    {
        r.headerList = CurlOptions::makeHeaderList (r.extraHeaders);

        if (r.headerList == nullptr)
        {
            r.cleanUp();
            return false;
        }

        curl_easy_setopt (r.easy, CURLOPT_HTTPHEADER, r.headerList);
    }

    if (listener != nullptr)
        r.sendProgress = [this, listener] (int sent, int total)
        { return listener->postDataSendProgress (*this, sent, total); };
    else
        r.sendProgress = [] (int, int)
        { return true; };

    if (r.isPost)
        r.uploadSource = &r.postData;

    juce::int64 lastUploadPosition = 0;

    // Steps until the first body bytes arrive or the transfer ends, so the status and headers are
    // in place before they are read. For a POST, each change in the upload position goes to the
    // listener, and a false answer abandons the request.
    while (! r.finished && r.receiveBuffer.isEmpty())
    {
        if (! r.canStep())
        {
            // A cancelled stream frees its handles on the thread that owns them.
            if (r.cancelled)
                r.cleanUp();

            break;
        }

        r.step();

        if (r.isPost && r.uploadPosition != lastUploadPosition)
        {
            lastUploadPosition = r.uploadPosition;

            // Positions and sizes are narrowed to int for the listener's interface.
            if (! r.sendProgress ((int) r.uploadPosition, (int) r.postData.getSize()))
            {
                r.sendProgress = nullptr;
                r.cleanUp();
                return false;
            }
        }
    }

    // The listener is only known for the duration of this call.
    r.sendProgress = nullptr;

    // Cancelling during the loop, or a failing setup, leaves no easy handle to query.
    if (r.easy == nullptr)
        return false;

    // When no answer arrived, libcurl reports a status of 0.
    long status = 0;
    auto result = curl_easy_getinfo (r.easy, CURLINFO_RESPONSE_CODE, &status);

    if (result == CURLE_OK)
        r.statusCode = (int) status;
    else
        r.errorCode = (int) result;

    r.contentLength = -1;
    r.parseResponseHeaders();

    // An encoded body's Content-Length gives the encoded size, not the decoded bytes that read()
    // delivers, so its length is left at -1.
    bool encoded = false;

    for (auto& key : r.responseHeaders.getAllKeys())
        if (key.equalsIgnoreCase ("content-encoding"))
            encoded = true;

    if (! encoded)
    {
        curl_off_t length = -1;

        // libcurl reports -1 when the answer announced no length.
        if (curl_easy_getinfo (r.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            r.contentLength = (juce::int64) length;
    }

    return true;
}

void CurlInputStream::connectIfNeeded()
{
    if (! connectCalled)
        connect (nullptr);
}

//==============================================================================
int CurlInputStream::getStatusCode() const noexcept
{
    return request->statusCode;
}

juce::StringPairArray CurlInputStream::getResponseHeaders() const
{
    return request->responseHeaders;
}

juce::String CurlInputStream::getErrorMessage()
{
    // The text buffer is cleared, so a later call does not also report libcurl's own text.
    if (wasBodyTooLarge())
    {
        std::fill (std::begin (request->errorText), std::end (request->errorText), 0);
        return "The answer is larger than " + juce::String (request->maximumBodySize) + " bytes";
    }

    juce::String message (request->errorText);
    // Each message is returned once: clearing the buffer keeps the next call from repeating it.
    std::fill (std::begin (request->errorText), std::end (request->errorText), 0);

    if (request->errorCode > 0)
        message << juce::String::formatted (" [%d]", request->errorCode);

    return message;
}

bool CurlInputStream::hasFailed() const
{
    return request->stepError != 0 || request->easy == nullptr || request->cancelled;
}

// With a known length the position must reach it, so 700 of 1000 bytes read gives false. Without a
// length the transfer must have finished, and nothing may wait in the buffer.
bool CurlInputStream::hasReadWholeBody() const
{
    auto& r = *request;

    if (hasFailed() || ! r.receiveBuffer.isEmpty())
        return false;

    if (r.contentLength >= 0)
        return r.position == r.contentLength;

    return r.finished;
}

void CurlInputStream::cancel()
{
    request->cancel();
}

//==============================================================================
juce::int64 CurlInputStream::getTotalLength()
{
    connectIfNeeded();
    return request->contentLength;
}

bool CurlInputStream::isExhausted()
{
    auto& r = *request;

    // While the transfer can still step, more bytes may come even if the buffer is empty now.
    if (r.finished || ! r.canStep())
        return r.receiveBuffer.isEmpty();

    return false;
}

int CurlInputStream::read (void* destBuffer, int maxBytesToRead)
{
    connectIfNeeded();

    if (maxBytesToRead <= 0)
        return 0;

    auto& r = *request;
    // Bytes arriving while reading go to the buffer, never to a skip left from setPosition.
    r.bytesToSkip = 0;
    int delivered = 0;

    // Fills the destination as far as it can, stepping the transfer whenever the buffer is empty,
    // with each step waiting at most 100 ms. It returns fewer bytes only at the end, after a
    // failure or after a cancel.
    while (delivered < maxBytesToRead)
    {
        if (r.receiveBuffer.isEmpty())
        {
            if (r.finished || ! r.canStep())
                break;

            r.step();
            continue;
        }

        auto amount = (int) r.receiveBuffer.take (static_cast<char*> (destBuffer) + delivered, (size_t) (maxBytesToRead - delivered));
        r.position += amount;
        delivered += amount;
    }

    // A cancelled stream frees its handles here, on the reading thread.
    if (r.cancelled)
        r.cleanUp();

    return delivered;
}

juce::int64 CurlInputStream::getPosition()
{
    return request->position;
}

// Moves forward only. From position 100 with 50 bytes buffered, a move to 400 takes the 50 and
// leaves 250 to skip as they arrive. If the transfer ends with 40 still unskipped, the position
// becomes 360 and the call returns false.
bool CurlInputStream::setPosition (juce::int64 newPosition)
{
    auto& r = *request;

    if (newPosition < r.position)
        return false;

    if (newPosition == r.position)
        return true;

    connectIfNeeded();

    auto toSkip = newPosition - r.position;
    auto fromBuffer = (juce::int64) r.receiveBuffer.take (nullptr, (size_t) juce::jmin (toSkip, (juce::int64) r.receiveBuffer.getSize()));
    r.position += fromBuffer;
    toSkip -= fromBuffer;

    if (toSkip == 0)
        return true;

    r.bytesToSkip = toSkip;

    while (r.bytesToSkip > 0 && ! r.finished && r.canStep())
        r.step();

    r.position += toSkip - r.bytesToSkip;
    auto allSkipped = r.bytesToSkip == 0;
    r.bytesToSkip = 0;
    return allSkipped;
}

//==============================================================================
std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url,
                                                      bool usePost,
                                                      ProgressFunction* progress,
                                                      void* context,
                                                      const juce::String& headers,
                                                      int timeOutMs,
                                                      juce::StringPairArray* responseHeaders,
                                                      int* statusCode,
                                                      int numRedirectsToFollow,
                                                      const juce::String& httpRequestCmd)
{
    if (url.isLocalFile())
        return url.getLocalFile().createInputStream();

    // Passes upload progress to the caller's function pointer; without a function the upload
    // always goes on.
    struct ProgressForwarder : public CurlInputStream::Listener
    {
        ProgressFunction* function;
        void* context;

        ProgressForwarder (ProgressFunction* f, void* c) : function (f), context (c) {}

        bool postDataSendProgress (CurlInputStream&, int bytesSent, int totalBytes) override
        {
            return function == nullptr || function (context, bytesSent, totalBytes);
        }
    };

    auto stream = std::make_unique<CurlInputStream> (url, usePost);

    if (headers.isNotEmpty())
        stream->withExtraHeaders (headers);

    if (timeOutMs != 0)
        stream->withConnectionTimeout (timeOutMs);

    if (httpRequestCmd.isNotEmpty())
        stream->withRequestVerb (httpRequestCmd);

    stream->withMaximumRedirects (numRedirectsToFollow);

    ProgressForwarder forwarder (progress, context);
    // The forwarder lives on this stack; connect drops its reference to the listener before
    // returning.
    auto connected = stream->connect (&forwarder);

    // The status and headers are handed back even when connecting failed.
    if (statusCode != nullptr)
        *statusCode = stream->getStatusCode();

    if (responseHeaders != nullptr)
        responseHeaders->addArray (stream->getResponseHeaders());

    if (! connected || stream->hasFailed())
        return {};

    return stream;
}

bool readWholeStream (juce::InputStream& stream, juce::MemoryBlock& destination)
{
    // Read in blocks rather than trusting the announced length: a server's
    // Content-Length decides nothing about how much memory is reserved.
    juce::HeapBlock<char> buffer (CurlInputStream::readBlockSize);
    // Bytes are appended after whatever the destination already holds.
    auto used = destination.getSize();

    for (;;)
    {
        auto count = stream.read (buffer, CurlInputStream::readBlockSize);

        if (count <= 0)
            break;

        // Grown by half again each time: growing block by block copies the whole body
        // at every step wherever the allocator cannot extend in place.
        if (used + (size_t) count > destination.getSize())
            destination.setSize (juce::jmax (used + (size_t) count, destination.getSize() + destination.getSize() / 2));

        destination.copyFrom (buffer, (int) used, (size_t) count);
        used += (size_t) count;
    }

    destination.setSize (used);

    // For a libcurl stream the result tells whether the whole body arrived; any other stream read
    // to its end counts as complete.
    if (auto* curlStream = dynamic_cast<CurlInputStream*> (&stream))
        return curlStream->hasReadWholeBody();

    return true;
}

bool readEntireBinaryStream (const juce::URL& url,
                             juce::MemoryBlock& destination,
                             bool usePost,
                             juce::StringPairArray* responseHeaders)
{
    // Follows up to 5 redirects and keeps the default connection time-out.
    auto stream = createInputStream (url, usePost, nullptr, nullptr, {}, 0, responseHeaders, nullptr, 5, {});

    if (stream == nullptr)
        return false;

    return readWholeStream (*stream, destination);
}

juce::String readEntireTextStream (const juce::URL& url, bool usePost)
{
    juce::MemoryBlock body;

    // Failing to read gives an empty string, just as an empty body does.
    if (! readEntireBinaryStream (url, body, usePost))
        return {};

    return juce::String::createStringFromData (body.getData(), (int) body.getSize());
}

} // namespace Orvo
