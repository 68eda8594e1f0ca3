/*
 * Drives the multiplexed transfer engine against the reference content server: transfers are
 * queued with addTransfer or addStreamingTransfer and run by one perform call over a fixed number
 * of concurrent streams. Each transfer reports through a callback that fires with progress, with a
 * restart notice when a failed attempt is retried, and once at the end; Recorder copies every call
 * so a test can count them afterwards. Server faults such as error statuses, broken connections,
 * throttling and empty answers are installed for a test's scope, and the server's request log
 * shows how many requests arrived, on which connection and with which headers.
 */
#include "net/MultiplexedCurl.h"
#include "tests/net/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <set>

/*  Many whole-body transfers over HTTP/2, against the reference content server. */

using Orvo::MultiplexedCurl;
using Transfer = MultiplexedCurl::Transfer;

namespace
{
/** Every callback a transfer received, as seen at the time. */
struct Call
{
    // Copied at each call, so later calls can be compared with earlier ones.
    bool finished, ok;
    juce::int64 bytesReceived;
    int httpCode;
    juce::String error;
};

struct Recorder
{
    std::vector<Call> calls;

    // The returned lambda captures this, so the Recorder must outlive perform.
    std::function<void (Transfer&)> callback()
    {
        return [this] (Transfer& t)
        { calls.push_back ({ t.finished, t.ok, t.bytesReceived, t.httpCode, t.error }); };
    }

    int count (std::function<bool (const Call&)> predicate) const
    {
        return (int) std::count_if (calls.begin(), calls.end(), predicate);
    }

    /** The notices of a retry: an attempt failed and the next one starts from nothing. */
    int retries() const
    {
        // A restart notice is the only non-final failed call with zero bytes: with retryLimit 4
        // and four failures there are three notices, since the fourth failure is the final call.
        return count ([] (const Call& c)
                      { return ! c.finished && ! c.ok && c.bytesReceived == 0; });
    }
};

bool sameBytes (const std::vector<juce::uint8>& data, const juce::MemoryBlock& expected)
{
    // Sizes are compared first, so memcmp never reads past the shorter buffer.
    return data.size() == expected.getSize() && memcmp (data.data(), expected.getData(), data.size()) == 0;
}
} // namespace

