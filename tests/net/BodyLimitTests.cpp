/*
 * Tests the largest body a transfer takes at three layers: the curl input stream, the download
 * manager on both its blocking and asynchronous paths, and the multiplexed transfer engine. Each
 * layer receives three oversized answers: one with a length announced one byte past the limit, one
 * chunked one byte past it, and one chunked with 4 GiB of blanks added by a fault rule. Each must
 * fail with the same message and hold no more than the limit. Bodies of exactly the limit must
 * still arrive whole at the stream and the download manager.
 */
#include "net/CurlInputStream.h"
#include "net/DownloadManager.h"
#include "net/MultiplexedCurl.h"
#include "tests/net/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

/*  The largest body a transfer takes: the stream, the download manager and the
    transfer engine stop receiving once a body goes past it, whether its length
    was announced or not, and keep no more than it.
*/

namespace
{
// The expected error texts spell out this number, so a change here means changing those strings
// too.
constexpr juce::int64 limit = 100000;

struct Case
{
    const char* name;
    juce::int64 size; // of the test bytes
    bool chunked; // sent without a length
    juce::int64 blanks; // made by the server after the bytes
};

// The last case would take minutes and gigabytes if receiving went on past the limit.
const Case oversized[] = {
    { "announced", limit + 1, false, 0 },
    { "unannounced", limit + 1, true, 0 },
    { "unannounced, far beyond", 1000, true, (juce::int64) 4 << 30 },
};

juce::URL urlOf (const Case& c)
{
    // The case's chunked flag picks between an answer with an announced length and one sent
    // without it.
    return test::bytesUrl (c.size, c.chunked);
}

/** Fault rules that add the case's blanks to the test bytes. */
std::unique_ptr<test::Faults> blanksFor (const Case& c)
{
    // Always returns a Faults object, empty when the case adds no blanks, so callers hold it for
    // the case's scope without a check.
    auto faults = std::make_unique<test::Faults>();

    if (c.blanks > 0)
    {
        test::FaultRule rule;
        // The path is chosen to match the endpoint of the case's mode.
        rule.pathContains = c.chunked ? "/test/chunked" : "/test/bytes";
        // For the last case this is 4 << 30 = 4294967296 blanks after 1000 real bytes.
        rule.appendBlanks = c.blanks;
        faults->add (rule);
    }

    return faults;
}
} // namespace

//==============================================================================
TEST (BodyLimit, TheStreamStopsReceivingPastTheLimit)
{
    test::useContentServer();

    for (auto& c : oversized)
    {
        SCOPED_TRACE (c.name);
        auto faults = blanksFor (c);

        Orvo::CurlInputStream stream (urlOf (c), false);
        // Set before the first read, so the limit covers the whole body.
        stream.withMaximumBodySize (limit);

        juce::MemoryBlock body;
        EXPECT_FALSE (Orvo::readWholeStream (stream, body));
        // Part of the body may have been kept, but never more than the limit.
        EXPECT_LE ((juce::int64) body.getSize(), limit);
        EXPECT_TRUE (stream.hasFailed());
        EXPECT_TRUE (stream.wasBodyTooLarge());
        EXPECT_EQ (stream.getErrorMessage(), "The answer is larger than 100000 bytes");
    }

    // At the limit, everything arrives.
    for (bool chunked : { false, true })
    {
        Orvo::CurlInputStream stream (test::bytesUrl (limit, chunked), false);
        stream.withMaximumBodySize (limit);
        juce::MemoryBlock body;
        EXPECT_TRUE (Orvo::readWholeStream (stream, body)) << chunked;
        // A body of exactly the limit is accepted with its content intact, with or without an
        // announced length.
        EXPECT_EQ (body, test::expectedBytes (limit)) << chunked;
        EXPECT_FALSE (stream.wasBodyTooLarge());
    }
}

TEST (BodyLimit, TheDownloadManagerFailsAnOversizedBodyOnEveryPath)
{
    test::useContentServer();

    for (auto& c : oversized)
    {
        for (bool blocking : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (blocking ? ", blocking" : ", asynchronous"));
            auto faults = blanksFor (c);

            Orvo::DownloadManager manager (3000, 1000);
            manager.setMaximumBodySize (limit);
            // Results are constructed in place: a juce::URL is never assigned.
            std::optional<Orvo::DownloadManager::DownloadResult> result;

            if (blocking)
            {
                result.emplace (manager.blockingDownload (urlOf (c)));
            }
            else
            {
                manager.startAsyncDownload (urlOf (c), [&] (Orvo::DownloadManager::DownloadResult r)
                                            { result.emplace (std::move (r)); });
                ASSERT_TRUE (test::runMessagesUntil ([&]
                                                     { return result.has_value(); }));
            }

            EXPECT_FALSE (result->ok);
            EXPECT_LE ((juce::int64) result->data.getSize(), limit);
            EXPECT_EQ (result->error, "The answer is larger than 100000 bytes");
        }
    }

    Orvo::DownloadManager manager (3000, 1000);
    manager.setMaximumBodySize (limit);
    auto whole = manager.blockingDownload (test::bytesUrl (limit, true));
    // A chunked body of exactly the limit succeeds through the download manager as well.
    EXPECT_TRUE (whole.ok);
    EXPECT_EQ (whole.data, test::expectedBytes (limit));
}

TEST (BodyLimit, TheTransferEngineEndsAnOversizedTransferAtOnce)
{
    test::useContentServer();

    for (auto& c : oversized)
    {
        SCOPED_TRACE (c.name);
        auto faults = blanksFor (c);

        Orvo::MultiplexedCurl engine (4);
        engine.maximumBodySize = limit;

        int finals = 0, retries = 0;
        bool ok = true;
        juce::String error;
        juce::int64 mostHeld = 0;

        engine.addTransfer (urlOf (c), [&] (Orvo::MultiplexedCurl::Transfer& t)
                            {
                                // Records the largest buffer seen across every callback, not only
                                // the final one.
                                mostHeld = juce::jmax (mostHeld, (juce::int64) t.data.size());

                                if (t.finished)
                                {
                                    ++finals;
                                    ok = t.ok;
                                    error = t.error;
                                }
                                else if (t.bytesReceived == 0)
                                {
                                    // A callback that is not final and has received nothing is
                                    // counted as a restarted transfer.
                                    ++retries;
                                } });

        // A small body beside it is not affected.
        bool smallOk = false;
        // A small transfer running beside the oversized one must still succeed, so ending one
        // transfer does not disturb the others.
        engine.addTransfer (test::bytesUrl (1000), [&] (Orvo::MultiplexedCurl::Transfer& t)
                            {
                                if (t.finished)
                                    smallOk = t.ok; });
        engine.perform();

        // Exactly one final callback: the oversized transfer ends once and is not restarted.
        EXPECT_EQ (finals, 1);
        EXPECT_FALSE (ok);
        EXPECT_EQ (retries, 0) << "a body that is too large is not tried again";
        EXPECT_EQ (error, "The answer is larger than 100000 bytes");
        EXPECT_LE (mostHeld, limit);
        EXPECT_TRUE (smallOk);
    }
}
