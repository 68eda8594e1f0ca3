/*
 * Drives DownloadManager and AsyncDownload against the local content server and pumps the message
 * loop with test::runMessagesUntil, because results, progress reports and listener calls arrive on
 * the message thread. The tests check the DownloadResult fields, the counts of running and queued
 * downloads under a concurrency limit, and retries. They also check that destroying a manager or a
 * download while it runs silences all pending callbacks. Fault rules make the server throttle,
 * fail, empty or cut short chosen paths, and countLines inspects the captured log for failure and
 * forced-kill lines.
 */
#include "net/AsyncDownload.h"
#include "net/DownloadManager.h"
#include "tests/net/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>

/*  Threaded single requests delivered on the message thread, against the
    reference content server.
*/

using Orvo::DownloadManager;
using Result = DownloadManager::DownloadResult;

namespace
{
// The total passed to progress callbacks when a body has no known length: the largest int64.
constexpr auto unknownLength = std::numeric_limits<juce::int64>::max();

// Records each manager-wide progress report as (URL with parameters, current, total, delta) and
// counts the allDownloadsFinished calls.
struct CountingListener : public DownloadManager::Listener
{
    int allFinished = 0;
    std::vector<std::tuple<juce::String, juce::int64, juce::int64, juce::int64>> progress;

    void allDownloadsFinished() override { ++allFinished; }

    void downloadProgress (juce::URL url, juce::int64 current, juce::int64 total, juce::int64 delta) override
    {
        progress.emplace_back (url.toString (true), current, total, delta);
    }
};

// Counts the captured log lines that start with the given prefix, so a test can check how often a
// failure was logged.
int countLines (const juce::String& start)
{
    int found = 0;

    for (auto& message : test::logMessages())
        if (message.startsWith (start))
            ++found;

    return found;
}
} // namespace

//==============================================================================
TEST (DownloadManager, DeliversTheWholeBodyOnTheMessageThread)
{
    test::useContentServer();
    auto expected = test::expectedBytes (500000);

    DownloadManager manager (3000, 1000);
    std::vector<Result> results;

    // Ids start at 1 and rise by one for each started download.
    auto id = manager.startAsyncDownload (test::bytesUrl (500000), [&] (Result r)
                                          {
                                              EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                                              results.push_back (std::move (r)); });
    EXPECT_EQ (id, 1);
    // Passing no callback is accepted; that download still counts in getNumDownloads until it
    // ends.
    EXPECT_EQ (manager.startAsyncDownload (test::bytesUrl (10), {}), 2) << "either callback may be empty";

    // Waiting for zero downloads also waits for the id-2 download, which has no callback.
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return manager.getNumDownloads() == 0; }));
    ASSERT_EQ (results.size(), 1u);

    auto& result = results.front();
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.downloadId, 1);
    EXPECT_EQ (result.attempts, 1);
    EXPECT_EQ (result.httpCode, 200);
    EXPECT_EQ (result.data, expected);
    EXPECT_EQ (result.error, "");
    EXPECT_EQ (result.responseHeaders["content-length"], "500000");
    EXPECT_EQ (result.url.toString (true), test::bytesUrl (500000).toString (true));
}