//==============================================================================
TEST (MultiplexedCurl, ManyTransfersShareOneConnectionAndStartAsOthersFinish)
{
    auto& server = test::useContentServer();

    // 50 transfers over 8 streams, so most must wait for a stream to come free.
    const int numTransfers = 50, numStreams = 8;
    // Sizes grow with i: 1000 bytes for the first and 1000 + 37 * 49 * 49 = 89837 for the last.
    auto sizeOf = [] (int i)
    { return (juce::int64) (1000 + 37 * i * i); };

    std::vector<juce::MemoryBlock> expected;

    for (int i = 0; i < numTransfers; ++i)
        expected.push_back (test::expectedBytes (sizeOf (i)));

    // Cleared so that the check at the end sees only this test's requests.
    server.clearRequestLog();

    MultiplexedCurl engine (numStreams);
    engine.userAgent = "pelio/3.0.19";

    std::vector<std::vector<juce::uint8>> bodies (numTransfers);
    std::vector<int> finalCalls (numTransfers, 0), finishedBeforeStart (numTransfers, -1);
    int finishedSoFar = 0;
    // Starts below zero, so a nonnegative value at the end proves that onDownloadSpeed was called.
    double lastSpeed = -1.0;
    engine.onDownloadSpeed = [&] (double speed)
    { lastSpeed = speed; };

    for (int i = 0; i < numTransfers; ++i)
    {
        engine.addTransfer (test::bytesUrl (sizeOf (i)), [&, i] (Transfer& t)
                            {
                                // Records how many transfers had finished when this one first
                                // received bytes, which is when it started.
                                if (finishedBeforeStart[(size_t) i] < 0 && t.bytesReceived > 0)
                                    finishedBeforeStart[(size_t) i] = finishedSoFar;

                                if (t.finished)
                                {
                                    ++finalCalls[(size_t) i];
                                    ++finishedSoFar;
                                    EXPECT_TRUE (t.ok) << i << " " << t.error;
                                    EXPECT_EQ (t.httpCode, 200);
                                    EXPECT_EQ (t.error, "");
                                    // Zero attempts means the first try succeeded, with no retry.
                                    EXPECT_EQ (t.attempts, 0);
                                    // The content-length must match the size the URL asked for.
                                    EXPECT_TRUE (t.responseHeaders.containsIgnoreCase ("content-length: " + juce::String (sizeOf (i))));
                                    bodies[(size_t) i] = t.data;
                                } });
    }

    EXPECT_TRUE (engine.perform());

    for (int i = 0; i < numTransfers; ++i)
    {
        // Each transfer gets exactly one final call. With 8 streams, transfer i starts only after
        // at least i - 7 others have finished: transfer 10 needs 3.
        EXPECT_EQ (finalCalls[(size_t) i], 1) << i;
        EXPECT_TRUE (sameBytes (bodies[(size_t) i], expected[(size_t) i])) << i;

        // Transfers start in the order they were queued, each as soon as a
        // running one finished: the i-th waits for i - 7 to finish.
        EXPECT_GE (finishedBeforeStart[(size_t) i], i - (numStreams - 1)) << i;
    }

    EXPECT_GE (lastSpeed, 0.0);
    EXPECT_EQ (engine.takeErrorText(), "");

    auto requests = test::requestsTo ("/test/bytes");
    ASSERT_EQ (requests.size(), (size_t) numTransfers);
    std::set<std::string> connections;

    for (auto& request : requests)
    {
        EXPECT_EQ (request.httpVersion, "HTTP/2.0");
        EXPECT_EQ (request.status, 200);
        // Each request's connection; all 50 must share one.
        connections.insert (request.connection);
    }

    EXPECT_EQ (connections.size(), 1u) << "all transfers multiplexed over one connection";
}

TEST (MultiplexedCurl, NotFoundIsRetriedUpToTheLimit)
{
    auto& server = test::useContentServer();

    MultiplexedCurl engine (8);
    // Four attempts in all before the transfer ends as failed.
    engine.retryLimit = 4;
    std::vector<int> asked;
    engine.onHttpError = [&] (int status)
    {
        asked.push_back (status);
        // Returning false lets the engine keep retrying; the handler is asked after each attempt's
        // error status.
        return false;
    };

    Recorder recorder;
    auto url = juce::URL (server.baseUrl + "/files/no-such-file.bin");
    engine.addTransfer (url, recorder.callback());
    engine.perform();

    ASSERT_FALSE (recorder.calls.empty());
    EXPECT_EQ (recorder.count ([] (const Call& c)
                               { return c.finished; }),
               1);
    EXPECT_TRUE (recorder.calls.back().finished);
    EXPECT_FALSE (recorder.calls.back().ok);
    EXPECT_EQ (recorder.calls.back().httpCode, 404);
    EXPECT_EQ (recorder.calls.back().error, "HTTP Error 404");
    EXPECT_EQ (recorder.retries(), 3) << "a notice after each failed attempt that is retried";
    // Asked once per attempt with 404, and the engine counts four failed attempts.
    EXPECT_EQ (asked, std::vector<int> (4, 404));
    EXPECT_EQ (engine.getFailedAttempts(), 4);

    EXPECT_EQ (test::requestsTo ("/files/no-such-file.bin").size(), 4u);
    EXPECT_TRUE (test::logMessages().contains ("Download failed: HTTP 404 " + url.toString (true)));
}

TEST (MultiplexedCurl, HttpErrorHandlerCanGiveUpAtOnce)
{
    test::useContentServer();

    test::Faults faults (test::answering ("/test/bytes", 403));

    MultiplexedCurl engine (8);
    engine.retryLimit = 5;
    int asked = 0;
    engine.onHttpError = [&] (int status)
    {
        ++asked;
        // Returning true for 403 gives up at once: one request, one question and no restart
        // notice, although the limit would allow five attempts.
        return status == 403;
    };

    Recorder recorder;
    engine.addTransfer (test::bytesUrl (100), recorder.callback());
    engine.perform();

    EXPECT_EQ (asked, 1);
    EXPECT_EQ (recorder.retries(), 0);
    ASSERT_FALSE (recorder.calls.empty());
    EXPECT_TRUE (recorder.calls.back().finished);
    EXPECT_EQ (recorder.calls.back().error, "HTTP Error 403");
    EXPECT_EQ (test::requestsTo ("/test/bytes").size(), 1u);
}

