/*
 * Exercises CurlInputStream and the helpers createInputStream, readEntireBinaryStream and
 * readEntireTextStream against the local content server that test::useContentServer provides. Each
 * test builds a URL with the helpers below and opens it either through connect or through its
 * first query or read. It then checks the status, the response headers, the body bytes, the
 * position and the failure state. A transport failure shows as hasFailed plus an error message
 * ending in a bracketed code, while an HTTP error status still yields an open stream. Fault rules
 * and a silent listener live for a test's scope to slow, stall or refuse responses.
 */
#include "net/CurlInputStream.h"
#include "net/ServerLogin.h"
#include "services/SafeJson.h"
#include "tests/net/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

/*  Single requests read as streams, against the reference content server. */

using Orvo::CurlInputStream;

namespace
{
// Asks the server's redirect endpoint to answer with `times` redirects before landing on target;
// with times 3 the request log later holds four requests, three redirect answers and the final
// one.
juce::URL redirectTo (const juce::String& target, int times)
{
    return juce::URL (test::ContentServer::get().baseUrl + "/test/redirect")
        .withParameter ("to", target)
        .withParameter ("times", juce::String (times));
}

juce::URL echoUrl()
{
    return juce::URL (test::ContentServer::get().baseUrl + "/test/echo");
}

// A parse failure is recorded as a non-fatal test failure with the raw text attached, and the test
// then goes on with whatever document came back.
nlohmann::json parse (const juce::String& text)
{
    nlohmann::json document;
    EXPECT_TRUE (Orvo::SafeJson::parse (text, document)) << text;
    return document;
}

// Reads from the stream's current position until it reports exhaustion, so a partly read stream
// yields only its remainder.
juce::MemoryBlock readAll (juce::InputStream& stream)
{
    juce::MemoryBlock block;
    stream.readIntoMemoryBlock (block);
    return block;
}

/** Records the upload progress and aborts at a given call. */
struct UploadWatcher : public CurlInputStream::Listener
{
    // One-based number of the report at which the upload is refused. The default -1 never equals
    // calls.size(), which is at least 1 after recording, so by default no call aborts.
    int abortAtCall = -1;
    // Each (sent, total) pair in order of arrival; after a complete upload the last pair holds the
    // body size twice.
    std::vector<std::pair<int, int>> calls;

    // The pair is recorded before the comparison, so the refusing call is counted too: with
    // abortAtCall 1 the vector ends with exactly one entry.
    bool postDataSendProgress (CurlInputStream&, int sent, int total) override
    {
        calls.emplace_back (sent, total);
        return (int) calls.size() != abortAtCall;
    }
};
} // namespace

//==============================================================================
TEST (CurlInputStream, FinalResponseAfterRedirectsGivesStatusHeadersAndBody)
{
    auto& server = test::useContentServer();
    auto expected = test::expectedBytes (100000);
    // Clearing first makes requestsTo count only this test's requests.
    server.clearRequestLog();

    // The second constructor argument is false here and true only in the tests that send POST
    // data.
    CurlInputStream stream (redirectTo ("/test/bytes?size=100000", 3), false);
    // A null listener means no upload progress is reported.
    ASSERT_TRUE (stream.connect (nullptr));

    EXPECT_EQ (stream.getStatusCode(), 200);
    EXPECT_EQ (stream.getTotalLength(), 100000);

    auto headers = stream.getResponseHeaders();
    EXPECT_EQ (headers["content-length"], "100000");
    EXPECT_FALSE (headers.containsKey ("location")) << "only the final response's headers remain";

    EXPECT_EQ (readAll (stream), expected);
    EXPECT_TRUE (stream.isExhausted());
    // Position counts body bytes handed out, so it equals the 100000 read.
    EXPECT_EQ (stream.getPosition(), 100000);
    EXPECT_FALSE (stream.hasFailed());
    EXPECT_EQ (stream.getErrorMessage(), "");

    // Three redirects and the final request, all spoken as HTTP/1.1.
    auto requests = test::requestsTo ("/test/");
    ASSERT_EQ (requests.size(), 4u);

    for (auto& request : requests)
        EXPECT_EQ (request.httpVersion, "HTTP/1.1");

    // The last logged request is the one that produced the body, after all redirect hops.
    EXPECT_EQ (requests.back().path, "/test/bytes");
}

