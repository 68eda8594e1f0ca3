#include "net/CurlInputStream.h"
#include "net/CurlTls.h"
#include "services/Logging.h"

#include <sys/select.h>

#include <cerrno>
#include <limits>

namespace Orvo
{

namespace
{
    /** Long waits would keep a cancelled stream's thread asleep; a cancelled
        stream notices at its next step, so a step never waits longer than this.
    */
    constexpr long longestWaitMilliseconds = 100;

    void makeEndInLineBreak (juce::String& text)
    {
        if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
            text << "\r\n";
    }

    /** The URL's parameters as a form body, escaped the way the framework escapes them. */
    juce::String getFormParameters (const juce::URL& url)
    {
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
} // namespace

//==============================================================================
CurlInputStream::CurlInputStream (const juce::URL& url, bool usePost)
    : request (url, usePost)
{
    request.requestVerb = usePost ? "POST" : "GET";

    auto manager = CurlManager::getInstance();
    bool ok = false;

    {
        const juce::ScopedLock managerLock (manager->getLock());
        const juce::ScopedLock sl (request.lock);

        request.multi = curl_multi_init();

        if (request.multi != nullptr)
        {
            request.easy = curl_easy_init();

            if (request.easy != nullptr)
                ok = curl_multi_add_handle (request.multi, request.easy) == CURLM_OK;
        }
    }

    if (! ok)
    {
        cleanUp();
        log ("curl initialization failed", logError);
    }
}

CurlInputStream::~CurlInputStream()
{
    cleanUp();
}

CurlInputStream& CurlInputStream::withExtraHeaders (const juce::String& extraHeaders)
{
    makeEndInLineBreak (request.extraHeaders);
    request.extraHeaders << extraHeaders;
    makeEndInLineBreak (request.extraHeaders);
    return *this;
}

CurlInputStream& CurlInputStream::withConnectionTimeout (int timeoutMilliseconds)
{
    request.connectionTimeout = timeoutMilliseconds;
    return *this;
}

CurlInputStream& CurlInputStream::withRequestVerb (const juce::String& verb)
{
    request.requestVerb = verb;
    return *this;
}

CurlInputStream& CurlInputStream::withMaximumRedirects (int maximumRedirects)
{
    request.maximumRedirects = maximumRedirects;
    return *this;
}

//==============================================================================
bool CurlInputStream::setUpRequest()
{
    auto& r = request;
    auto requestUrl = r.url.toString (! r.isPost);

    makeEndInLineBreak (r.extraHeaders);

    if (r.isPost)
    {
        juce::MemoryOutputStream body (r.postData, false);
        body << getFormParameters (r.url);
        body << r.url.getPostDataAsMemoryBlock();
        body.flush();

        if (! r.extraHeaders.containsIgnoreCase ("Content-Type"))
            r.extraHeaders << "Content-Type: application/x-www-form-urlencoded\r\n";

        makeEndInLineBreak (r.extraHeaders);
    }

    auto userAgent = CurlManager::getDefaultUserAgent();
    CURLcode result = CURLE_OK;

    auto set = [&] (CURLoption option, auto value)
    {
        if (result == CURLE_OK)
            result = curl_easy_setopt (r.easy, option, value);
    };

    set (CURLOPT_URL, requestUrl.toRawUTF8());
    set (CURLOPT_WRITEDATA, this);
    set (CURLOPT_WRITEFUNCTION, &CurlInputStream::writeCallback);
    set (CURLOPT_NOSIGNAL, 1L);
    set (CURLOPT_MAXREDIRS, (long) r.maximumRedirects);

    set (CURLOPT_USERAGENT, userAgent.toRawUTF8());
    set (CURLOPT_FOLLOWLOCATION, r.maximumRedirects > 0 ? 1L : 0L);

    if (result == CURLE_OK)
        result = CurlTls::configure (r.easy);

    set (CURLOPT_ERRORBUFFER, r.errorText);
    set (CURLOPT_ACCEPT_ENCODING, "");
    set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);