TEST (MultiplexedCurl, BrokenConnectionRestartsTheTransferFromAnEmptyBody)
{
    test::useContentServer();
    // 3,000,000 bytes, but the fault closes the connection after 2,000,000 once, so only the first
    // attempt breaks.
    const auto size = 3000000;
    auto expected = test::expectedBytes (size);

    test::FaultRule broken;
    broken.pathContains = "/test/bytes";
    broken.closeAfterBytes = 2000000;
    broken.count = 1;
    test::Faults faults (broken);

    MultiplexedCurl engine (8);
    engine.retryLimit = 3;

    Recorder recorder;
    std::vector<juce::uint8> body;
    juce::int64 mostBeforeRetry = 0;
    bool retried = false;
    int attempts = -1;

    engine.addTransfer (test::bytesUrl (size), [&] (Transfer& t)
                        {
                            recorder.callback() (t);

                            // A restart notice must carry an empty body, so the next attempt
                            // builds from nothing.
                            if (! t.finished && ! t.ok && t.bytesReceived == 0)
                            {
                                retried = true;
                                EXPECT_TRUE (t.data.empty());
                            }
                            else if (! retried)
                            {
                                // Keeps the first attempt's latest progress, the bytes that the
                                // break threw away.
                                mostBeforeRetry = t.bytesReceived;
                            }

                            if (t.finished)
                            {
                                body = t.data;
                                attempts = t.attempts;
                            } });
    engine.perform();

    EXPECT_TRUE (retried);
    EXPECT_GT (mostBeforeRetry, 0);
    EXPECT_LE (mostBeforeRetry, 2000000);
    EXPECT_EQ (attempts, 1);
    EXPECT_TRUE (recorder.calls.back().ok);
    EXPECT_TRUE (sameBytes (body, expected)) << "the retry started from an empty body";
    EXPECT_EQ (engine.getFailedAttempts(), 1);
    // The failed-bytes counter equals what the broken attempt had received.
    EXPECT_EQ (engine.getFailedBytes(), mostBeforeRetry);

    auto failure = test::logMessages().joinIntoString ("\n");
    EXPECT_TRUE (failure.contains ("Download failed: (")) << failure;
}

TEST (MultiplexedCurl, ShouldCancelEndsPerformWithoutFinalCallbacks)
{
    test::useContentServer();

    // 2000 bytes a second, as the comment below works out.
    test::Faults faults (test::throttled ("/test/bytes", 2000));

    // Only two streams, so the third transfer cannot start while the first two run.
    MultiplexedCurl engine (2);
    Recorder first, second, third;
    bool cancel = false;
    int turnsAfterCancel = 0;

    // perform polls this; counting the polls made after cancel became true shows that perform
    // stops at the first one.
    engine.shouldCancel = [&]
    {
        if (cancel)
            ++turnsAfterCancel;

        return cancel;
    };

    // A million bytes at 2000 a second would take more than eight minutes.
    engine.addTransfer (test::bytesUrl (1000000), [&] (Transfer& t)
                        {
                            first.callback() (t);
                            // Becomes true at the first callback with bytes and stays true.
                            cancel = cancel || t.bytesReceived > 0; });
    engine.addTransfer (test::bytesUrl (1000001), second.callback());
    engine.addTransfer (test::bytesUrl (1000002), third.callback());

    // perform still returns true after a cancel.
    EXPECT_TRUE (engine.perform());

    EXPECT_EQ (turnsAfterCancel, 1);
    EXPECT_EQ (first.count ([] (const Call& c)
                            { return c.finished; }),
               0);
    EXPECT_EQ (second.count ([] (const Call& c)
                             { return c.finished; }),
               0);
    // The third transfer got no callback at all.
    EXPECT_TRUE (third.calls.empty()) << "never started";

    // The engine can be used again; the dropped transfers are gone.
    test::ContentServer::get().clearFaults();
    Recorder next;
    // With the faults cleared and the cancel hook removed, the same engine runs a new transfer,
    // and the dropped ones get no late final call.
    engine.shouldCancel = nullptr;
    engine.addTransfer (test::bytesUrl (10), next.callback());
    engine.perform();

    EXPECT_EQ (next.count ([] (const Call& c)
                           { return c.finished && c.ok; }),
               1);
    EXPECT_EQ (first.count ([] (const Call& c)
                            { return c.finished; }),
               0);
}