TEST (CurlInputStream, RedirectsBeyondTheLimitEndAsATransportError)
{
    test::useContentServer();

    // Three hops succeeded in the previous test and six fail here, so the stream's redirect limit
    // is at least three and below six.
    CurlInputStream stream (redirectTo ("/test/bytes?size=10", 6), false);
    // The return value is ignored; the failure is read back through hasFailed and getErrorMessage.
    stream.connect (nullptr);

    EXPECT_TRUE (stream.hasFailed());
    EXPECT_TRUE (stream.getErrorMessage().endsWith (" [47]")); // CURLE_TOO_MANY_REDIRECTS

    // With redirects turned off the first answer is the result.
    auto url = redirectTo ("/test/bytes?size=10", 1);
    int status = 0;
    juce::StringPairArray headers;
    // The second-to-last argument is the redirect allowance (5 in the other calls), so 0 returns
    // the first hop's 302 together with its location header instead of following it.
    auto noFollow = Orvo::createInputStream (url, false, nullptr, nullptr, {}, 0, &headers, &status, 0, {});
    ASSERT_NE (noFollow, nullptr);
    EXPECT_EQ (status, 302);
    EXPECT_TRUE (headers.containsKey ("location"));
}

TEST (CurlInputStream, RepeatedSetCookieHeadersArriveJoinedWithComma)
{
    auto& server = test::useContentServer();

    // The sign-in answer sets more than one cookie.
    auto url = juce::URL (server.baseUrl + "/login/pelio/")
                   .withPOSTData ("&username=" + juce::URL::addEscapeChars (server.user, true)
                                  + "&password=" + juce::URL::addEscapeChars (server.password, true));

    // Posting the escaped credentials to the sign-in path yields a response with several
    // Set-Cookie lines.
    CurlInputStream stream (url, true);
    ASSERT_TRUE (stream.connect (nullptr));
    ASSERT_EQ (stream.getStatusCode(), 200);

    auto headers = stream.getResponseHeaders();
    // The key is looked up in mixed case while content-length is looked up in lower case
    // elsewhere, so header lookups here do not depend on case.
    auto cookies = headers.getValue ("Set-Cookie", {});
    ASSERT_TRUE (cookies.isNotEmpty());

    juce::StringArray keys;

    for (auto& key : headers.getAllKeys())
        if (key.equalsIgnoreCase ("set-cookie"))
            keys.add (key);

    EXPECT_EQ (keys.size(), 1) << "one pair for all Set-Cookie lines";
    EXPECT_GE (Orvo::ServerLogin::splitCookies (cookies).size(), 2) << cookies;
    EXPECT_TRUE (cookies.contains (",")) << cookies;
}

TEST (CurlInputStream, CompressedBodyHasNoLengthButIsReadWhole)
{
    test::useContentServer();

    // 200 repeats of a five-letter word make a 1000-character parameter that the echo returns in a
    // body the server sends gzipped.
    auto padding = juce::String::repeatedString ("pelio", 200);
    CurlInputStream stream (echoUrl().withParameter ("padding", padding), false);

    // No connect call: the first query opens the request, and -1 stands for an unknown length
    // because the gzipped body arrives without one.
    EXPECT_EQ (stream.getTotalLength(), -1);
    EXPECT_EQ (stream.getResponseHeaders().getValue ("content-encoding", {}), "gzip");

    auto text = stream.readEntireStreamAsString();
    auto echo = parse (text);
    EXPECT_EQ (echo.value ("method", ""), "GET");
    EXPECT_TRUE (juce::String (echo.value ("query", "")).contains (padding));
    EXPECT_TRUE (stream.isExhausted());
    // The position counts decoded bytes, which here match the UTF-8 size of the returned text.
    EXPECT_EQ (stream.getPosition(), (juce::int64) text.getNumBytesAsUTF8());
}