TEST (DownloadManager, EleventhDownloadStartsWhenOneOfTenIsDelivered)
{
    test::useContentServer();

    // Each body takes about a second to arrive.
    test::Faults faults (test::throttled ("/test/bytes", 4000));

    DownloadManager manager (3000, 1000);
    // Ten downloads run at once; the eleventh waits, counted by getNumDownloads but not by
    // getNumRunningDownloads.
    manager.setConcurrentDownloadLimit (10);

    std::vector<juce::String> events;
    std::vector<int> runningAtDelivery;
    // An interval of 0 lets progress reports through without delay, so the eleventh download's
    // first report can be ordered against the first delivery.
    manager.setProgressInterval (0);

    for (int i = 1; i <= 11; ++i)
    {
        // Sizes 4001 to 4011 give each download a distinct URL.
        manager.startAsyncDownload (
            test::bytesUrl (4000 + i),
            [&] (Result r)
            {
                EXPECT_TRUE (r.ok) << r.downloadId;
                events.push_back ("delivered " + juce::String (r.downloadId));
                // Sampled inside the callback, so it shows whether the delivering download is
                // still counted as running.
                runningAtDelivery.push_back (manager.getNumRunningDownloads());
            },
            [&, i] (juce::int64, juce::int64, juce::int64)
            {
                events.push_back ("progress " + juce::String (i));
            });
    }

    EXPECT_EQ (manager.getNumRunningDownloads(), 10);
    EXPECT_EQ (manager.getNumDownloads(), 11);

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return runningAtDelivery.size() == 11; },
                                         60000));

    // The eleventh shows its first bytes only after the first delivery.
    auto firstDelivery = std::find_if (events.begin(), events.end(), [] (auto& e)
                                       { return e.startsWith ("delivered"); });
    auto eleventhProgress = std::find (events.begin(), events.end(), "progress 11");
    ASSERT_NE (eleventhProgress, events.end());
    // The eleventh reported bytes only after a delivery, which shows it waited for a free slot.
    EXPECT_LT (firstDelivery, eleventhProgress);

    EXPECT_EQ (runningAtDelivery.front(), 10) << "counted until its delivery has run";
    EXPECT_EQ (manager.getNumRunningDownloads(), 0);
}

TEST (DownloadManager, ServerErrorWithoutRetriesIsAttemptedOnceAndKeepsTheErrorPage)
{
    test::useContentServer();

    // Every request to the bytes path is answered with status 500.
    test::Faults faults (test::answering ("/test/bytes", 500));

    DownloadManager manager (3000, 1000);
    std::optional<Result> result;
    manager.startAsyncDownload (test::bytesUrl (100), [&] (Result r)
                                { result.emplace (std::move (r)); });

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return result.has_value(); }));
    EXPECT_FALSE (result->ok);
    EXPECT_EQ (result->attempts, 1);
    EXPECT_EQ (result->httpCode, 500);
    EXPECT_GT (result->data.getSize(), 0u) << "the error page is delivered";
    EXPECT_EQ (result->error, "") << "libcurl reports nothing for an HTTP status";
    EXPECT_EQ (test::requestsTo ("/test/bytes").size(), 1u);
    // Exactly one failure line for the single attempt.
    EXPECT_EQ (countLines ("Failed to download: " + test::bytesUrl (100).toString (false)), 1);

    // With retries, each attempt is made and the last one is delivered.
    manager.setRetryLimit (2);
    result.reset();
    manager.startAsyncDownload (test::bytesUrl (100), [&] (Result r)
                                { result.emplace (std::move (r)); });
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return result.has_value(); }));
    EXPECT_EQ (result->attempts, 3);
    EXPECT_EQ (test::requestsTo ("/test/bytes").size(), 4u);
}

TEST (DownloadManager, NoContentAndEmptyBodiesAreNotOk)
{
    test::useContentServer();

    // The first rule answers the bytes path with 204 and no content; the second answers the
    // chunked path with 200 and an empty body.
    test::FaultRule noContent;
    noContent.pathContains = "/test/bytes";
    noContent.noContent = true;
    test::FaultRule emptyOk;
    emptyOk.pathContains = "/test/chunked";
    emptyOk.emptyOk = true;

    test::Faults faults;
    faults.add (noContent);
    faults.add (emptyOk);

    DownloadManager manager (3000, 1000);
    std::map<int, Result> results;
    auto store = [&] (Result r)
    { results.emplace (r.downloadId, std::move (r)); };

    auto noContentId = manager.startAsyncDownload (test::bytesUrl (100), store);
    // The true flag selects the chunked endpoint, so this download hits the empty-200 rule.
    auto emptyId = manager.startAsyncDownload (test::bytesUrl (100, true), store);
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return results.size() == 2; }));

    EXPECT_FALSE (results[noContentId].ok);
    EXPECT_EQ (results[noContentId].httpCode, 204);
    EXPECT_EQ (countLines ("Failed to download: " + test::bytesUrl (100).toString (false)), 0) << "a 204 is not logged";

    EXPECT_FALSE (results[emptyId].ok);
    EXPECT_EQ (results[emptyId].httpCode, 200);
    // An empty body with status 200 is logged as a failure once, unlike the 204 before it.
    EXPECT_EQ (countLines ("Failed to download: " + test::bytesUrl (100, true).toString (false)), 1);
}

