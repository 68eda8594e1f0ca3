/*
 * The libcurl engine behind MultiplexedCurl: queued transfers wait as Slots in a deque, each Slot
 * owning its transfer and, while it runs, its easy handle and header list. perform() moves Slots
 * into the active list up to maxConcurrentStreams, drives curl_multi_perform and waits for socket
 * activity. After each turn it reads completion messages, then either finishes a transfer or gives
 * it a fresh easy handle for another attempt, and refills from the waiting queue. Every public
 * MultiplexedCurl method forwards to the engine; the failure counters are reset by each perform(),
 * while bodyBytesHeld follows the Slots as they are filled and destroyed.
 */
#include "net/MultiplexedCurl.h"
#include "net/CurlOptions.h"
#include "services/Logging.h"

#include <algorithm>
#include <deque>

namespace Orvo
{

//==============================================================================
/*  The libcurl side of the engine: the multi handle, and each transfer with
    its easy handle while it runs. Used only by the thread that calls perform().
*/
class MultiplexedCurl::Engine
{
public:
    // A request of 0 or fewer streams is raised to 1, so startWaitingTransfers can always start at
    // least one transfer.
    Engine (MultiplexedCurl& ownerToUse, int maxStreams)
        : owner (ownerToUse),
          maxConcurrentStreams (juce::jmax (1, maxStreams))
    {
        const juce::ScopedLock sl (manager->getLock());

        owner.userAgent = CurlManager::getDefaultUserAgent();
        multi = curl_multi_init();

        // A null multi handle is kept, not fatal: perform() then fails every queued transfer at
        // once, and the other methods check for null.
        if (multi == nullptr)
            log ("curl initialization failed", logError);
        else
            record (curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) maxConcurrentStreams));
    }

    // Only active Slots hold easy handles, so they must be detached from the multi handle before
    // curl_multi_cleanup runs; clearing both lists then runs each Slot's destructor, which gives
    // its body bytes back.
    ~Engine()
    {
        for (auto& slot : active)
            removeHandle (*slot);

        active.clear();
        waiting.clear();

        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }

    // Slots already running keep going; the new count only limits how many waiting Slots
    // startWaitingTransfers lets in.
    void setMaxConcurrentStreams (int maxStreams)
    {
        maxConcurrentStreams = juce::jmax (1, maxStreams);

        if (multi != nullptr)
            record (curl_multi_setopt (multi, CURLMOPT_MAX_CONCURRENT_STREAMS, (long) maxConcurrentStreams));
    }

    void add (std::unique_ptr<Transfer> transfer)
    {
        auto slot = std::make_unique<Slot>();
        slot->engine = this;
        slot->transfer = std::move (transfer);
        waiting.push_back (std::move (slot));
    }

    //==============================================================================
    void perform()
    {
        // These counters describe only the current call; bodyBytesHeld is not reset because it
        // follows the live Slots.
        failedBytes = 0;
        failedAttempts = 0;

        if (multi == nullptr)
        {
            // Without a multi handle nothing can run; every transfer fails at once.
            while (! waiting.empty())
            {
                auto slot = std::move (waiting.front());
                waiting.pop_front();
                failUnstarted (std::move (slot));
            }

            return;
        }

        startWaitingTransfers();
        record (curl_multi_setopt (multi, CURLMOPT_PIPELINING, (long) CURLPIPE_MULTIPLEX));
        record (curl_multi_perform (multi, &running));

        // running comes from libcurl, but startWaitingTransfers and the retry path also raise it
        // by one, so a handle added just now keeps the loop going until the next
        // curl_multi_perform recounts.
        while (running != 0)
        {
            if (owner.shouldCancel && owner.shouldCancel())
                break;

            long waitMilliseconds = 1000;
            long timeout = -1;

            // The wait is libcurl's own timeout when it lies between 0 and 1999 ms, and otherwise
            // 1000 ms: for example -1 (no timer) gives 1000, 250 gives 250, and 5000 gives 1000.
            if (curl_multi_timeout (multi, &timeout) == CURLM_OK && timeout >= 0 && timeout < 2000)
                waitMilliseconds = timeout;

            auto waited = CurlOptions::waitForActivity (multi, (int) waitMilliseconds);

            // A failing wait ends the loop; the transfers still active are then dropped below
            // without a final callback.
            if (waited != CURLM_OK)
            {
                record (waited);
                break;
            }

            record (curl_multi_perform (multi, &running));

            handleFinishedTransfers();
            startWaitingTransfers();
        }

        // Collects completions from the last curl_multi_perform, which set running to 0 before the
        // loop could read them.
        handleFinishedTransfers();

        // Unfinished transfers are dropped without a final callback.
        for (auto& slot : active)
            removeHandle (*slot);

        active.clear();
        waiting.clear();
        running = 0;
    }

    // libcurl writes every handle's error text into this one buffer, so this returns the most
    // recent failure of any transfer; zeroing it makes the next call return "" until libcurl
    // writes again.
    juce::String takeErrorText()
    {
        juce::String text (errorText);
        std::fill (std::begin (errorText), std::end (errorText), 0);
        return text;
    }

    int lastError = 0;
    juce::int64 failedBytes = 0;
    int failedAttempts = 0;
    juce::int64 bodyBytesHeld = 0;