    if (r.isPost)
    {
        set (CURLOPT_READDATA, this);
        set (CURLOPT_READFUNCTION, &CurlInputStream::readCallback);
        set (CURLOPT_SEEKDATA, this);
        set (CURLOPT_SEEKFUNCTION, &CurlInputStream::seekCallback);
        set (CURLOPT_POST, 1L);
        set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) r.postData.getSize());
    }

    if (r.requestVerb != (r.isPost ? "POST" : "GET"))
        set (CURLOPT_CUSTOMREQUEST, r.requestVerb.toRawUTF8());

    set (CURLOPT_HEADERDATA, this);
    set (CURLOPT_HEADERFUNCTION, &CurlInputStream::headerCallback);

    if (r.connectionTimeout >= 0)
    {
        auto seconds = r.connectionTimeout == 0 ? 5000L : (long) ((r.connectionTimeout + 999) / 1000);
        set (CURLOPT_CONNECTTIMEOUT, seconds);
        set (CURLOPT_LOW_SPEED_LIMIT, 100L);
        set (CURLOPT_LOW_SPEED_TIME, 10L);
    }

    if (result != CURLE_OK)
    {
        r.errorCode = (int) result;
        return false;
    }

    return true;
}

bool CurlInputStream::connect (Listener* listener)
{
    if (connectCalled)
        return connectResult;

    connectCalled = true;
    connectResult = connectOnce (listener);
    return connectResult;
}

