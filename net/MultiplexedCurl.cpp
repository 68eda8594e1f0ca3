#include "net/MultiplexedCurl.h"
#include "net/CurlTls.h"
#include "services/Logging.h"

#include <sys/select.h>

#include <algorithm>

namespace Orvo
{

MultiplexedCurl::MultiplexedCurl (int maxStreams)
    : manager (CurlManager::getInstance()),
      maxConcurrentStreams (juce::jmax (1, maxStreams))
{
    const juce::ScopedLock sl (manager->getLock());

    userAgent = CurlManager::getDefaultUserAgent();
    multi = curl_multi_init();

    if (multi == nullptr)
        log ("curl initialization failed", logError);
    else
        record (curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) maxConcurrentStreams));
}

MultiplexedCurl::~MultiplexedCurl()
{
    for (auto* list : { &active, &waiting, &done })
        for (auto& transfer : *list)
            removeHandle (*transfer);

    if (multi != nullptr)
        curl_multi_cleanup (multi);
}

void MultiplexedCurl::setMaxConcurrentStreams (int maxStreams)
{
    maxConcurrentStreams = juce::jmax (1, maxStreams);

    if (multi != nullptr)
        record (curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) maxConcurrentStreams));
}

void MultiplexedCurl::addTransfer (const juce::URL& url,
                                   std::function<void (Transfer&)> callback,
                                   const juce::String& extraHeaders)
{
    std::unique_ptr<Transfer> transfer (new Transfer { this, url });
    transfer->extraHeaders = extraHeaders;
    transfer->callback = std::move (callback);
    waiting.push_back (std::move (transfer));
}

juce::String MultiplexedCurl::takeErrorText()
{
    juce::String text (errorText);
    std::fill (std::begin (errorText), std::end (errorText), 0);
    return text;
}

void MultiplexedCurl::record (CURLMcode result)
{
    if (result != CURLM_OK)
        lastError = (int) result;
}

//==============================================================================
bool MultiplexedCurl::perform()
{
    failedBytes = 0;
    failedAttempts = 0;

    if (multi == nullptr)
    {
        // Without a multi handle nothing can run; every transfer fails at once.
        for (auto& transfer : waiting)
        {
            transfer->ok = false;
            transfer->finished = true;
            transfer->error = "curl initialization failed";

            if (transfer->callback)
                transfer->callback (*transfer);
        }

        waiting.clear();
        return true;
    }

    startWaitingTransfers();
    record (curl_multi_setopt (multi, CURLMOPT_PIPELINING, (long) CURLPIPE_MULTIPLEX));
    record (curl_multi_perform (multi, &running));

    while (running != 0)
    {
        if (shouldCancel && shouldCancel())
            break;

        long waitMilliseconds = 1000;
        long timeout = -1;

        if (curl_multi_timeout (multi, &timeout) == CURLM_OK && timeout >= 0 && timeout < 2000)
            waitMilliseconds = timeout;

        fd_set readSet, writeSet, exceptSet;
        FD_ZERO (&readSet);
        FD_ZERO (&writeSet);
        FD_ZERO (&exceptSet);
        int maxDescriptor = -1;

        auto result = curl_multi_fdset (multi, &readSet, &writeSet, &exceptSet, &maxDescriptor);

        if (result != CURLM_OK)
        {
            record (result);
            break;
        }

        bool selected = true;

        if (maxDescriptor < 0)
        {
            // Nothing to watch yet (transfers just added): libcurl's own wait
            // time, when shorter, keeps newly started transfers from idling.
            juce::Thread::sleep ((int) juce::jmin (waitMilliseconds, 100L));
        }
        else
        {
            timeval wait { waitMilliseconds / 1000, (waitMilliseconds % 1000) * 1000 };
            selected = select (maxDescriptor + 1, &readSet, &writeSet, &exceptSet, &wait) >= 0;
        }

        if (selected)
            record (curl_multi_perform (multi, &running));

        handleFinishedTransfers();
        startWaitingTransfers();
    }

    handleFinishedTransfers();

    for (auto& transfer : active)
        removeHandle (*transfer);

    active.clear();
    waiting.clear();
    done.clear();
    running = 0;
    return true;
}

void MultiplexedCurl::startWaitingTransfers()
{
    while (! waiting.empty() && (int) active.size() < maxConcurrentStreams)
    {
        auto transfer = std::move (waiting.front());
        waiting.erase (waiting.begin());

        configure (*transfer);

        if (transfer->easy == nullptr)
        {
            log ("curl initialization failed", logError);
            transfer->ok = false;
            transfer->error = "curl initialization failed";
            finish (*transfer);
            done.push_back (std::move (transfer));
            continue;
        }

        addHandle (*transfer);
        active.push_back (std::move (transfer));
        ++running;
    }
}