TEST (DownloadManager, BodyWithoutLengthIsReadToItsEndWithUnknownTotals)
{
    test::useContentServer();
    const auto size = 400000;
    auto expected = test::expectedBytes (size);

    DownloadManager manager (3000, 1000);
    // Blocks of 50000 bytes split the 400000-byte body into several reads, each of which is
    // reported without delay.
    manager.setProgressInterval (0);
    manager.setDownloadBlockSize (50000);

    CountingListener listener;
    manager.addListener (&listener);

    std::optional<Result> result;
    std::vector<std::tuple<juce::int64, juce::int64, juce::int64>> progress;

    manager.startAsyncDownload (
        test::bytesUrl (size, true),
        [&] (Result r)
        { result.emplace (std::move (r)); },
        [&] (juce::int64 current, juce::int64 total, juce::int64 delta)
        { progress.emplace_back (current, total, delta); });

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return result.has_value(); }));
    EXPECT_TRUE (result->ok) << result->error;
    EXPECT_EQ (result->data, expected);
    EXPECT_FALSE (result->responseHeaders.containsKey ("content-length"));

    ASSERT_FALSE (progress.empty());
    juce::int64 sum = 0;

    for (auto& [current, total, delta] : progress)
    {
        // Without a content-length every report carries the unknown-length total, and each delta
        // is positive.
        EXPECT_EQ (total, unknownLength);
        EXPECT_GT (delta, 0);
        sum += delta;
    }

    EXPECT_EQ (std::get<0> (progress.back()), size);
    // The deltas add up to exactly the body size, so no block is reported twice or skipped.
    EXPECT_EQ (sum, size);

    // Listeners hear the same reports, then the delivery report and the drain.
    ASSERT_EQ (listener.progress.size(), progress.size() + 1);
    EXPECT_EQ (listener.progress.back(), std::make_tuple (test::bytesUrl (size, true).toString (true), (juce::int64) size, (juce::int64) size, (juce::int64) 0));
    EXPECT_EQ (listener.allFinished, 1);
}

TEST (DownloadManager, BrokenConnectionIsNeverAWholeBody)
{
    test::useContentServer();

    test::FaultRule broken;
    // Matches every /test/ path, so the response with a length and the chunked one are both closed
    // after 60000 of their 200000 bytes.
    broken.pathContains = "/test/";
    broken.closeAfterBytes = 60000;
    test::Faults faults (broken);

    DownloadManager manager (3000, 1000);
    std::map<int, Result> results;
    auto store = [&] (Result r)
    { results.emplace (r.downloadId, std::move (r)); };

    auto withLength = manager.startAsyncDownload (test::bytesUrl (200000), store);
    auto chunked = manager.startAsyncDownload (test::bytesUrl (200000, true), store);
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return results.size() == 2; }));

    for (auto id : { withLength, chunked })
    {
        EXPECT_FALSE (results[id].ok) << id;
        EXPECT_LT (results[id].data.getSize(), 200000u) << id;
        // A cut body is reported with a non-empty error text, unlike the HTTP 500 earlier.
        EXPECT_TRUE (results[id].error.isNotEmpty()) << id;
    }
}

TEST (DownloadManager, DeletingTheManagerWhileDownloadsRunDeliversNothing)
{
    test::useContentServer();

    // 10 MB bodies at 5000 bytes a second cannot finish within the test, so the manager is
    // destroyed mid-transfer.
    test::Faults faults (test::throttled ("/test/bytes", 5000));

    int calls = 0;
    CountingListener listener;

    {
        DownloadManager manager (3000, 1000);
        manager.addListener (&listener);
        manager.setProgressInterval (0);
        // Small blocks keep progress messages queued at the moment of destruction.
        manager.setDownloadBlockSize (1000);

        for (int i = 0; i < 5; ++i)
            manager.startAsyncDownload (
                test::bytesUrl (10000000 + i),
                [&] (Result)
                { ++calls; },
                [&] (juce::int64, juce::int64, juce::int64)
                { ++calls; });

        // Deleted once bytes are flowing, with progress messages still queued.
        test::runMessagesUntil ([&]
                                { return calls > 0; });
        // Reset inside the scope, so only calls made after destruction remain counted.
        calls = 0;
        listener.progress.clear();
    }

    // Queued messages are pumped after destruction; none may reach the callbacks or the listener.
    test::runMessages (300);
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (listener.progress.empty());
    EXPECT_EQ (listener.allFinished, 0);
    // Worker threads stop by themselves instead of being killed.
    EXPECT_EQ (countLines ("!! killing thread by force !!"), 0);
}

