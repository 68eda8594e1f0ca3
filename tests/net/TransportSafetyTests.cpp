/*
 * Runs the same transport checks through five request paths, each wrapped as a FrontEnd that turns
 * a URL into an Outcome holding an ok flag, the body and any error text. The tests loop over the
 * frontEnds table, so every path meets each case: a certificate from an unknown authority or
 * issued for another host, plain HTTP reached through a redirect or asked for directly, and a
 * connection closed partway through the body. A refused fetch must report not ok and hand back no
 * bytes. A body cut short only has to not pass as whole. The session check also confirms that a
 * failed login leaves no credentials file.
 */
#include "net/AsyncDownload.h"
#include "net/CurlInputStream.h"
#include "net/DownloadManager.h"
#include "net/MultiplexedCurl.h"
#include "net/ServerLogin.h"
#include "platform/Locations.h"
#include "tests/net/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

/*  What every way of making a request must refuse, whichever front end makes
    it: servers that do not prove their name, anything but https, and bodies
    cut short. Against the reference content server.
*/

namespace
{
struct Outcome
{
    bool ok = false;
    juce::MemoryBlock body;
    juce::String error;
};

using FrontEnd = std::function<Outcome (const juce::URL&)>;

Outcome viaStream (const juce::URL& url)
{
    Orvo::CurlInputStream stream (url, false);
    Outcome outcome;
    auto connected = stream.connect (nullptr);
    auto whole = Orvo::readWholeStream (stream, outcome.body);
    // ok needs all three: a connection, a body read to its end, and status 200. A 200 with a
    // truncated body still counts as a failure.
    outcome.ok = connected && whole && stream.getStatusCode() == 200;
    outcome.error = stream.getErrorMessage();
    return outcome;
}

Outcome viaWholeBodyReader (const juce::URL& url)
{
    Outcome outcome;
    // This reader reports only success, so the outcome's error stays empty.
    outcome.ok = Orvo::readEntireBinaryStream (url, outcome.body);
    return outcome;
}

Outcome viaEngine (const juce::URL& url)
{
    Orvo::MultiplexedCurl engine (8);
    engine.retryLimit = 1;
    Outcome outcome;

    // The callback can run before the transfer is done, so only the finished call fills in the
    // outcome. The outcome is read right after perform returns.
    engine.addTransfer (url, [&] (Orvo::MultiplexedCurl::Transfer& t)
                        {
                            if (t.finished)
                            {
                                outcome.ok = t.ok;
                                outcome.body.append (t.data.data(), t.data.size());
                                outcome.error = t.error;
                            } });
    engine.perform();
    return outcome;
}

Outcome viaDownloadManager (const juce::URL& url)
{
    Orvo::DownloadManager manager (3000, 1000);
    std::optional<Outcome> outcome;

    // The result arrives through the message loop, so messages are pumped until it shows up. If it
    // never does, the expectation fails and an empty Outcome, which is not ok, is returned.
    manager.startAsyncDownload (url, [&] (Orvo::DownloadManager::DownloadResult r)
                                { outcome = Outcome { r.ok, std::move (r.data), r.error }; });
    EXPECT_TRUE (test::runMessagesUntil ([&]
                                         { return outcome.has_value(); }));
    return outcome.value_or (Outcome());
}

Outcome viaAsyncDownload (const juce::URL& url)
{
    std::optional<Outcome> outcome;
    std::unique_ptr<Orvo::AsyncDownload> download;
    // The download object is held until the wait ends. Its callback gives no error text.
    download = std::make_unique<Orvo::AsyncDownload> (
        url, [&] (Orvo::AsyncDownload*, juce::MemoryBlock data, bool ok)
        { outcome = Outcome { ok, std::move (data), {} }; },
        3000);
    EXPECT_TRUE (test::runMessagesUntil ([&]
                                         { return outcome.has_value(); }));
    return outcome.value_or (Outcome());
}

// Each name labels failure messages, so the path that misbehaved can be seen.
const std::vector<std::pair<const char*, FrontEnd>> frontEnds {
    { "stream", viaStream },
    { "whole-body reader", viaWholeBodyReader },
    { "engine", viaEngine },
    { "download manager", viaDownloadManager },
    { "async download", viaAsyncDownload },
};
} // namespace