void MultiplexedCurl::handleFinishedTransfers()
{
    int remaining = 0;

    while (auto* message = curl_multi_info_read (multi, &remaining))
    {
        if (message->msg != CURLMSG_DONE)
            continue;

        // The message is only valid until its handle is removed.
        auto* easy = message->easy_handle;
        auto result = message->data.result;

        auto found = std::find_if (active.rbegin(), active.rend(), [easy] (auto& t)
                                   { return t->easy == easy; });

        if (found == active.rend())
            continue;

        auto transfer = std::move (*found);
        active.erase (std::next (found).base());

        long status = 0;
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
        transfer->httpCode = (int) status;

        if (transfer->headerList != nullptr)
        {
            curl_easy_setopt (easy, CURLOPT_HTTPHEADER, nullptr);
            curl_slist_free_all (transfer->headerList);
            transfer->headerList = nullptr;
        }

        if (result == CURLE_OK && status == 200)
        {
            transfer->ok = true;
            transfer->error = {};
            finish (*transfer);
            done.push_back (std::move (transfer));
            continue;
        }

        transfer->ok = false;

        if (result != CURLE_OK)
        {
            juce::String description (curl_easy_strerror (result));
            log ("Download failed: (" + juce::File::descriptionOfSizeInBytes (transfer->bytesReceived) + ") "
                     + description + " " + transfer->url.toString (false),
                 logError);
            transfer->error = description;
        }
        else
        {
            log ("Download failed: HTTP " + juce::String (status) + " " + transfer->url.toString (true), logError);
            transfer->error = "HTTP Error " + juce::String (status);
        }

        ++failedAttempts;
        failedBytes += transfer->bytesReceived;

        bool giveUp = false;

        if (onHttpError && status >= 300)
            giveUp = onHttpError ((int) status);

        ++transfer->attempts;

        if (giveUp || transfer->attempts >= retryLimit)
        {
            finish (*transfer);
            done.push_back (std::move (transfer));
            continue;
        }

        ++running;
        transfer->data.clear();
        transfer->bytesReceived = 0;
        removeHandle (*transfer);
        configure (*transfer);

        if (transfer->easy == nullptr)
        {
            --running;
            log ("curl initialization failed", logError);
            transfer->error = "curl initialization failed";
            finish (*transfer);
            done.push_back (std::move (transfer));
            continue;
        }

        addHandle (*transfer);

        if (transfer->callback)
            transfer->callback (*transfer);

        active.push_back (std::move (transfer));
    }

    if (onDownloadSpeed)
    {
        double speed = 0.0;

        for (auto& transfer : active)
        {
            curl_off_t bytesPerSecond = 0;

            if (curl_easy_getinfo (transfer->easy, CURLINFO_SPEED_DOWNLOAD_T, &bytesPerSecond) == CURLE_OK)
                speed += (double) bytesPerSecond;
        }

        onDownloadSpeed (speed);
    }
}

void MultiplexedCurl::finish (Transfer& transfer)
{
    transfer.finished = true;
    removeHandle (transfer);

    if (transfer.callback)
        transfer.callback (transfer);
}

void MultiplexedCurl::addHandle (Transfer& transfer)
{
    record (curl_multi_add_handle (multi, transfer.easy));
}

void MultiplexedCurl::removeHandle (Transfer& transfer)
{
    if (transfer.easy != nullptr)
    {
        if (multi != nullptr)
            curl_multi_remove_handle (multi, transfer.easy);

        curl_easy_cleanup (transfer.easy);
        transfer.easy = nullptr;
    }

    if (transfer.headerList != nullptr)
    {
        curl_slist_free_all (transfer.headerList);
        transfer.headerList = nullptr;
    }
}

void MultiplexedCurl::configure (Transfer& transfer)
{
    transfer.easy = curl_easy_init();

    if (transfer.easy == nullptr)
        return;

    auto* easy = transfer.easy;

    auto set = [this, easy] (CURLoption option, auto value)
    {
        auto result = curl_easy_setopt (easy, option, value);

        if (result != CURLE_OK)
            lastError = (int) result;
    };

    set (CURLOPT_URL, transfer.url.toString (true).toRawUTF8());
    set (CURLOPT_USERAGENT, userAgent.toRawUTF8());
    set (CURLOPT_FOLLOWLOCATION, 1L);
    set (CURLOPT_MAXREDIRS, 5L);
    set (CURLOPT_NOSIGNAL, 1L);

    auto tlsResult = CurlTls::configure (easy);

    if (tlsResult != CURLE_OK)
        lastError = (int) tlsResult;

    set (CURLOPT_ERRORBUFFER, errorText);

    if (transfer.extraHeaders.isNotEmpty())
    {
        juce::StringArray lines;
        lines.addLines (transfer.extraHeaders);

        for (auto& line : lines)
            if (line.isNotEmpty())
                if (auto* appended = curl_slist_append (transfer.headerList, line.toRawUTF8()))
                    transfer.headerList = appended;

        if (transfer.headerList != nullptr)
            set (CURLOPT_HTTPHEADER, transfer.headerList);
    }

    if (connectionTimeout > 0)
    {
        set (CURLOPT_CONNECTTIMEOUT, (long) ((connectionTimeout + 999) / 1000));
        set (CURLOPT_LOW_SPEED_LIMIT, 100L);
        set (CURLOPT_LOW_SPEED_TIME, 10L);
    }

    set (CURLOPT_WRITEDATA, &transfer);
    set (CURLOPT_WRITEFUNCTION, &MultiplexedCurl::writeCallback);
    set (CURLOPT_HEADERDATA, &transfer);
    set (CURLOPT_HEADERFUNCTION, &MultiplexedCurl::headerCallback);
    set (CURLOPT_ACCEPT_ENCODING, "");
    set (CURLOPT_VERBOSE, 0L);
    set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2_0);
    set (CURLOPT_PIPEWAIT, 1L);
}

//==============================================================================
size_t MultiplexedCurl::writeCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*> (userData);
    auto total = size * count;

    transfer.data.insert (transfer.data.end(), data, data + total);
    transfer.bytesReceived += (juce::int64) total;

    if (transfer.callback)
        transfer.callback (transfer);

    return total;
}

size_t MultiplexedCurl::headerCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& transfer = *static_cast<Transfer*> (userData);
    auto total = size * count;
    transfer.responseHeaders << juce::String::fromUTF8 (data, (int) total);
    return total;
}

} // namespace Orvo