TEST (CurlInputStream, PositionMovesOnlyForward)
{
    test::useContentServer();
    const auto size = 300000;
    auto expected = test::expectedBytes (size);
    auto* bytes = static_cast<const char*> (expected.getData());

    CurlInputStream stream (test::bytesUrl (size), false);
    char buffer[10];

    // The first read opens the request without an explicit connect.
    ASSERT_EQ (stream.read (buffer, 10), 10);
    EXPECT_EQ (memcmp (buffer, bytes, 10), 0);

    // Seeking backwards fails and leaves the position at 10, while seeking to the current position
    // succeeds.
    EXPECT_FALSE (stream.setPosition (5));
    EXPECT_EQ (stream.getPosition(), 10);
    EXPECT_TRUE (stream.setPosition (10));

    // Far beyond what has arrived so far: the skipped bytes are dropped as they come.
    ASSERT_TRUE (stream.setPosition (250000));
    EXPECT_EQ (stream.getPosition(), 250000);
    ASSERT_EQ (stream.read (buffer, 10), 10);
    EXPECT_EQ (memcmp (buffer, bytes + 250000, 10), 0);

    // Seeking past the end fails but still consumes the rest of the body, leaving the position at
    // the total size 300000.
    EXPECT_FALSE (stream.setPosition (size + 1));
    EXPECT_EQ (stream.getPosition(), size);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (stream.read (buffer, 10), 0);
}