//==============================================================================
TEST (TransportSafety, EveryFrontEndRefusesAServerThatDoesNotProveItsName)
{
    auto& server = test::useContentServer();
    auto expected = test::expectedBytes (1000);

    const std::vector<std::pair<const char*, juce::String>> origins {
        { "certificate of an unknown authority", server.untrustedUrl },
        { "certificate of the trusted authority for another host", server.wrongHostUrl },
    };

    for (auto& [frontEnd, fetch] : frontEnds)
    {
        // A fetch from the trusted address comes first, to prove the path works at all; a later
        // refusal then cannot be just a broken path.
        auto trusted = fetch (juce::URL (server.baseUrl + "/test/bytes?size=1000"));
        EXPECT_TRUE (trusted.ok) << frontEnd;
        EXPECT_EQ (trusted.body, expected) << frontEnd;

        for (auto& [origin, url] : origins)
        {
            ASSERT_TRUE (url.isNotEmpty()) << origin;
            auto refused = fetch (juce::URL (url + "/test/bytes?size=1000"));
            EXPECT_FALSE (refused.ok) << frontEnd << ", " << origin;
            // A refused fetch must not pass on any body bytes either.
            EXPECT_EQ (refused.body.getSize(), 0u) << frontEnd << ", " << origin;
        }
    }

    // The session too: nothing is signed in or stored.
    auto folder = Locations::getApplicationDataFolder();
    // The session points at the wrong-host address, so its login has to fail at the connection.
    Orvo::ServerLogin session (folder.getFullPathName(), "pelio", server.wrongHostUrl);
    std::optional<Orvo::DownloadManager::DownloadResult> result;
    session.loginWithCredentials (server.user, server.password, {}, [&] (auto r)
                                  { result.emplace (std::move (r)); });
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return result.has_value(); }));
    EXPECT_FALSE (result->ok);
    // An HTTP code of 0 means no HTTP answer was received at all.
    EXPECT_EQ (result->httpCode, 0);
    EXPECT_FALSE (session.getLastError().empty());
    // No credentials file means nothing from an answer was accepted.
    EXPECT_FALSE (folder.getChildFile ("credentials_pelio.json").exists());
}

TEST (TransportSafety, NothingButHttpsIsFetchedWhereverAServerRedirects)
{
    auto& server = test::useContentServer();
    // The admin port is needed to build the redirect target.
    auto adminPort = juce::URL (server.adminUrl).getPort();
    ASSERT_GT (adminPort, 0);

    // The admin endpoint answers "/health" over plain HTTP on this machine.
    auto toPlainHttp = juce::URL (server.baseUrl + "/test/redirect")
                           .withParameter ("to", "/health")
                           .withParameter ("plain_port", juce::String (adminPort));

    for (auto& [frontEnd, fetch] : frontEnds)
    {
        // The request starts on https, but the redirect points to plain http on the admin port.
        // Every path must stop there instead of following it.
        auto outcome = fetch (toPlainHttp);
        EXPECT_FALSE (outcome.ok) << frontEnd;
        EXPECT_EQ (outcome.body.getSize(), 0u) << frontEnd;
    }

    // Nor is a plain address fetched when asked for directly.
    for (auto& [frontEnd, fetch] : frontEnds)
        EXPECT_FALSE (fetch (juce::URL (server.adminUrl + "/health")).ok) << frontEnd;
}

TEST (TransportSafety, BodyCutShortIsNeverAWholeBody)
{
    test::useContentServer();

    // The server closes the connection after 60000 bytes of any request whose path contains
    // /test/, well short of the 200000 bytes asked for.
    test::FaultRule broken;
    broken.pathContains = "/test/";
    broken.closeAfterBytes = 60000;
    test::Faults faults (broken);

    // Both whole-body readers that report ok themselves; the engine and the
    // download manager have their own cases.
    const std::vector<std::pair<const char*, FrontEnd>> readers {
        { "whole-body reader", viaWholeBodyReader },
        { "async download", viaAsyncDownload },
    };

    for (auto& [reader, fetch] : readers)
    {
        // Tried both with a declared length and chunked, since a reader may notice the cut
        // differently in each.
        for (auto chunked : { false, true })
        {
            auto outcome = fetch (test::bytesUrl (200000, chunked));
            EXPECT_FALSE (outcome.ok) << reader << (chunked ? ", chunked" : ", with length");
            EXPECT_LT (outcome.body.getSize(), 200000u) << reader;
        }
    }

    // The text reader returns an empty string, not the partial text.
    EXPECT_EQ (Orvo::readEntireTextStream (test::bytesUrl (200000)), "");
}