bool CurlInputStream::connectOnce (Listener* listener)
{
    auto& r = request;

    {
        const juce::ScopedLock sl (r.lock);

        if (r.easy == nullptr)
            return false;

        if (! setUpRequest())
        {
            cleanUp();
            return false;
        }

        if (r.extraHeaders.isNotEmpty())
        {
            juce::StringArray lines;
            lines.addLines (r.extraHeaders);

            for (auto& line : lines)
            {
                if (line.isEmpty())
                    continue;

                auto* appended = curl_slist_append (r.headerList, line.toRawUTF8());

                if (appended == nullptr)
                    break;

                r.headerList = appended;
            }

            if (r.headerList == nullptr)
            {
                cleanUp();
                return false;
            }

            curl_easy_setopt (r.easy, CURLOPT_HTTPHEADER, r.headerList);
        }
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

    while (! r.finished && r.receiveBuffer.isEmpty())
    {
        if (! canStep())
            break;

        step();

        if (r.isPost && r.uploadPosition != lastUploadPosition)
        {
            lastUploadPosition = r.uploadPosition;

            if (! r.sendProgress ((int) r.uploadPosition, (int) r.postData.getSize()))
            {
                r.sendProgress = nullptr;
                cleanUp();
                return false;
            }
        }
    }

    // The listener is only known for the duration of this call.
    r.sendProgress = nullptr;

    const juce::ScopedLock sl (r.lock);

    if (r.easy == nullptr)
        return false;

    long status = 0;
    auto result = curl_easy_getinfo (r.easy, CURLINFO_RESPONSE_CODE, &status);

    if (result == CURLE_OK)
        r.statusCode = (int) status;
    else
        r.errorCode = (int) result;

    r.contentLength = -1;
    parseResponseHeaders();

    bool encoded = false;

    for (auto& key : r.responseHeaders.getAllKeys())
        if (key.equalsIgnoreCase ("content-encoding"))
            encoded = true;

    if (! encoded)
    {
        curl_off_t length = -1;

        if (curl_easy_getinfo (r.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            r.contentLength = (juce::int64) length;
    }

    return true;
}

void CurlInputStream::parseResponseHeaders()
{
    juce::StringArray lines;
    lines.addLines (request.responseHeaderText);
    request.responseHeaders.clear();

    for (auto& line : lines)
    {
        if (line.trim().isEmpty())
            continue;

        auto key = line.upToFirstOccurrenceOf (": ", false, false);
        auto value = line.fromFirstOccurrenceOf (": ", false, false);

        if (request.responseHeaders.containsKey (key))
            request.responseHeaders.set (key, request.responseHeaders[key] + "," + value);
        else
            request.responseHeaders.set (key, value);
    }
}

//==============================================================================
bool CurlInputStream::hasEasyHandle() const
{
    const juce::ScopedLock sl (request.lock);
    return request.easy != nullptr;
}

bool CurlInputStream::canStep() const
{
    // A step error ends the transfer as surely as its end does; stepping on
    // would only spin.
    return request.stepError == 0 && hasEasyHandle();
}

bool CurlInputStream::hasFailed() const
{
    return request.stepError != 0 || ! hasEasyHandle();
}

void CurlInputStream::step()
{
    auto& r = request;

    if (r.stepError != 0)
        return;

    long timeout = -1;
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO (&readSet);
    FD_ZERO (&writeSet);
    FD_ZERO (&exceptSet);
    int maxDescriptor = -1;

    {
        const juce::ScopedLock sl (r.lock);

        if (r.multi == nullptr)
            return;

        if (curl_multi_timeout (r.multi, &timeout) != CURLM_OK || timeout < 0)
            timeout = 5000;

        auto result = curl_multi_fdset (r.multi, &readSet, &writeSet, &exceptSet, &maxDescriptor);

        if (result != CURLM_OK)
        {
            r.stepError = (int) result;
            return;
        }
    }

    timeout = juce::jmin (timeout, longestWaitMilliseconds);

    if (maxDescriptor < 0)
    {
        juce::Thread::sleep ((int) timeout);
    }
    else
    {
        timeval wait { timeout / 1000, (timeout % 1000) * 1000 };

        if (select (maxDescriptor + 1, &readSet, &writeSet, &exceptSet, &wait) < 0 && errno != EINTR)
        {
            r.stepError = -1;
            return;
        }
    }

    const juce::ScopedLock sl (r.lock);

    if (r.multi == nullptr)
        return;

    int running = 0;
    CURLMcode performResult;

    do
    {
        performResult = curl_multi_perform (r.multi, &running);
    } while (performResult == CURLM_CALL_MULTI_PERFORM);

    if (performResult != CURLM_OK)
        r.stepError = (int) performResult;

    if (running == 0)
    {
        int remaining = 0;

        while (auto* message = curl_multi_info_read (r.multi, &remaining))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == r.easy)
            {
                r.stepError = (int) message->data.result;

                if (message->data.result != CURLE_OK)
                    r.errorCode = (int) message->data.result;

                break;
            }
        }

        r.finished = true;
    }
}

void CurlInputStream::cleanUp()
{
    const juce::ScopedLock sl (request.lock);

    if (request.multi != nullptr && request.easy != nullptr)
        curl_multi_remove_handle (request.multi, request.easy);

    if (request.headerList != nullptr)
        curl_slist_free_all (request.headerList);

    if (request.easy != nullptr)
        curl_easy_cleanup (request.easy);

    if (request.multi != nullptr)
        curl_multi_cleanup (request.multi);

    request.headerList = nullptr;
    request.easy = nullptr;
    request.multi = nullptr;
}

void CurlInputStream::cancel()
{
    cleanUp();
}

//==============================================================================
size_t CurlInputStream::writeCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& r = static_cast<CurlInputStream*> (userData)->request;

    if (r.easy == nullptr || r.stepError != 0)
        return 0;

    auto total = size * count;
    auto skipped = (size_t) juce::jmin ((juce::int64) total, r.bytesToSkip);
    r.bytesToSkip -= (juce::int64) skipped;

    if (total > skipped)
        r.receiveBuffer.append (data + skipped, total - skipped);

    return total;
}

size_t CurlInputStream::headerCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& r = static_cast<CurlInputStream*> (userData)->request;

    if (r.easy == nullptr || r.stepError != 0)
        return 0;

    auto total = size * count;
    auto line = juce::String::fromUTF8 (data, (int) total);

    if (! line.containsChar (':') && line.startsWithIgnoreCase ("HTTP/"))
        r.responseHeaderText.clear();
    else
        r.responseHeaderText << line;

    return total;
}