TEST (DownloadManager, AllDownloadsFinishedOncePerDrain)
{
    test::useContentServer();

    DownloadManager manager (3000, 1000);
    CountingListener listener;
    manager.addListener (&listener);
    int delivered = 0;

    for (int i = 0; i < 3; ++i)
        manager.startAsyncDownload (test::bytesUrl (1000 + i), [&] (Result)
                                    { ++delivered; });

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return delivered == 3; }));
    // Extra pumping gives a duplicate drain report time to show up.
    test::runMessages (100);
    EXPECT_EQ (listener.allFinished, 1);

    for (int i = 0; i < 2; ++i)
        manager.startAsyncDownload (test::bytesUrl (2000 + i), [&] (Result)
                                    { ++delivered; });

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return delivered == 5; }));
    test::runMessages (100);
    EXPECT_EQ (listener.allFinished, 2);

    // Cancelled downloads are not delivered and do not count as a drain.
    manager.startAsyncDownload (test::bytesUrl (3000), [&] (Result)
                                { ++delivered; });
    // Cancelled right after starting: no delivery and no drain report follow, and no download is
    // left running.
    manager.cancelAllDownloads();
    test::runMessages (300);
    EXPECT_EQ (delivered, 5);
    EXPECT_EQ (listener.allFinished, 2);
    EXPECT_EQ (manager.getNumRunningDownloads(), 0);
}

TEST (DownloadManager, PostDataMakesAPostAndCallbacksMayStartMoreDownloads)
{
    auto& server = test::useContentServer();

    DownloadManager manager (3000, 1000);
    std::vector<Result> results;

    // The second argument is the POST data, sent as given with its escapes.
    manager.startAsyncDownload (server.baseUrl + "/test/echo", "a=1&b=%282%29", [&] (Result r)
                                {
                                    results.push_back (r);
                                    // A download may be started from inside a delivery callback;
                                    // an empty second argument makes it a GET, and the last
                                    // argument adds a header that the echo shows.
                                    manager.startAsyncDownload (server.baseUrl + "/test/echo?c=3", {}, [&] (Result next) { results.push_back (next); }, {}, "X-Pelio-Test: yes"); });

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return results.size() == 2; }));
    auto post = results[0].data.toString();
    auto get = results[1].data.toString();

    EXPECT_TRUE (post.contains ("\"POST\"")) << post;
    EXPECT_TRUE (post.contains ("a=1&b=%282%29")) << post;
    EXPECT_TRUE (get.contains ("\"GET\"")) << get;
    EXPECT_TRUE (get.contains ("c=3")) << get;
    EXPECT_TRUE (get.containsIgnoreCase ("x-pelio-test")) << get;
    // The nested download takes the next id, 2.
    EXPECT_EQ (results[1].downloadId, 2);
}

TEST (DownloadManager, BlockingDownloadReturnsTheResultWithoutCallbacks)
{
    test::useContentServer();
    auto expected = test::expectedBytes (70000);

    DownloadManager manager (3000, 1000);
    CountingListener listener;
    manager.addListener (&listener);

    // The result is returned directly, and neither the listener nor any callback hears of it.
    auto result = manager.blockingDownload (test::bytesUrl (70000));
    EXPECT_TRUE (result.ok);
    EXPECT_EQ (result.data, expected);
    EXPECT_EQ (result.attempts, 1);

    // Messages are pumped so that any late listener report would show.
    test::runMessages (200);
    EXPECT_TRUE (listener.progress.empty());
    EXPECT_EQ (listener.allFinished, 0);
}