TEST (MultiplexedCurl, ErrorTextIsTakenAndCleared)
{
    auto& server = test::useContentServer();

    MultiplexedCurl engine (8);
    // Two attempts, so one restart notice.
    engine.retryLimit = 2;

    Recorder recorder;
    // This server's certificate fails verification, so no request reaches it and httpCode stays 0.
    engine.addTransfer (juce::URL (server.untrustedUrl + "/test/bytes?size=10"), recorder.callback());
    engine.perform();

    ASSERT_FALSE (recorder.calls.empty());
    EXPECT_TRUE (recorder.calls.back().finished);
    EXPECT_FALSE (recorder.calls.back().ok);
    EXPECT_EQ (recorder.calls.back().httpCode, 0);
    EXPECT_TRUE (recorder.calls.back().error.isNotEmpty());
    EXPECT_EQ (recorder.retries(), 1);

    // takeErrorText hands the text back and clears it, so a second call returns empty.
    auto text = engine.takeErrorText();
    EXPECT_TRUE (text.containsIgnoreCase ("certificate")) << text;
    EXPECT_EQ (engine.takeErrorText(), "");
    EXPECT_TRUE (test::requestsTo ("/test/bytes").empty()) << "nothing was sent to a server that did not verify";
}

TEST (MultiplexedCurl, ExtraHeadersGoWithTheRequest)
{
    auto& server = test::useContentServer();

    MultiplexedCurl engine (8);
    std::vector<juce::uint8> body;

    engine.addTransfer (
        juce::URL (server.baseUrl + "/test/echo").withParameter ("q", "a b"), [&] (Transfer& t)
        {
                            if (t.finished)
                                body = t.data; },
        "X-Pelio-Test: one\r\nCookie: sid=abc");
    engine.perform();

    auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (body.data()), (int) body.size());
    // Checked in lower case, the form HTTP/2 uses for header names.
    EXPECT_TRUE (text.contains ("x-pelio-test")) << text;
    EXPECT_TRUE (text.contains ("sid=abc")) << text;
    // The space in the parameter value arrives percent-encoded.
    EXPECT_TRUE (text.contains ("q=a%20b")) << text;
    // A Cookie given as an extra header reaches the server as a cookie.
    EXPECT_TRUE (test::requestsTo ("/test/echo").at (0).hadCookie);
}

TEST (MultiplexedCurl, NoContentIsAFailureAndIsRetried)
{
    test::useContentServer();

    test::FaultRule noContent;
    noContent.pathContains = "/test/bytes";
    noContent.noContent = true;
    test::Faults faults (noContent);

    MultiplexedCurl engine (8);
    engine.retryLimit = 3;
    Recorder recorder;
    engine.addTransfer (test::bytesUrl (100), recorder.callback());
    engine.perform();

    ASSERT_FALSE (recorder.calls.empty());
    auto& last = recorder.calls.back();
    EXPECT_TRUE (last.finished);
    EXPECT_FALSE (last.ok);
    // A 204 answer counts as a failure and is retried: three attempts, two notices, then a final
    // call with "HTTP Error 204".
    EXPECT_EQ (last.httpCode, 204);
    EXPECT_EQ (last.error, "HTTP Error 204");
    EXPECT_EQ (recorder.retries(), 2);
    EXPECT_EQ (test::requestsTo ("/test/bytes").size(), 3u);
}