private:
    //==============================================================================
    struct Slot
    {
        // Whatever the Slot still counts is taken back from the engine's total when it is
        // destroyed, by finish, by a failed setup or by the clearing of a list.
        ~Slot() { engine->bodyBytesHeld -= bodyBytes; }

        Engine* engine = nullptr;
        std::unique_ptr<Transfer> transfer;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        juce::int64 bodyBytes = 0; // counted in the engine's bodyBytesHeld until the slot goes
        bool refusedBySink = false; // the sink answered false: no further attempt
        bool tooLarge = false; // the body went past the engine's maximumBodySize: no further attempt
    };

    void record (CURLMcode result)
    {
        if (result != CURLM_OK)
            lastError = (int) result;
    }

    // Slots start first in, first out; one whose easy handle cannot be set up ends at once and
    // takes no place among the active ones.
    void startWaitingTransfers()
    {
        while (! waiting.empty() && (int) active.size() < maxConcurrentStreams)
        {
            auto slot = std::move (waiting.front());
            waiting.pop_front();

            if (! configure (*slot))
            {
                failUnstarted (std::move (slot));
                continue;
            }

            record (curl_multi_add_handle (multi, slot->easy));
            active.push_back (std::move (slot));
            ++running;
        }
    }

    /** A transfer that could not be set up ends at once, without an attempt. */
    void failUnstarted (std::unique_ptr<Slot> slot)
    {
        log ("curl initialization failed", logError);
        slot->transfer->ok = false;
        slot->transfer->error = "curl initialization failed";
        finish (std::move (slot));
    }

    // remaining is required by curl_multi_info_read but not used; the loop reads until libcurl has
    // no further message.
    void handleFinishedTransfers()
    {
        int remaining = 0;

        while (auto* message = curl_multi_info_read (multi, &remaining))
        {
            if (message->msg != CURLMSG_DONE)
                continue;

            // The message is only valid until its handle is removed.
            auto* easy = message->easy_handle;
            auto result = message->data.result;

            // The search runs from the back; std::next(found).base() below turns the reverse
            // iterator into the forward one for the same element.
            auto found = std::find_if (active.rbegin(), active.rend(), [easy] (auto& s)
                                       { return s->easy == easy; });

            if (found == active.rend())
                continue;

            auto slot = std::move (*found);
            active.erase (std::next (found).base());
            auto& transfer = *slot->transfer;

            long status = 0;
            curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
            transfer.httpCode = (int) status;

            // The header list is detached from the handle before it is freed, so the handle never
            // points at freed memory.
            if (slot->headerList != nullptr)
            {
                curl_easy_setopt (easy, CURLOPT_HTTPHEADER, nullptr);
                curl_slist_free_all (slot->headerList);
                slot->headerList = nullptr;
            }

            // Only a clean transport and status 200 count as success; a 204 or a 304, for example,
            // goes to the HTTP failure branch.
            if (result == CURLE_OK && status == 200)
            {
                transfer.ok = true;
                transfer.error = {};
                finish (std::move (slot));
                continue;
            }

            transfer.ok = false;

            // tooLarge is set either by the write callback or by libcurl refusing a Content-Length
            // above CURLOPT_MAXFILESIZE_LARGE, which shows as CURLE_FILESIZE_EXCEEDED.
            if (slot->tooLarge || result == CURLE_FILESIZE_EXCEEDED)
            {
                slot->tooLarge = true;
                transfer.error = "The answer is larger than " + juce::String (owner.maximumBodySize) + " bytes";
                log ("Download failed: " + transfer.error + " " + transfer.url.toString (false), logError);
            }
            else if (result != CURLE_OK)
            {
                juce::String description (curl_easy_strerror (result));
                log ("Download failed: (" + juce::File::descriptionOfSizeInBytes (transfer.bytesReceived) + ") "
                         + description + " " + transfer.url.toString (false),
                     logError);
                transfer.error = description;
            }
            else
            {
                log ("Download failed: HTTP " + juce::String (status) + " " + transfer.url.toString (true), logError);
                transfer.error = "HTTP Error " + juce::String (status);
            }

            ++failedAttempts;
            failedBytes += transfer.bytesReceived;

            // onHttpError replaces this decision instead of adding to it: a body that was too
            // large but came with a status of 300 or more is retried if the handler answers false.
            bool giveUp = slot->refusedBySink || slot->tooLarge;

            if (owner.onHttpError && status >= 300)
                giveUp = owner.onHttpError ((int) status);

            // attempts is raised before the check, so with retryLimit 10 the tenth failed attempt
            // is final, and with 1 or less the first one is.
            ++transfer.attempts;

            if (giveUp || transfer.attempts >= owner.retryLimit)
            {
                finish (std::move (slot));
                continue;
            }

            // Tried again at once, from an empty body, behind the others.
            bodyBytesHeld -= slot->bodyBytes;
            slot->bodyBytes = 0;
            transfer.data.clear();
            transfer.data.shrink_to_fit();
            transfer.bytesReceived = 0;
            // Each attempt gets a new easy handle from configure, because the old one is cleaned
            // up here and not reused.
            removeHandle (*slot);

            if (! configure (*slot))
            {
                failUnstarted (std::move (slot));
                continue;
            }

            ++running;
            record (curl_multi_add_handle (multi, slot->easy));

            // The retried transfer is reported with finished false, ok false and bytesReceived 0,
            // which tells a streaming caller to throw away what its sink has received so far.
            if (transfer.callback)
                transfer.callback (transfer);

            active.push_back (std::move (slot));
        }

        // Summed over the active transfers only, after the finished ones were removed, so the
        // figure is 0 once nothing runs.
        if (owner.onDownloadSpeed)
        {
            double speed = 0.0;

            for (auto& slot : active)
            {
                curl_off_t bytesPerSecond = 0;

                if (curl_easy_getinfo (slot->easy, CURLINFO_SPEED_DOWNLOAD_T, &bytesPerSecond) == CURLE_OK)
                    speed += (double) bytesPerSecond;
            }

            owner.onDownloadSpeed (speed);
        }
    }

    /** The transfer's last callback; the transfer and its body go right after it,
        with the slot.
    */
    void finish (std::unique_ptr<Slot> slot)
    {
        // The Slot's unique_ptr ends with this function, so the transfer, its data and its share
        // of bodyBytesHeld go right after the callback returns; the callback must not keep
        // references to them.
        auto& transfer = *slot->transfer;
        transfer.finished = true;
        removeHandle (*slot);

        if (transfer.callback)
            transfer.callback (transfer);
    }

    // Both pointers are set to null, so a second call on the same Slot does nothing more.
    void removeHandle (Slot& slot)
    {
        if (slot.easy != nullptr)
        {
            if (multi != nullptr)
                curl_multi_remove_handle (multi, slot.easy);

            curl_easy_cleanup (slot.easy);
            slot.easy = nullptr;
        }

        if (slot.headerList != nullptr)
        {
            curl_slist_free_all (slot.headerList);
            slot.headerList = nullptr;
        }
    }

    /** A new easy handle for the transfer's next attempt; false when it could not be set up. */
    bool configure (Slot& slot)
    {
        // A fresh handle per attempt; on any failure below it is cleaned up again, so the caller
        // gets a Slot without a handle.
        slot.easy = curl_easy_init();

        if (slot.easy == nullptr)
            return false;

        auto& transfer = *slot.transfer;
        auto* easy = slot.easy;
        auto url = transfer.url.toString (true);

        CurlOptions::Request common;
        common.url = url.toRawUTF8();
        common.userAgent = owner.userAgent.toRawUTF8();
        common.maximumRedirects = 5;
        // Every easy handle shares the engine's one error buffer, which takeErrorText reads.
        common.errorBuffer = errorText;

        // Without the common options (https only, certificate checks) nothing is sent.
        auto commonResult = CurlOptions::setCommon (easy, common, *manager);

        if (commonResult != CURLE_OK)
        {
            lastError = (int) commonResult;
            removeHandle (slot);
            return false;
        }

        auto set = [this, easy] (CURLoption option, auto value)
        {
            auto result = curl_easy_setopt (easy, option, value);

            if (result != CURLE_OK)
                lastError = (int) result;
        };

        if (transfer.extraHeaders.isNotEmpty())
        {
            slot.headerList = CurlOptions::makeHeaderList (transfer.extraHeaders);

            if (slot.headerList != nullptr)
                set (CURLOPT_HTTPHEADER, slot.headerList);
        }

        if (connectionTimeout > 0)
        {
            // Milliseconds are rounded up to whole seconds: the default 10000 gives 10, and a
            // value of 1500 would give 2.
            auto result = CurlOptions::setConnectionTimeout (easy, (long) ((connectionTimeout + 999) / 1000));

            if (result != CURLE_OK)
                lastError = (int) result;
        }

        // The Slot lives on the heap behind its unique_ptr, so this address stays valid while the
        // Slot moves between the waiting and active containers.
        set (CURLOPT_WRITEDATA, &slot);
        set (CURLOPT_WRITEFUNCTION, &Engine::writeCallback);
        set (CURLOPT_HEADERDATA, &slot);
        set (CURLOPT_HEADERFUNCTION, &Engine::headerCallback);
        // An empty string makes libcurl offer every encoding it supports and decode the body
        // before the write callback sees it.
        set (CURLOPT_ACCEPT_ENCODING, "");
        set (CURLOPT_VERBOSE, 0L);
        set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2_0);
        set (CURLOPT_PIPEWAIT, 1L);

        // Only bodies kept in memory get the announced-size limit; streaming transfers are left
        // unlimited, as the sink decides.
        if (owner.maximumBodySize >= 0 && ! transfer.sink)
            set (CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) owner.maximumBodySize);

        return true;
    }

    //==============================================================================
    static size_t writeCallback (char* data, size_t size, size_t count, void* userData)
    {
        // libcurl treats any return value other than total as a write error and stops the
        // transfer; the Slot flags then tell handleFinishedTransfers not to retry it.
        auto& slot = *static_cast<Slot*> (userData);
        auto& transfer = *slot.transfer;
        auto total = size * count;

        if (transfer.sink)
        {
            // Error pages and the like are counted, but never reach the sink.
            long status = 0;
            curl_easy_getinfo (slot.easy, CURLINFO_RESPONSE_CODE, &status);
            transfer.bytesReceived += (juce::int64) total;

            if (status == 200 && ! transfer.sink (data, total))
            {
                slot.refusedBySink = true;
                return 0;
            }
        }
        else
        {
            auto limit = slot.engine->owner.maximumBodySize;

            // With a limit of 1000, 900 bytes already held and a chunk of 200, 1100 exceeds 1000,
            // so the chunk is not stored and the transfer is stopped.
            if (limit >= 0 && transfer.bytesReceived + (juce::int64) total > limit)
            {
                slot.tooLarge = true;
                return 0;
            }

            transfer.data.insert (transfer.data.end(), data, data + total);
            transfer.bytesReceived += (juce::int64) total;
            slot.bodyBytes += (juce::int64) total;
            slot.engine->bodyBytesHeld += (juce::int64) total;
        }

        // Called for each chunk, so the callback sees progress with finished still false.
        if (transfer.callback)
            transfer.callback (transfer);

        return total;
    }

    static size_t headerCallback (char* data, size_t size, size_t count, void* userData)
    {
        // Each header line is appended raw to responseHeaders, in the order it arrives.
        auto& transfer = *static_cast<Slot*> (userData)->transfer;
        auto total = size * count;
        transfer.responseHeaders << juce::String::fromUTF8 (data, (int) total);
        return total;
    }

    //==============================================================================
    MultiplexedCurl& owner;
    // The shared CurlManager supplies the lock used at construction and the settings that
    // setCommon applies to each handle.
    CurlManager::Ptr manager = CurlManager::getInstance();
    char errorText[CURL_ERROR_SIZE] = {};
    int running = 0;
    CURLM* multi = nullptr;
    // Milliseconds; configure converts it to whole seconds.
    int connectionTimeout = 10000;
    int maxConcurrentStreams = 1;
    std::deque<std::unique_ptr<Slot>> waiting;
    std::vector<std::unique_ptr<Slot>> active;
};