//==============================================================================
TEST (AsyncDownload, CallsBackOnceWithTheBodyAndOkMeaningAStreamOpened)
{
    auto& server = test::useContentServer();
    auto expected = test::expectedBytes (123456);

    struct Outcome
    {
        int calls = 0;
        juce::MemoryBlock data;
        bool ok = false;
    };

    // Each fetch destroys the download inside its own callback, then pumps 100 ms more, so a
    // second callback would be counted.
    auto fetch = [] (const juce::URL& url)
    {
        Outcome outcome;
        std::unique_ptr<Orvo::AsyncDownload> download;
        download = std::make_unique<Orvo::AsyncDownload> (
            url, [&] (Orvo::AsyncDownload* source, juce::MemoryBlock data, bool ok)
            {
                                                              // The callback receives the download that raised it.
                                                              EXPECT_EQ (source, download.get());
                                                              ++outcome.calls;
                                                              outcome.data = std::move (data);
                                                              outcome.ok = ok;
                                                              download.reset(); },
            3000);
        EXPECT_TRUE (test::runMessagesUntil ([&]
                                             { return outcome.calls > 0; }));
        test::runMessages (100);
        return outcome;
    };

    auto fetched = fetch (test::bytesUrl (123456));
    EXPECT_EQ (fetched.calls, 1);
    EXPECT_TRUE (fetched.ok);
    EXPECT_EQ (fetched.data, expected);

    auto missing = fetch (juce::URL (server.baseUrl + "/files/no-such-file"));
    // An HTTP error page still arrives as an open stream, so ok is true and the page is delivered.
    EXPECT_TRUE (missing.ok) << "an error page is still a stream";
    EXPECT_GT (missing.data.getSize(), 0u);

    auto refused = fetch (juce::URL (server.untrustedUrl + "/test/bytes?size=10"));
    // A certificate failure opens no stream: ok is false and the data is empty.
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.data.getSize(), 0u);
}

TEST (AsyncDownload, DeletedWhileRunningCallsNothingBack)
{
    test::useContentServer();

    // At 1000 bytes a second the 1 MB body is far from done when the download is destroyed after
    // 500 ms.
    test::Faults faults (test::throttled ("/test/bytes", 1000));

    int calls = 0;
    auto download = std::make_unique<Orvo::AsyncDownload> (
        test::bytesUrl (1000000), [&] (Orvo::AsyncDownload*, juce::MemoryBlock, bool)
        { ++calls; },
        3000);
    test::runMessages (500);
    download.reset();

    test::runMessages (300);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (countLines ("!! killing thread by force !!"), 0);
}

TEST (DownloadManager, RetryAfterABodyCutShortStartsAfreshAndEndsClean)
{
    test::useContentServer();

    test::FaultRule brokenOnce;
    brokenOnce.pathContains = "/test/bytes";
    brokenOnce.closeAfterBytes = 60000;
    // Only the first response is cut, so the retry gets the full 200000 bytes.
    brokenOnce.count = 1;
    test::Faults faults (brokenOnce);

    DownloadManager manager (3000, 1000);
    manager.setRetryLimit (1);
    std::optional<Result> result;
    manager.startAsyncDownload (test::bytesUrl (200000), [&] (Result r)
                                { result.emplace (std::move (r)); });
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return result.has_value(); }));

    EXPECT_TRUE (result->ok);
    EXPECT_EQ (result->attempts, 2);
    // The second attempt starts from an empty body instead of appending to the 60000 bytes already
    // received.
    EXPECT_EQ (result->data, test::expectedBytes (200000)) << "nothing of the broken attempt is left";
    EXPECT_EQ (result->error, "");
}

TEST (DownloadManager, RequestsReuseTheConnectionsOfEarlierOnes)
{
    test::useContentServer();

    DownloadManager manager (3000, 1000);
    int delivered = 0;

    // One after the other, each on a thread of its own.
    std::function<void()> startNext = [&]
    {
        manager.startAsyncDownload (test::bytesUrl (1000 + delivered), [&] (Result r)
                                    {
                                        EXPECT_TRUE (r.ok);

                                        if (++delivered < 5)
                                            startNext(); });
    };

    startNext();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return delivered == 5; }));

    auto requests = test::requestsTo ("/test/bytes");
    ASSERT_EQ (requests.size(), 5u);

    // Each logged request names the connection the server received it on, so one distinct value
    // means all five shared it.
    std::set<std::string> connections;

    for (auto& request : requests)
        connections.insert (request.connection);

    EXPECT_EQ (connections.size(), 1u) << "one TCP and TLS connection for all five";
}