size_t CurlInputStream::readCallback (char* buffer, size_t size, size_t count, void* userData)
{
    auto& r = static_cast<CurlInputStream*> (userData)->request;

    if (r.uploadSource == nullptr)
        return 0;

    auto available = (juce::int64) r.uploadSource->getSize() - r.uploadPosition;
    auto amount = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) (size * count), available);

    if (amount > 0)
        memcpy (buffer, static_cast<const char*> (r.uploadSource->getData()) + r.uploadPosition, amount);

    r.uploadPosition += (juce::int64) amount;
    return amount;
}

int CurlInputStream::seekCallback (void* userData, curl_off_t offset, int origin)
{
    auto& r = static_cast<CurlInputStream*> (userData)->request;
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
juce::String CurlInputStream::getErrorMessage()
{
    juce::String message (request.errorText);
    std::fill (std::begin (request.errorText), std::end (request.errorText), 0);

    if (request.errorCode > 0)
        message << juce::String::formatted (" [%d]", request.errorCode);

    return message;
}

void CurlInputStream::connectIfNeeded()
{
    if (! connectCalled)
        connect (nullptr);
}

juce::int64 CurlInputStream::getTotalLength()
{
    connectIfNeeded();
    return request.contentLength;
}

bool CurlInputStream::isExhausted()
{
    if (request.finished || request.stepError != 0 || ! hasEasyHandle())
        return request.receiveBuffer.isEmpty();

    return false;
}

int CurlInputStream::read (void* destBuffer, int maxBytesToRead)
{
    connectIfNeeded();

    if (maxBytesToRead <= 0)
        return 0;

    auto& r = request;
    r.bytesToSkip = 0;
    int delivered = 0;

    while (delivered < maxBytesToRead)
    {
        if (r.receiveBuffer.isEmpty())
        {
            if (r.finished || ! canStep())
                break;

            step();
            continue;
        }

        auto amount = (int) juce::jmin ((size_t) (maxBytesToRead - delivered), r.receiveBuffer.getSize());
        memcpy (static_cast<char*> (destBuffer) + delivered, r.receiveBuffer.getData(), (size_t) amount);
        r.receiveBuffer.removeSection (0, (size_t) amount);
        r.position += amount;
        delivered += amount;
    }

    return delivered;
}

juce::int64 CurlInputStream::getPosition()
{
    return request.position;
}

bool CurlInputStream::setPosition (juce::int64 newPosition)
{
    auto& r = request;

    if (newPosition < r.position)
        return false;

    if (newPosition == r.position)
        return true;

    connectIfNeeded();

    auto toSkip = newPosition - r.position;
    auto fromBuffer = juce::jmin (toSkip, (juce::int64) r.receiveBuffer.getSize());
    r.receiveBuffer.removeSection (0, (size_t) fromBuffer);
    r.position += fromBuffer;
    toSkip -= fromBuffer;

    if (toSkip == 0)
        return true;

    r.bytesToSkip = toSkip;

    while (r.bytesToSkip > 0 && ! r.finished && canStep())
        step();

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
    auto connected = stream->connect (&forwarder);

    if (statusCode != nullptr)
        *statusCode = stream->getStatusCode();

    if (responseHeaders != nullptr)
        responseHeaders->addArray (stream->getResponseHeaders());

    if (! connected || stream->hasFailed())
        return {};

    return stream;
}

bool readEntireBinaryStream (const juce::URL& url,
                             juce::MemoryBlock& destination,
                             bool usePost,
                             juce::StringPairArray* responseHeaders)
{
    auto stream = createInputStream (url, usePost, nullptr, nullptr, {}, 0, responseHeaders, nullptr, 5, {});

    if (stream == nullptr)
        return false;

    stream->readIntoMemoryBlock (destination);
    return true;
}

juce::String readEntireTextStream (const juce::URL& url, bool usePost)
{
    auto stream = createInputStream (url, usePost, nullptr, nullptr, {}, 0, nullptr, nullptr, 5, {});

    if (stream == nullptr)
        return {};

    return stream->readEntireStreamAsString();
}

} // namespace Orvo