TEST (CurlInputStream, PostSendsParametersAndDataAsAFormBody)
{
    test::useContentServer();

    // The query parameter is moved into the form body: "1 2" is escaped as 1%202 and joined to the
    // POST data after its leading ampersand, giving a=1%202&b=x(y) and an empty query.
    auto url = echoUrl().withParameter ("a", "1 2").withPOSTData ("&b=x(y)");
    CurlInputStream stream (url, true);
    // withExtraHeaders returns the stream, so the calls chain, and a header with or without a
    // trailing CRLF arrives the same.
    stream.withExtraHeaders ("X-Pelio-Test: one").withExtraHeaders ("X-Pelio-Other: two\r\n");

    UploadWatcher watcher;
    ASSERT_TRUE (stream.connect (&watcher));
    EXPECT_EQ (stream.getStatusCode(), 200);

    auto echo = parse (stream.readEntireStreamAsString());
    EXPECT_EQ (echo.value ("method", ""), "POST");
    EXPECT_EQ (echo.value ("body", ""), "a=1%202&b=x(y)");
    EXPECT_EQ (echo.value ("query", "x"), "");

    auto headers = echo.value ("headers", nlohmann::json::object());
    auto header = [&] (const char* name)
    { return juce::String (headers.value (name, "")); };
    EXPECT_EQ (header ("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ (header ("x-pelio-test"), "one");
    EXPECT_EQ (header ("x-pelio-other"), "two");
    EXPECT_TRUE (header ("user-agent").startsWith ("curl/"));

    ASSERT_FALSE (watcher.calls.empty());
    // The body a=1%202&b=x(y) is 14 bytes (7, the ampersand, then 6), so the final report is (14,
    // 14).
    EXPECT_EQ (watcher.calls.back(), std::make_pair (14, 14));
}

TEST (CurlInputStream, ProgressListenerThatAnswersFalseAbortsThePost)
{
    test::useContentServer();

    juce::MemoryBlock body;
    // A 4 MiB zero-filled body cannot go out in one report, so the first report still shows sent
    // below total.
    body.setSize (4 * 1024 * 1024, true);
    CurlInputStream stream (echoUrl().withPOSTData (body), true);

    UploadWatcher watcher;
    watcher.abortAtCall = 1;

    // A refused upload makes connect return false and leaves the stream failed and exhausted, so
    // later reads return 0.
    EXPECT_FALSE (stream.connect (&watcher));
    EXPECT_EQ (watcher.calls.size(), 1u);
    EXPECT_LT (watcher.calls.front().first, watcher.calls.front().second);
    EXPECT_TRUE (stream.hasFailed());
    EXPECT_TRUE (stream.isExhausted());

    char buffer[16];
    EXPECT_EQ (stream.read (buffer, sizeof (buffer)), 0);
}

TEST (CurlInputStream, CreateInputStreamAppliesHeadersVerbAndProgress)
{
    test::useContentServer();

    struct Progress
    {
        // context is the address of calls, incremented on each report; returning true lets the
        // upload go on.
        static bool call (void* context, int, int)
        {
            ++*static_cast<int*> (context);
            return true;
        }
    };

    int calls = 0;
    int status = 0;
    juce::StringPairArray headers;
    auto url = echoUrl().withPOSTData ("x=1");
    // The empty last argument keeps the method that the true flag selects, POST, while the header
    // string becomes an extra request header.
    auto stream = Orvo::createInputStream (url, true, &Progress::call, &calls, "X-Pelio-Test: 1", 2000, &headers, &status, 5, {});

    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (status, 200);
    EXPECT_TRUE (headers.containsKey ("content-type"));
    EXPECT_GT (calls, 0);

    auto echo = parse (stream->readEntireStreamAsString());
    EXPECT_EQ (echo.value ("method", ""), "POST");
    EXPECT_EQ (echo.value ("body", ""), "x=1");
    EXPECT_EQ (echo["headers"].value ("x-pelio-test", ""), "1");

    // Another verb replaces the method; the echo helper does not know it.
    test::ContentServer::get().clearRequestLog();
    // A verb in the last argument replaces POST; the echo endpoint answers PUT with an error
    // status, and the request log confirms the verb that was sent.
    auto put = Orvo::createInputStream (url, true, nullptr, nullptr, {}, 0, nullptr, &status, 5, "PUT");
    ASSERT_NE (put, nullptr);
    EXPECT_GE (status, 400);
    auto requests = test::requestsTo ("/test/echo");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "PUT");
}

TEST (CurlInputStream, HttpErrorsStillGiveAStreamTransportErrorsDoNot)
{
    auto& server = test::useContentServer();

    int status = 0;
    // An HTTP 404 still yields a stream and fills status; only a transport failure gives nullptr.
    auto missing = Orvo::createInputStream (juce::URL (server.baseUrl + "/files/no-such-file"), false, nullptr, nullptr, {}, 0, nullptr, &status, 5, {});
    ASSERT_NE (missing, nullptr);
    EXPECT_EQ (status, 404);

    // Nobody listens on port 9 of the loopback address.
    status = 0;
    EXPECT_EQ (Orvo::createInputStream (juce::URL ("https://127.0.0.1:9/"), false, nullptr, nullptr, {}, 0, nullptr, &status, 5, {}), nullptr);
    // With no response at all, the status argument is left untouched at 0.
    EXPECT_EQ (status, 0);

    juce::MemoryBlock block;
    // Both whole-body helpers report an unreachable host as false or an empty string, not as an
    // exception.
    EXPECT_FALSE (Orvo::readEntireBinaryStream (juce::URL ("https://127.0.0.1:9/"), block));
    EXPECT_EQ (Orvo::readEntireTextStream (juce::URL ("https://127.0.0.1:9/")), "");

    // Local files are read directly.
    auto file = test::makeFolder ("local").getChildFile ("notes.txt");
    test::writeFile (file, "local text");
    // A file URL is read from disk, without going through the content server.
    EXPECT_EQ (Orvo::readEntireTextStream (juce::URL (file)), "local text");
}

TEST (CurlInputStream, CertificateThatDoesNotVerifyIsATransportError)
{
    auto& server = test::useContentServer();

    // untrustedUrl reaches the same server with a certificate that fails verification, whereas
    // baseUrl verifies.
    CurlInputStream stream (juce::URL (server.untrustedUrl + "/test/bytes?size=10"), false);
    stream.connect (nullptr);

    EXPECT_TRUE (stream.hasFailed());
    auto message = stream.getErrorMessage();
    EXPECT_TRUE (message.containsIgnoreCase ("certificate")) << message;
    EXPECT_TRUE (message.endsWith (" [60]")) << message; // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_EQ (stream.getErrorMessage(), " [60]") << "the text is cleared once read";

    EXPECT_EQ (Orvo::readEntireTextStream (juce::URL (server.untrustedUrl + "/test/echo")), "");

    // The same server through the trusted address.
    EXPECT_TRUE (Orvo::readEntireTextStream (juce::URL (server.baseUrl + "/test/echo")).contains ("\"GET\""));
}

//==============================================================================
TEST (CurlInputStream, ConnectionTimeOutCoversTheWholeHandshake)
{
    test::useContentServer();
    test::SilentListener silent;

    // The silent listener's port never completes a handshake, so only the 1000 ms connection
    // timeout can end the connect.
    CurlInputStream stream (juce::URL ("https://127.0.0.1:" + juce::String (silent.getPort()) + "/"), false);
    stream.withConnectionTimeout (1000);

    stream.connect (nullptr);
    EXPECT_TRUE (stream.hasFailed());
    EXPECT_TRUE (stream.getErrorMessage().endsWith (" [28]")); // CURLE_OPERATION_TIMEDOUT
}

TEST (CurlInputStream, SlowBodyIsAbortedUnlessTheTimeOutIsNegative)
{
    test::useContentServer();

    // 20 bytes a second stays below the low-speed limit of 100 bytes a second
    // for longer than its 10 seconds.
    test::Faults faults (test::throttled ("/test/chunked", 20));

    // 300 bytes at 20 bytes a second take about 15 seconds, longer than the 10-second low-speed
    // window.
    const auto size = 300;
    auto expected = test::expectedBytes (size);

    juce::MemoryBlock unlimitedBody;
    bool unlimitedFailed = true;

    // Runs beside the limited stream under the same throttling; a negative timeout turns off the
    // low-speed abort, so this read gets all 300 bytes after about 15 seconds.
    std::thread unlimited ([&]
                           {
                               CurlInputStream stream (test::bytesUrl (size, true), false);
                               stream.withConnectionTimeout (-1);
                               stream.readIntoMemoryBlock (unlimitedBody);
                               unlimitedFailed = stream.hasFailed(); });

    CurlInputStream limited (test::bytesUrl (size, true), false);
    // A positive timeout keeps the low-speed abort, so this read stops early with a timeout code
    // and a partial body.
    limited.withConnectionTimeout (3000);
    juce::MemoryBlock limitedBody;
    limited.readIntoMemoryBlock (limitedBody);

    EXPECT_TRUE (limited.hasFailed());
    EXPECT_TRUE (limited.getErrorMessage().endsWith (" [28]"));
    EXPECT_LT (limitedBody.getSize(), (size_t) size);

    unlimited.join();
    EXPECT_FALSE (unlimitedFailed);
    EXPECT_EQ (unlimitedBody, expected);
}

TEST (CurlInputStream, CancelFromAnotherThreadEndsABlockedRead)
{
    test::useContentServer();

    test::Faults faults (test::throttled ("/test/bytes", 1000));

    // At 1000 bytes a second, 10,000,000 bytes would take hours, so only the cancel can end the
    // read.
    CurlInputStream stream (test::bytesUrl (10000000), false);
    ASSERT_TRUE (stream.connect (nullptr));

    // cancel is called from a second thread after 300 ms while readIntoMemoryBlock blocks the test
    // thread.
    std::thread canceller ([&]
                           {
                               juce::Thread::sleep (300);
                               stream.cancel(); });

    juce::MemoryBlock body;
    stream.readIntoMemoryBlock (body);
    canceller.join();

    EXPECT_LT (body.getSize(), (size_t) 10000000);
    EXPECT_TRUE (stream.hasFailed());
    // A cancelled stream counts as failed and exhausted, so further reads return nothing.
    EXPECT_TRUE (stream.isExhausted());
}