TEST (MultiplexedCurl, FinishedTransfersAreReleasedAtOnce)
{
    test::useContentServer();

    // 60 transfers of 100,000 bytes over 4 streams.
    constexpr int numStreams = 4, numTransfers = 60;
    constexpr juce::int64 size = 100000;
    auto expected = test::expectedBytes (size);

    MultiplexedCurl engine (numStreams);
    int finished = 0;
    juce::int64 mostHeld = 0;

    for (int i = 0; i < numTransfers; ++i)
    {
        engine.addTransfer (test::bytesUrl (size), [&] (Transfer& t)
                            {
                                if (! t.finished)
                                    return;

                                ++finished;
                                EXPECT_TRUE (t.ok);
                                EXPECT_TRUE (sameBytes (t.data, expected));
                                // Sampled at every final call.
                                mostHeld = juce::jmax (mostHeld, engine.getBodyBytesHeld()); });
    }

    engine.perform();

    // Held bytes stay at most (4 + 1) * 100000 = 500000, the four running bodies plus the one
    // being reported, and drop to zero after perform.
    EXPECT_EQ (finished, numTransfers);

    // At a final callback the engine holds the running transfers' bodies and
    // this one's, never those of transfers that finished before.
    EXPECT_LE (mostHeld, (numStreams + 1) * size);
    EXPECT_EQ (engine.getBodyBytesHeld(), 0);
}

TEST (MultiplexedCurl, StreamingTransfersHandTheirBodiesOnAndKeepNothing)
{
    test::useContentServer();
    const juce::int64 size = 3000000;
    auto expected = test::expectedBytes (size);

    test::FaultRule broken;
    broken.pathContains = "/test/bytes";
    // Breaks the first /test/bytes attempt after 1,000,000 bytes; the second transfer's path,
    // /test/chunked, does not match this rule.
    broken.closeAfterBytes = 1000000;
    broken.count = 1;
    test::Faults faults (broken);

    MultiplexedCurl engine (8);
    engine.retryLimit = 3;

    // Whole, after a broken first attempt whose bytes the restart notice voids.
    std::vector<juce::uint8> received;
    juce::int64 mostHeld = 0;
    int restarts = 0, finals = 0;
    bool lastOk = false;

    engine.addStreamingTransfer (
        test::bytesUrl (size),
        [&] (const char* data, size_t count)
        {
            // Appends each chunk; returning true keeps the transfer going.
            received.insert (received.end(), data, data + count);
            return true;
        },
        [&] (Transfer& t)
        {
            // A streaming transfer keeps no body: data is empty at every callback and the engine
            // holds no body bytes.
            EXPECT_TRUE (t.data.empty());
            mostHeld = juce::jmax (mostHeld, engine.getBodyBytesHeld());

            if (t.finished)
            {
                ++finals;
                lastOk = t.ok;
            }
            else if (t.bytesReceived == 0)
            {
                ++restarts;
                // A restart notice voids whatever the broken attempt delivered.
                received.clear();
            }
        });

    // A receiver that refuses the first chunk ends its transfer without another attempt.
    int refusedFinals = 0, refusedAttempts = -1;
    bool refusedOk = true;

    engine.addStreamingTransfer (
        test::bytesUrl (500000, true),
        [] (const char*, size_t)
        { return false; },
        [&] (Transfer& t)
        {
            if (t.finished)
            {
                ++refusedFinals;
                refusedOk = t.ok;
                refusedAttempts = t.attempts;
            }
        });

    engine.perform();

    EXPECT_EQ (restarts, 1);
    EXPECT_EQ (finals, 1);
    EXPECT_TRUE (lastOk);
    // After the restart the received bytes equal the whole body, and a single request to
    // /test/chunked shows the refused transfer was never retried.
    EXPECT_TRUE (sameBytes (received, expected));
    EXPECT_EQ (mostHeld, 0);
    EXPECT_EQ (refusedFinals, 1);
    EXPECT_FALSE (refusedOk);
    EXPECT_EQ (refusedAttempts, 1);
    EXPECT_EQ (test::requestsTo ("/test/chunked").size(), 1u);
}