//==============================================================================
MultiplexedCurl::MultiplexedCurl (int maxStreams)
    : engine (std::make_unique<Engine> (*this, maxStreams))
{
}

MultiplexedCurl::~MultiplexedCurl() = default;

void MultiplexedCurl::setMaxConcurrentStreams (int maxStreams)
{
    engine->setMaxConcurrentStreams (maxStreams);
}

void MultiplexedCurl::addTransfer (const juce::URL& url,
                                   std::function<void (Transfer&)> callback,
                                   const juce::String& extraHeaders)
{
    // Constructed, never assigned: assigning a URL copies its empty POST data through a null pointer.
    std::unique_ptr<Transfer> transfer (new Transfer { this, url });
    transfer->extraHeaders = extraHeaders;
    transfer->callback = std::move (callback);
    engine->add (std::move (transfer));
}

void MultiplexedCurl::addStreamingTransfer (const juce::URL& url,
                                            std::function<bool (const char*, size_t)> sink,
                                            std::function<void (Transfer&)> callback,
                                            const juce::String& extraHeaders)
{
    std::unique_ptr<Transfer> transfer (new Transfer { this, url });
    transfer->extraHeaders = extraHeaders;
    transfer->callback = std::move (callback);
    transfer->sink = std::move (sink);
    engine->add (std::move (transfer));
}

// Results and failures reach the caller only through the transfers' callbacks and the counters, so
// the return value is always true.
bool MultiplexedCurl::perform()
{
    engine->perform();
    return true;
}

juce::String MultiplexedCurl::takeErrorText()
{
    return engine->takeErrorText();
}

int MultiplexedCurl::getLastError() const noexcept
{
    return engine->lastError;
}

juce::int64 MultiplexedCurl::getFailedBytes() const noexcept
{
    return engine->failedBytes;
}

int MultiplexedCurl::getFailedAttempts() const noexcept
{
    return engine->failedAttempts;
}

juce::int64 MultiplexedCurl::getBodyBytesHeld() const noexcept
{
    return engine->bodyBytesHeld;
}

} // namespace Orvo
