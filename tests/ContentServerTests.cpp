/*
    The reference content server itself: TLS with the test CA, HTTP/2, the
    sign-in cookies, the documents and files of the demo data, every fault
    rule, the request log, and the start and stop script.
*/

#include "products/jobs/Filesystem.h"
#include "tests/support/ContentServer.h"
#include "tests/support/TestSupport.h"
#include "platform/Locations.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <set>

namespace
{

//==============================================================================
/** One finished request, as libcurl saw it. */
struct Transfer
{
    // Starts as a failure code so that a Transfer whose transfer never ran reads as failed; fetch
    // and fetchTogether overwrite it with the real result.
    CURLcode result = CURLE_FAILED_INIT;
    // Filled by finish after the transfer; it stays 0 when no answer arrived, for example when the
    // connection was refused.
    long status = 0;
    long httpVersion = 0;
    std::string body;
    // A list rather than a map, so that repeated names such as two set-cookie lines all survive,
    // in the order they arrived.
    std::vector<std::pair<std::string, std::string>> headers;   // names in lower case

    // Both must hold: a 404 or 403 that libcurl delivered cleanly, or a 200 whose body broke off
    // mid-transfer, counts as a failure.
    bool succeeded() const   { return result == CURLE_OK && status == 200; }

    // A linear scan that compares exact strings, so the name must be passed in lower case, for
    // example "set-cookie".
    std::vector<std::string> getHeaders (const std::string& name) const
    {
        std::vector<std::string> values;

        for (auto& [key, value] : headers)
            if (key == name)
                values.push_back (value);

        return values;
    }

    // Gives the first value, or an empty string when the header is absent; callers that compare
    // with "" therefore cannot tell an absent header from an empty one.
    std::string getHeader (const std::string& name) const
    {
        auto values = getHeaders (name);
        return values.empty() ? std::string() : values.front();
    }

    /** The body as JSON; an empty object when it is not JSON. */
    nlohmann::json json() const
    {
        // With exceptions off, nlohmann::json returns a discarded value instead of throwing, so a
        // malformed body becomes an empty object and later lookups see null rather than aborting
        // the test.
        auto document = nlohmann::json::parse (body, nullptr, false);
        return document.is_discarded() ? nlohmann::json::object() : document;
    }
};

// Per-request switches read by makeHandle; the defaults give a verified HTTP/2 GET that trusts the
// test CA. The TLS test builds one as { true, true, false }, so reordering the first three fields
// changes that call.
struct Options
{
    bool trustTestCa = true;
    // Turns off both the peer and the host-name check together.
    bool verify = true;
    bool http2 = true;
    bool follow = false;
    // Sends an empty Accept-Encoding, so libcurl offers every encoding it supports and decodes the
    // body before writeBody sees it.
    bool compressed = false;
    // Whole header lines such as "Cookie: a=b", passed to libcurl as they are.
    std::vector<std::string> headers;
    bool post = false;
    // libcurl keeps only a pointer to this text, so the Options must outlive the transfer; fetch
    // and fetchTogether hold it for the whole call.
    std::string body;
    // The request-log test swaps in a unique agent to pick out its own lines from the server's
    // shared log.
    std::string userAgent = "pelio-server-tests";
};

// libcurl write callback: returning the full byte count accepts the chunk; any other value would
// make libcurl abort the transfer.
size_t writeBody (char* data, size_t size, size_t count, void* target)
{
    static_cast<Transfer*> (target)->body.append (data, size * count);
    return size * count;
}

// Called once per header line, including the status line and the blank line that ends each header
// block.
size_t writeHeader (char* data, size_t size, size_t count, void* target)
{
    // Trimming strips the CRLF; the blank closing line then has no colon and is skipped.
    auto line = juce::String (std::string (data, size * count)).trim();
    auto* transfer = static_cast<Transfer*> (target);

    // Each status line begins a new answer, so when redirects are followed only the headers of the
    // final answer remain.
    if (line.startsWithIgnoreCase ("HTTP/"))
        transfer->headers.clear();   // a new answer after a redirect
    else if (line.contains (":"))
        transfer->headers.emplace_back (line.upToFirstOccurrenceOf (":", false, false).trim().toLowerCase().toStdString(),
                                        line.fromFirstOccurrenceOf (":", false, false).trim().toStdString());

    return size * count;
}

// Builds an easy handle that writes into transfer; headerList is grown here and must be freed by
// the caller only after the handle is cleaned up, because libcurl uses the list during the
// transfer without copying it.
CURL* makeHandle (const juce::String& url, const Options& options, Transfer& transfer, curl_slist*& headerList)
{
    auto& server = test::ContentServer::get();
    auto* handle = curl_easy_init();

    // curl_slist_append starts a new list when headerList is still null.
    for (auto& header : options.headers)
        headerList = curl_slist_append (headerList, header.c_str());

    curl_easy_setopt (handle, CURLOPT_URL, url.toRawUTF8());
    // Keeps libcurl from using signals for its timeouts, which matters in a process that runs
    // other threads.
    curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (handle, CURLOPT_TIMEOUT, 120L);   // a hang guard only
    curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt (handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (handle, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt (handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt (handle, CURLOPT_HTTPHEADER, headerList);
    // The TLS variant asks for HTTP/2 through ALPN and falls back to HTTP/1.1 when the server does
    // not offer it.
    curl_easy_setopt (handle, CURLOPT_HTTP_VERSION, options.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, options.verify ? 1L : 0L);
    // 2 makes libcurl check the host name against the certificate; 0 skips that check.
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYHOST, options.verify ? 2L : 0L);
    // Makes a new handle wait for an existing connection it can multiplex on instead of opening
    // its own, which is what lets fetchTogether's streams share one connection in the request-log
    // test.
    curl_easy_setopt (handle, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt (handle, CURLOPT_USERAGENT, options.userAgent.c_str());

    // The test CA file replaces libcurl's default bundle; without it the server's certificate
    // fails with CURLE_PEER_FAILED_VERIFICATION, as the TLS test expects.
    if (options.trustTestCa)
        curl_easy_setopt (handle, CURLOPT_CAINFO, server.caFile.toRawUTF8());

    if (options.compressed)
        curl_easy_setopt (handle, CURLOPT_ACCEPT_ENCODING, "");

    if (options.post)
    {
        curl_easy_setopt (handle, CURLOPT_POSTFIELDS, options.body.c_str());
        // An explicit size means the length is not taken from strlen, and an empty body still goes
        // out as a POST with zero length.
        curl_easy_setopt (handle, CURLOPT_POSTFIELDSIZE, (long) options.body.size());
    }

    return handle;
}

// Reads the status and negotiated protocol; it must run before curl_easy_cleanup, which
// invalidates the handle.
void finish (CURL* handle, Transfer& transfer)
{
    curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &transfer.status);
    curl_easy_getinfo (handle, CURLINFO_HTTP_VERSION, &transfer.httpVersion);
}

// One blocking transfer: perform, read its info, clean up the handle, then free the header list it
// used.
Transfer fetch (const juce::String& url, const Options& options = {})
{
    Transfer transfer;
    curl_slist* headerList = nullptr;
    auto* handle = makeHandle (url, options, transfer, headerList);
    transfer.result = curl_easy_perform (handle);
    finish (handle, transfer);
    curl_easy_cleanup (handle);
    curl_slist_free_all (headerList);
    return transfer;
}

/** Several GETs at once through one multi handle, multiplexed over HTTP/2 where possible. */
std::vector<Transfer> fetchTogether (const std::vector<juce::String>& urls, const Options& options = {})
{
    // Sized up front and never resized, because each handle keeps a pointer to its own Transfer;
    // growing the vector would move them under libcurl.
    std::vector<Transfer> transfers (urls.size());
    std::vector<CURL*> handles;
    // One list per handle, since makeHandle appends to whatever list it is given.
    std::vector<curl_slist*> headerLists (urls.size(), nullptr);
    auto* multi = curl_multi_init();
    // Allows several transfers to share one HTTP/2 connection as streams.
    curl_multi_setopt (multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);

    for (size_t i = 0; i < urls.size(); ++i)
    {
        handles.push_back (makeHandle (urls[i], options, transfers[i], headerLists[i]));
        curl_multi_add_handle (multi, handles.back());
    }

    // running starts at 1 only to enter the loop; each pass advances every transfer and then waits
    // up to 200 ms for activity, until libcurl reports none still running.
    for (int running = 1; running > 0;)
    {
        curl_multi_perform (multi, &running);
        curl_multi_poll (multi, nullptr, 0, 200, nullptr);
    }

    int queued = 0;

    // Results arrive as messages; each completed one is matched back to its Transfer by handle
    // pointer, so transfers[i] always belongs to urls[i].
    while (auto* message = curl_multi_info_read (multi, &queued))
    {
        for (size_t i = 0; i < handles.size(); ++i)
            if (message->msg == CURLMSG_DONE && message->easy_handle == handles[i])
                transfers[i].result = message->data.result;
    }

    // Each handle leaves the multi handle before it is cleaned up, and its header list is freed
    // only after that.
    for (size_t i = 0; i < handles.size(); ++i)
    {
        finish (handles[i], transfers[i]);
        curl_multi_remove_handle (multi, handles[i]);
        curl_easy_cleanup (handles[i]);
        curl_slist_free_all (headerLists[i]);
    }

    curl_multi_cleanup (multi);
    return transfers;
}

// Uses the same CRC-32C as the CRC32C field of the file lists, so results compare directly with
// list entries.
juce::uint32 crcOf (const std::string& bytes)
{
    return product::Filesystem::crc32c (bytes.data(), bytes.size());
}

// Returned as std::string so that binary data with NUL bytes survives.
std::string fromBase64 (const std::string& text)
{
    juce::MemoryOutputStream out;
    juce::Base64::convertFromBase64 (out, juce::String (text));
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

/** The digest a client sends for its copy of the avatar. */
std::string md5Hex (const std::string& bytes)
{
    juce::ChildProcess process;
    auto file = juce::File::createTempFile ("avatar");
    file.replaceWithData (bytes.data(), bytes.size());
    auto started = process.start (juce::StringArray { "md5sum", file.getFullPathName() });
    auto output = started ? process.readAllProcessOutput() : juce::String();
    file.deleteFile();
    // md5sum prints the hex digest, a space and the path, so the text before the first space is
    // the digest.
    return output.upToFirstOccurrenceOf (" ", false, false).toStdString();
}

//==============================================================================
class ContentServerTest : public ::testing::Test
{
protected:
    // Stops the test at once when the server is not configured or its fault rules cannot be
    // cleared, so no rule left by an earlier test shapes the answers.
    void SetUp() override
    {
        ASSERT_FALSE (server.baseUrl.isEmpty());
        ASSERT_TRUE (server.clearFaults());
    }

    // Clears again, because a test that ended early on an assertion may still have rules in place.
    void TearDown() override
    {
        server.clearFaults();
    }

    /** Signs the demo account in and returns its cookie header line. */
    std::string signIn() const
    {
        // The result is a whole header line, ready to push into Options.headers.
        auto header = server.signIn (server.user, server.password).toStdString();
        EXPECT_FALSE (header.empty());
        return header;
    }

    // options arrives by value, so adding the cookie line leaves the caller's copy unchanged.
    Transfer getWithSession (const juce::String& path, const std::string& cookies, Options options = {}) const
    {
        options.headers.push_back (cookies);
        return fetch (server.baseUrl + path, options);
    }

    // Both values are URL-escaped; extra is appended raw and so must bring its own leading "&", as
    // in "&avatar=<digest>".
    Options loginForm (const juce::String& userName, const juce::String& userPassword, const std::string& extra = {}) const
    {
        Options options;
        options.post = true;
        options.body = "&username=" + juce::URL::addEscapeChars (userName, true).toStdString()
                     + "&password=" + juce::URL::addEscapeChars (userPassword, true).toStdString() + extra;
        return options;
    }

    // Parses without exceptions; a broken answer fails the expectation but is still returned, as a
    // discarded value.
    nlohmann::json fileList (int productId) const
    {
        auto document = nlohmann::json::parse (server.fetchFileList (productId).toStdString(), nullptr, false);
        EXPECT_TRUE (document.is_object()) << "file list of " << productId;
        return document;
    }

    /** The download address of a file-list entry. */
    static juce::String addressOf (const nlohmann::json& list, const nlohmann::json& entry)
    {
        // The urls object is keyed by the entry's checksum written in decimal, for example
        // 3000000000 becomes the key "3000000000".
        return juce::String (list["urls"][std::to_string (entry["CRC32C"].get<juce::uint32>())].get<std::string>());
    }

    // A reference to the one process-wide server that every test in this fixture talks to.
    const test::ContentServer& server = test::ContentServer::get();
};

//==============================================================================
TEST_F (ContentServerTest, TlsVerifiesOnlyWithTheTestCa)
{
    // The update manifest needs no session, so it serves as a neutral probe of the TLS setup.
    auto manifest = server.baseUrl + "/update/3.0.19/?os=win&os-version=10.0.19045";

    auto trusted = fetch (manifest);
    EXPECT_TRUE (trusted.succeeded());
    EXPECT_EQ (trusted.httpVersion, CURL_HTTP_VERSION_2_0) << "ALPN offers h2";

    // Trusts the test CA and verifies, but asks for HTTP/1.1 only.
    auto overHttp1 = fetch (manifest, { true, true, false });
    EXPECT_TRUE (overHttp1.succeeded());
    EXPECT_EQ (overHttp1.httpVersion, CURL_HTTP_VERSION_1_1);

    Options withoutTestCa;
    withoutTestCa.trustTestCa = false;
    // libcurl's default bundle lacks the test CA, so verification fails.
    EXPECT_EQ (fetch (manifest, withoutTestCa).result, CURLE_PEER_FAILED_VERIFICATION);

    // The untrusted copy serves the same answers, behind a certificate the bundle does not vouch for.
    auto untrusted = server.untrustedUrl + "/update/3.0.19/?os=win";
    EXPECT_EQ (fetch (untrusted).result, CURLE_PEER_FAILED_VERIFICATION);

    Options unverified;
    unverified.verify = false;
    // With verification off, the untrusted copy must give byte for byte the body the trusted
    // server gave.
    EXPECT_EQ (fetch (untrusted, unverified).body, trusted.body);

    // The certificate also names localhost.
    EXPECT_TRUE (fetch (server.baseUrl.replace ("127.0.0.1", "localhost") + "/update/3.0.19/").succeeded());
}

TEST_F (ContentServerTest, SignInSetsAPersistentAndASessionCookie)
{
    // The sign-in answer is JSON with a status field; the cookies arrive as set-cookie headers on
    // the same answer.
    auto answer = fetch (server.baseUrl + "/login/pelio/", loginForm (server.user, server.password));
    ASSERT_TRUE (answer.succeeded());

    auto document = answer.json();
    EXPECT_EQ (document["status"], "success");
    EXPECT_EQ (document["credentials_pelio_json"]["username"], server.user.toStdString());
    EXPECT_EQ (document["credentials_pelio_json"]["firstname"], "Dana");
    EXPECT_EQ (document["credentials_pelio_json"]["fullname"], "Dana Demo");

    auto avatar = fromBase64 (document["avatar_png"].get<std::string>());
    // The avatar arrives base64-encoded; its first eight bytes must be the PNG signature.
    EXPECT_EQ (avatar.substr (0, 8), std::string ("\x89PNG\r\n\x1a\n", 8));

    auto cookies = answer.getHeaders ("set-cookie");
    // Exactly two cookies: the persistent one and the session one.
    ASSERT_EQ (cookies.size(), 2u);

    // Exactly one carries an expiry; the client keeps only that one across restarts.
    auto persistent = juce::String (cookies[0]).contains ("; expires=") ? cookies[0] : cookies[1];
    auto session = persistent == cookies[0] ? cookies[1] : cookies[0];
    // The persistent cookie carries an expiry date ending in GMT; the session cookie carries none,
    // so it lasts only as long as the client session.
    EXPECT_TRUE (juce::String (persistent).startsWith ("orvo_remember="));
    EXPECT_TRUE (juce::String (persistent).containsIgnoreCase (" GMT; "));
    EXPECT_TRUE (juce::String (session).startsWith ("orvo_session="));
    EXPECT_FALSE (juce::String (session).containsIgnoreCase ("expires"));

    // A client whose picture is current gets none.
    auto again = fetch (server.baseUrl + "/login/pelio/", loginForm (server.user, server.password, "&avatar=" + md5Hex (avatar)));
    EXPECT_EQ (again.json()["status"], "success");
    EXPECT_FALSE (again.json().contains ("avatar_png"));
}

TEST_F (ContentServerTest, RefusedSignInsAnswerWithAnErrorAndNoCookies)
{
    struct Case
    {
        const char* name;
        juce::String user, password;
    };

    // Each case is a well-formed form that must be refused: with HTTP 200 and an error status in
    // the JSON, a non-empty message, and no cookies.
    for (auto& c : { Case { "wrong password", server.user, server.password + "x" },
                     Case { "unknown account", "nobody@orvo.example", server.password },
                     Case { "other account's password", server.user, server.otherPassword } })
    {
        auto answer = fetch (server.baseUrl + "/login/pelio/", loginForm (c.user, c.password));
        EXPECT_EQ (answer.status, 200) << c.name;
        EXPECT_EQ (answer.json()["status"], "error") << c.name;
        EXPECT_FALSE (answer.json().value ("message", std::string()).empty()) << c.name;
        EXPECT_TRUE (answer.getHeaders ("set-cookie").empty()) << c.name;
    }

    // Addresses are not case-sensitive; a sign-in of the second account works as well.
    EXPECT_FALSE (server.signIn (server.user.toUpperCase(), server.password).isEmpty());
    EXPECT_FALSE (server.signIn (server.otherUser, server.otherPassword).isEmpty());
}

TEST_F (ContentServerTest, AccountPathsNeedTheSessionCookie)
{
    auto cookies = signIn();
    // Keeps the text from the persistent cookie's name up to the next semicolon, or to the end, so
    // remember carries that cookie alone.
    auto remember = cookies.substr (cookies.find ("orvo_remember="));
    remember = "Cookie: " + remember.substr (0, remember.find (';'));

    // Each path is tried four ways: no cookie, a made-up session value, the persistent cookie
    // alone, and both cookies from the sign-in.
    for (auto path : { "/products/owned/", "/products/urls/3.0.19/windows/1001/", "/products/list/windows/1001.json" })
    {
        EXPECT_EQ (fetch (server.baseUrl + path).status, 403) << path;
        EXPECT_EQ (getWithSession (path, "Cookie: orvo_session=0123").status, 403) << path;
        EXPECT_EQ (getWithSession (path, remember).status, 403) << path << ": the persistent cookie alone does not do";
        EXPECT_EQ (getWithSession (path, cookies).status, 200) << path;
    }

    // The persistent cookie resumes the session: a GET of the sign-in path hands out new cookies.
    auto resumed = getWithSession ("/login/pelio/", remember);
    EXPECT_EQ (resumed.json()["status"], "success");
    ASSERT_EQ (resumed.getHeaders ("set-cookie").size(), 2u);

    // Rebuilds a Cookie line from each set-cookie value, keeping only the name=value part before
    // the first semicolon; a trailing "; " is left in place.
    std::string newCookies = "Cookie: ";

    for (auto& cookie : resumed.getHeaders ("set-cookie"))
        newCookies += cookie.substr (0, cookie.find (';')) + "; ";

    EXPECT_EQ (getWithSession ("/products/owned/", newCookies).status, 200);

    // The persistent cookie that was used is replaced, and a stale one is deleted on the client.
    auto stale = getWithSession ("/login/pelio/", remember);
    EXPECT_EQ (stale.json()["status"], "error");
    ASSERT_FALSE (stale.getHeaders ("set-cookie").empty());
    EXPECT_TRUE (juce::String (stale.getHeaders ("set-cookie")[0]).contains ("=deleted;"));

    // Sessions end with a sign-out, and all of them when the server says so.
    auto loggedOut = getWithSession ("/logout/", newCookies);
    EXPECT_EQ (loggedOut.json()["status"], "success");

    for (auto& cookie : loggedOut.getHeaders ("set-cookie"))
        EXPECT_TRUE (juce::String (cookie).contains ("=deleted; expires=Thu, 01 Jan 1970")) << cookie;

    EXPECT_EQ (getWithSession ("/products/owned/", newCookies).status, 403);

    // Ending all sessions makes even the cookies of the first sign-in fail with 403.
    ASSERT_TRUE (server.endAllSessions());
    EXPECT_EQ (getWithSession ("/products/owned/", cookies).status, 403);
}

TEST_F (ContentServerTest, TheDemoCatalogueCoversTheCasesClientsMustHandle)
{
    // The catalogue lists family keys, then categories per family, then the products of each
    // category under data.
    auto answer = getWithSession ("/products/owned/", signIn());
    ASSERT_TRUE (answer.succeeded());
    auto catalogue = answer.json();

    // Both the set and the order of the families are fixed.
    EXPECT_EQ (catalogue["families"], nlohmann::json ({ "TARSEL", "QUENMARK" }));

    std::map<int, nlohmann::json> products;

    for (auto& key : catalogue["families"])
    {
        // familyNames maps each key to its display name, and the key must equal that name in upper
        // case.
        auto name = catalogue["familyNames"][key.get<std::string>()].get<std::string>();
        EXPECT_EQ (juce::String (name).toUpperCase().toStdString(), key.get<std::string>());

        for (auto& category : catalogue["categories"][key.get<std::string>()])
            for (auto& product : catalogue["data"][key.get<std::string>()][category.get<std::string>()])
            {
                EXPECT_EQ (product["FAMILY"], name);
                EXPECT_EQ (product["CATEGORY"], category);
                EXPECT_TRUE (product["PRODUCT_ID"].is_string());
                // Keyed by numeric product ID, so an ID that appears in two categories is counted
                // once.
                products[std::stoi (product["PRODUCT_ID"].get<std::string>())] = product;
            }
    }

    // Counts the collected products that meet the condition.
    auto count = [&] (std::function<bool (const nlohmann::json&)> condition)
    {
        return std::count_if (products.begin(), products.end(), [&] (auto& item) { return condition (item.second); });
    };

    // Each count pins a shape of the demo data: experimental entries, one still in development,
    // free ones, requirements, parents, minimum Windows versions, and one dated but unpaid entry.
    EXPECT_GE (count ([] (auto& p) { return p["CATEGORY"] == "exp"; }), 4);
    EXPECT_EQ (count ([] (auto& p) { return p["CATEGORY"] == "exp" && p["STATUS"] == "IN DEVELOPMENT"; }), 1);
    EXPECT_GE (count ([] (auto& p) { return p["FREE"] == true; }), 1);
    EXPECT_GE (count ([] (auto& p) { return ! p["PELIO_REQUIREMENTS"].empty(); }), 1);
    EXPECT_GE (count ([] (auto& p) { return ! p["PELIO_PARENTS"].empty(); }), 1);
    EXPECT_EQ (count ([] (auto& p) { return p["MIN_WIN"] == "13"; }), 1);
    EXPECT_EQ (count ([] (auto& p) { return p["MIN_WIN"] == "10"; }), 1);
    EXPECT_EQ (count ([] (auto& p) { return p["PAYMENT_DATE"] == "0000-00-00" && p["RELEASEDATE"] == "2020-05-01"; }), 1);
    // Product 35000 must be present; the installer test runs its setup.
    ASSERT_EQ (products.count (35000), 1u);

    for (auto extra : { "auto-downloads", "delete-list", "rename-list" })
        EXPECT_FALSE (catalogue[extra].empty()) << extra;

    // The automatic download is fetched as the catalogue names it.
    auto autoDownload = catalogue["auto-downloads"][0];
    // The automatic download's URL is absolute and works without a session.
    EXPECT_TRUE (fetch (juce::String (autoDownload["URL"].get<std::string>())).succeeded());

    // The second account owns fewer products, and not the others' file lists.
    auto otherCookies = server.signIn (server.otherUser, server.otherPassword).toStdString();
    auto other = getWithSession ("/products/owned/", otherCookies).json();
    size_t otherCount = 0;

    // Counts the second account's products over every family and category.
    for (auto& [family, categories] : other["data"].items())
        for (auto& [category, list] : categories.items())
            otherCount += list.size();

    EXPECT_GT (otherCount, 0u);
    EXPECT_LT (otherCount, products.size());
    // 1102 is not owned by the second account (403) but is owned by the demo account (200); an
    // unknown platform or product gives 404.
    EXPECT_EQ (getWithSession ("/products/urls/3.0.19/windows/1102/", otherCookies).status, 403);
    EXPECT_EQ (getWithSession ("/products/urls/3.0.19/windows/1102/", signIn()).status, 200);
    EXPECT_EQ (getWithSession ("/products/urls/3.0.19/linux/1102/", signIn()).status, 404);
    EXPECT_EQ (getWithSession ("/products/urls/3.0.19/windows/4242/", signIn()).status, 404);
}

TEST_F (ContentServerTest, FilesMatchTheSizesAndChecksumsOfTheirList)
{
    // File list of product 1001, fetched through the server helper.
    auto list = fileList (1001);
    ASSERT_TRUE (list.contains ("files"));

    std::vector<juce::String> addresses;
    juce::int64 kept = 0;
    // Each flag must be seen on at least one entry: a checksum above the signed 32-bit range, an
    // upper-case .NKSF name, a system entry, an entry without MTIME, and an address with a query.
    bool largeChecksum = false, leftOutExtension = false, leftOutSystem = false, withoutTime = false, withQuery = false;

    for (auto& entry : list["files"])
    {
        auto name = juce::String (entry["NAME"].get<std::string>());
        addresses.push_back (addressOf (list, entry));
        largeChecksum |= entry["CRC32C"].get<juce::uint32>() > 2147483647u;
        leftOutExtension |= name.endsWith (".NKSF");
        leftOutSystem |= name.contains ("$nks_system$");
        withoutTime |= ! entry.contains ("MTIME");
        withQuery |= addresses.back().contains ("?");

        // Only files a client keeps count toward the total: with sizes 10, 20 for an .nksf file,
        // and 30, total_length must be 40.
        if (! name.endsWithIgnoreCase (".nksf") && ! name.contains ("$nks_system$"))
            kept += entry["SIZE"].get<juce::int64>();
    }

    EXPECT_TRUE (largeChecksum && leftOutExtension && leftOutSystem && withoutTime && withQuery);
    EXPECT_EQ (list["total_length"].get<juce::int64>(), kept) << "the total counts the files a client keeps";
    // The installer comes first; runInstaller depends on that when it takes entry 0.
    EXPECT_TRUE (juce::String (list["files"][0]["NAME"].get<std::string>()).endsWith (".exe"));

    // fetchTogether keeps the order of addresses, so transfers[i] pairs with files[i].
    auto transfers = fetchTogether (addresses);

    for (size_t i = 0; i < transfers.size(); ++i)
    {
        auto& entry = list["files"][i];
        ASSERT_TRUE (transfers[i].succeeded()) << addresses[i];
        EXPECT_EQ ((juce::int64) transfers[i].body.size(), entry["SIZE"].get<juce::int64>()) << addresses[i];
        EXPECT_EQ (crcOf (transfers[i].body), entry["CRC32C"].get<juce::uint32>()) << addresses[i];
    }

    // The product document is the same list without addresses, stamped like the catalogue entry.
    auto cookies = signIn();
    // The product document needs a session, unlike the file list with addresses.
    auto document = getWithSession ("/products/list/windows/1001.json", cookies).json();
    EXPECT_FALSE (document.contains ("urls"));
    EXPECT_EQ (document["files"], list["files"]);
    EXPECT_EQ (document["total_length"], list["total_length"]);

    auto catalogue = getWithSession ("/products/owned/", cookies).json();
    // Entry 0 of the main category of the first family is taken to be product 1001.
    EXPECT_EQ (document["last_modification"], catalogue["data"]["TARSEL"]["main"][0]["LAST_MODIFICATION"]);

    // A product with nothing to download announces no content.
    EXPECT_EQ (fileList (1106)["total_length"], 0);
}

TEST_F (ContentServerTest, PicturesCarryTheirFormatAndStamp)
{
    auto catalogue = getWithSession ("/products/owned/", signIn()).json();
    std::set<std::string> formats;

    for (auto& [family, categories] : catalogue["data"].items())
        for (auto& [category, list] : categories.items())
            for (auto& product : list)
                for (auto member : { "LOGO", "PELIO_LOGO", "PELIO_SCREENSHOT" })
                {
                    // Each picture member is read as a string; an empty string means the product
                    // has no such picture.
                    auto reference = juce::String (product[member].get<std::string>());

                    if (reference.isEmpty())
                        continue;

                    auto name = reference.fromLastOccurrenceOf ("/", false, false);
                    // The stamp lies between the last underscore and the last dot of the file
                    // name: "logo_1700000000.png" gives "1700000000", which must exceed
                    // 1000000000.
                    auto stamp = name.fromLastOccurrenceOf ("_", false, false).upToLastOccurrenceOf (".", false, false);
                    EXPECT_GT (stamp.getLargeIntValue(), 1000000000) << reference;

                    // References starting with "/" are relative to the server; others are used as
                    // they are.
                    auto picture = fetch (reference.startsWith ("/") ? server.baseUrl + reference : reference);
                    ASSERT_TRUE (picture.succeeded()) << reference;

                    auto extension = name.fromLastOccurrenceOf (".", false, false).toStdString();
                    formats.insert (extension);

                    // Each format is checked by its leading bytes: "PNG" at offset 1, "WEBP" at
                    // offset 8, and any other extension must begin with "<svg".
                    if (extension == "png")
                        EXPECT_EQ (picture.body.substr (1, 3), "PNG") << reference;
                    else if (extension == "webp")
                        EXPECT_EQ (picture.body.substr (8, 4), "WEBP") << reference;
                    else
                        EXPECT_EQ (picture.body.substr (0, 4), "<svg") << reference;
                }

    // All three formats must occur somewhere in the catalogue.
    EXPECT_EQ (formats, (std::set<std::string> { "png", "svg", "webp" }));
}

TEST_F (ContentServerTest, InstallersWriteBinariesThatCarryTheProductVersion)
{
    auto folder = test::makeFolder ("installers");
    auto sandbox = Locations::getSandboxRoot().getFullPathName();

    // Downloads entry 0 of the product's file list, saves it as "<id> Setup.exe" and runs it with
    // sh under the sandbox root, with a forced exit code when one is given; it returns the exit
    // code, or -1 when the shell cannot start.
    auto runInstaller = [&] (int productId, const juce::String& arguments, const juce::String& exitCode) -> int
    {
        auto list = fileList (productId);
        auto installer = folder.getChildFile (juce::String (productId) + " Setup.exe");
        auto bytes = fetch (addressOf (list, list["files"][0])).body;
        installer.replaceWithData (bytes.data(), bytes.size());

        juce::ChildProcess process;
        auto command = "env PELIO_ROOT=" + sandbox.quoted() + (exitCode.isEmpty() ? "" : " PELIO_TEST_INSTALLER_EXIT=" + exitCode)
                     + " sh " + installer.getFullPathName().quoted() + " /verysilent /sp- " + arguments;

        if (! process.start (juce::StringArray { "/bin/sh", "-c", command }))
            return -1;

        // Waits at most 60 seconds before reading the exit code.
        process.waitForProcessToFinish (60000);
        return (int) process.getExitCode();
    };

    // Scans the binary for the marker value and reads the version from the two 32-bit words after
    // it.
    auto versionOf = [] (const juce::File& binary) -> juce::String
    {
        juce::MemoryBlock bytes;
        binary.loadFileAsData (bytes);
        auto* data = static_cast<const juce::uint8*> (bytes.getData());

        // Steps by 4 bytes, and stops where fewer than 16 bytes remain, so the marker and the
        // words at +8 and +12 are always inside the data.
        for (size_t i = 0; i + 16 <= bytes.getSize(); i += 4)
            if (juce::ByteOrder::littleEndianInt (data + i) == 0xFEEF04BD)
            {
                auto high = juce::ByteOrder::littleEndianInt (data + i + 8);
                auto low = juce::ByteOrder::littleEndianInt (data + i + 12);
                // high 0x00020004 and low 0x00010000 give "2.4.1": the high word's upper half, its
                // lower half, then the low word's upper half.
                return juce::String (high >> 16) + "." + juce::String (high & 0xffff) + "." + juce::String (low >> 16);
            }

        // An empty string when the marker is absent or the file is missing.
        return {};
    };

    // The folder argument arrives with its quotes, as a Windows command line gives it.
    auto pluginFolder = folder.getChildFile ("VST Plugins");
    // The literal becomes "/DIR=\"<path>\"" on the shell line, which sh turns into the single
    // argument /DIR="<path>", quotes included.
    EXPECT_EQ (runInstaller (1001, "\"/DIR=\\\"" + pluginFolder.getFullPathName() + "\\\"\"", {}), 0);
    EXPECT_EQ (versionOf (pluginFolder.getChildFile ("Tarsel.dll")), "2.4.1");
    EXPECT_EQ (versionOf (Locations::getVst3PluginFolder().getChildFile ("Tarsel.vst3")), "2.4.1");
    EXPECT_EQ (versionOf (Locations::getCommonProgramFilesFolder().getChildFile ("Avid/Audio/Plug-Ins/Tarsel.aaxplugin/Contents/x64/Tarsel.aaxplugin")), "2.4.1");

    // Product 35000's setup runs without arguments and installs an application, not a plug-in.
    EXPECT_EQ (runInstaller (35000, {}, {}), 0);
    EXPECT_EQ (versionOf (Locations::getGlobalApplicationsFolder().getChildFile ("Orvo/Dovrel/Dovrel.exe")), "1.3.2");

    auto failingFolder = folder.getChildFile ("Failing");
    // The forced exit code 3 must come back as the installer's result, and the plug-in must not be
    // written.
    EXPECT_EQ (runInstaller (2001, "/DIR=" + failingFolder.getFullPathName().quoted(), "3"), 3);
    EXPECT_FALSE (failingFolder.getChildFile ("Quenmark.dll").exists());
}

//==============================================================================
TEST_F (ContentServerTest, StatusRulesAnswerForTheirCountThenStop)
{
    auto path = juce::String ("/update/3.0.19/");
    // A rule on paths containing "/update/" that answers 503 for two requests.
    ASSERT_TRUE (server.addFault ({ "/update/", 2, 503 }));

    EXPECT_EQ (fetch (server.baseUrl + path).status, 503);
    EXPECT_EQ (fetch (server.baseUrl + path).status, 503);
    EXPECT_EQ (fetch (server.baseUrl + path).status, 200);

    // Without a count a rule stays until the rules are cleared.
    ASSERT_TRUE (server.addFault ({ "/update/", -1, 404 }));

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (fetch (server.baseUrl + path).status, 404);

    ASSERT_TRUE (server.clearFaults());
    EXPECT_EQ (fetch (server.baseUrl + path).status, 200);
}

TEST_F (ContentServerTest, BodyRulesBreakCorruptOrSlowTheFilesTheyMatch)
{
    // Product 1107 has files of 1.5 MB: large enough that a break lands mid-transfer.
    test::FaultRule broken;
    broken.pathContains = "Nebula 01.tsl";
    // The connection is closed once 100000 bytes of the body have gone out.
    broken.closeAfterBytes = 100000;

    test::FaultRule corrupted;
    corrupted.pathContains = "Nebula 02.tsl";
    // One byte at this offset is changed in the served body.
    corrupted.corruptByteAt = 777777;

    test::FaultRule slow;
    slow.pathContains = "Dust 01.tsl";
    // At 2000000 bytes a second, a 1.5 MB file takes under a second.
    slow.bytesPerSecond = 2000000;

    for (auto& rule : { broken, corrupted, slow })
        ASSERT_TRUE (server.addFault (rule));

    auto list = fileList (1107);
    std::map<std::string, nlohmann::json> entries;

    for (auto& entry : list["files"])
    {
        // Compares on the last path part only, so the folder the file sits in does not matter.
        auto name = juce::String (entry["NAME"].get<std::string>()).fromLastOccurrenceOf ("/", false, false).toStdString();
        auto address = addressOf (list, entry);
        auto matched = name == "Nebula 01.tsl" || name == "Nebula 02.tsl" || name == "Dust 01.tsl";
        // Only files with a rule are listed under /served/files/; all others point elsewhere.
        EXPECT_EQ (address.contains ("/served/files/"), matched) << "files with a rule come from the API service: " << address;
        entries[name] = entry;
    }

    // Every fault must hold for HTTP/2 and HTTP/1.1 alike.
    for (auto http2 : { true, false })
    {
        Options options;
        options.http2 = http2;

        auto breaking = fetch (addressOf (list, entries["Nebula 01.tsl"]), options);
        EXPECT_NE (breaking.result, CURLE_OK) << "http2 " << http2;
        // Some bytes arrive, but no more than the cut-off.
        EXPECT_LE (breaking.body.size(), 100000u);
        EXPECT_GT (breaking.body.size(), 0u);

        auto corrupt = fetch (addressOf (list, entries["Nebula 02.tsl"]), options);
        // The same file under /files/ bypasses the rule and gives the untouched bytes to compare
        // against.
        auto original = fetch (addressOf (list, entries["Nebula 02.tsl"]).replace ("/served/files/", "/files/"), options);
        ASSERT_TRUE (corrupt.succeeded() && original.succeeded());
        ASSERT_EQ (corrupt.body.size(), original.body.size());
        EXPECT_EQ (crcOf (original.body), entries["Nebula 02.tsl"]["CRC32C"].get<juce::uint32>());
        EXPECT_NE (crcOf (corrupt.body), entries["Nebula 02.tsl"]["CRC32C"].get<juce::uint32>());

        std::vector<size_t> differences;

        for (size_t i = 0; i < corrupt.body.size(); ++i)
            if (corrupt.body[i] != original.body[i])
                differences.push_back (i);

        // Exactly one byte differs, and it is the one at offset 777777.
        EXPECT_EQ (differences, std::vector<size_t> { 777777 });

        // A throttled file still arrives whole (the rate itself is not something a test can assert).
        auto throttled = fetch (addressOf (list, entries["Dust 01.tsl"]), options);
        ASSERT_TRUE (throttled.succeeded());
        EXPECT_EQ (crcOf (throttled.body), entries["Dust 01.tsl"]["CRC32C"].get<juce::uint32>());
    }
}

TEST_F (ContentServerTest, DocumentRulesEmptyOrSpoilTheAnswer)
{
    struct Case
    {
        const char* name;
        // A pointer to one of the FaultRule flags, so one loop can try each flag in turn.
        bool test::FaultRule::* flag;
        int status;
        bool emptyBody;
    };

    auto cookies = signIn();

    for (auto& c : { Case { "noContent", &test::FaultRule::noContent, 204, true },
                     Case { "emptyOk", &test::FaultRule::emptyOk, 200, true },
                     Case { "invalidJson", &test::FaultRule::invalidJson, 200, false } })
    {
        test::FaultRule rule;
        rule.pathContains = "/products/owned/";
        rule.count = 1;
        // Sets the flag this case names on a fresh rule that lasts one request.
        rule.*(c.flag) = true;
        ASSERT_TRUE (server.addFault (rule)) << c.name;

        auto answer = getWithSession ("/products/owned/", cookies);
        EXPECT_EQ (answer.status, c.status) << c.name;
        EXPECT_EQ (answer.body.empty(), c.emptyBody) << c.name;
        // None of the three answers is valid JSON, the empty bodies included.
        EXPECT_FALSE (nlohmann::json::accept (answer.body)) << c.name;
    }

    // The rules were for one request each; the next answer is whole, and compressed when asked.
    Options compressed;
    compressed.compressed = true;
    auto whole = getWithSession ("/products/owned/", cookies, compressed);
    EXPECT_TRUE (nlohmann::json::accept (whole.body));
    // Compressed is set, so the server must answer with gzip; libcurl has already decoded the
    // body.
    EXPECT_EQ (whole.getHeader ("content-encoding"), "gzip");
}

TEST_F (ContentServerTest, CookieRulesDropOrGarbleTheSessionCookies)
{
    // Well formed means one of the two cookie names with a value of exactly 64 lower-case hex
    // digits.
    auto isWellFormedSessionCookie = [] (const std::string& header)
    {
        auto text = juce::String (header);
        auto value = text.fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf (";", false, false);
        return (text.startsWith ("orvo_session=") || text.startsWith ("orvo_remember="))
            && value.length() == 64 && value.containsOnly ("0123456789abcdef");
    };

    test::FaultRule drop;
    drop.pathContains = "/login/";
    drop.count = 1;
    drop.dropSetCookie = true;
    ASSERT_TRUE (server.addFault (drop));

    auto dropped = fetch (server.baseUrl + "/login/pelio/", loginForm (server.user, server.password));
    EXPECT_EQ (dropped.json()["status"], "success");
    EXPECT_TRUE (dropped.getHeaders ("set-cookie").empty());

    // The copy keeps the path and the count of 1 and swaps the drop flag for the garble flag.
    auto garble = drop;
    garble.dropSetCookie = false;
    garble.garbleSetCookie = true;
    ASSERT_TRUE (server.addFault (garble));

    auto garbled = fetch (server.baseUrl + "/login/pelio/", loginForm (server.user, server.password));
    EXPECT_EQ (garbled.json()["status"], "success");
    EXPECT_FALSE (garbled.getHeaders ("set-cookie").empty());

    for (auto& cookie : garbled.getHeaders ("set-cookie"))
        EXPECT_FALSE (isWellFormedSessionCookie (cookie)) << cookie;

    // Both one-request rules are used up, so this sign-in must give well-formed cookies.
    auto normal = fetch (server.baseUrl + "/login/pelio/", loginForm (server.user, server.password));

    for (auto& cookie : normal.getHeaders ("set-cookie"))
        EXPECT_TRUE (isWellFormedSessionCookie (cookie)) << cookie;
}

//==============================================================================
TEST_F (ContentServerTest, TheRequestLogShowsProtocolConnectionAndCookiesButNoCookieValues)
{
    auto cookies = signIn();
    auto list = fileList (1101);
    // Cleared after the sign-in and the file list, so those requests count only when their lines
    // are written late.
    ASSERT_TRUE (server.clearRequestLog());

    // The log is the whole server's: nginx may still write the line of a request that
    // just ended (the sign-in, the file list) after the log was emptied, and so may any
    // other client of the server. The requests of this test carry an agent of their own.
    auto agent = "pelio-server-tests-" + juce::Uuid().toString().toStdString();
    // Keeps only the log lines that carry this run's agent.
    auto ours = [&]
    {
        std::vector<test::LoggedRequest> entries;

        for (auto& entry : server.getRequestLog())
            if (entry.userAgent == agent)
                entries.push_back (entry);

        return entries;
    };

    std::vector<juce::String> addresses;

    for (auto& entry : list["files"])
        addresses.push_back (addressOf (list, entry));

    Options withCookie;
    withCookie.headers.push_back (cookies);
    withCookie.userAgent = agent;

    // Every file GET of product 1101 goes out at once, with the session cookie.
    for (auto& transfer : fetchTogether (addresses, withCookie))
        EXPECT_TRUE (transfer.succeeded());

    Options overHttp1;
    overHttp1.http2 = false;
    overHttp1.userAgent = agent;
    EXPECT_TRUE (getWithSession ("/products/owned/", cookies, overHttp1).succeeded());

    auto log = ours();
    // One line per file plus the HTTP/1.1 request, with the file GETs first in the log.
    ASSERT_EQ (log.size(), addresses.size() + 1);

    std::set<std::string> connections;

    for (size_t i = 0; i < addresses.size(); ++i)
    {
        EXPECT_EQ (log[i].method, "GET");
        EXPECT_EQ (log[i].httpVersion, "HTTP/2.0");
        EXPECT_EQ (log[i].status, 200);
        EXPECT_TRUE (log[i].hadCookie);
        EXPECT_TRUE (juce::String (log[i].path).startsWith ("/files/1101/tarsel/Glass Horizons/")) << log[i].path;
        // Gathers the connection of each file GET; they must all share one.
        connections.insert (log[i].connection);
    }

    EXPECT_EQ (connections.size(), 1u) << "the streams shared one connection";
    EXPECT_EQ (log.back().httpVersion, "HTTP/1.1");
    EXPECT_EQ (log.back().path, "/products/owned/");
    // The HTTP/1.1 request used a connection none of the multiplexed streams used.
    EXPECT_EQ (connections.count (log.back().connection), 0u);

    Options withoutCookie;
    withoutCookie.userAgent = agent;
    fetch (server.baseUrl + "/update/3.0.19/?os=win&os-version=10.0.19045", withoutCookie);
    log = ours();
    ASSERT_EQ (log.size(), addresses.size() + 2);
    EXPECT_FALSE (log.back().hadCookie);
    EXPECT_EQ (log.back().path, "/update/3.0.19/");
    // The log keeps the path and the query in separate fields.
    EXPECT_EQ (log.back().query, "os=win&os-version=10.0.19045");

    // Neither the cookie values nor the password reach the server's logs.
    auto sessionValue = juce::String (cookies).fromFirstOccurrenceOf ("orvo_session=", false, false).upToFirstOccurrenceOf (";", false, false);
    ASSERT_EQ (sessionValue.length(), 64);

    // The log files on disk are searched directly, for the session value and for the password.
    for (auto logFile : { "logs/access.log", "logs/error.log", "logs/service.log" })
    {
        auto text = juce::File (server.serverFolder).getChildFile (logFile).loadFileAsString();
        EXPECT_FALSE (text.contains (sessionValue)) << logFile;
        EXPECT_FALSE (text.contains (server.password)) << logFile;
    }
}

TEST_F (ContentServerTest, UpdateCrashAndReleaseNotesNeedNoSession)
{
    auto manifest = fetch (server.baseUrl + "/update/3.0.19/?os=win&os-version=10.0.19045").json();
    // With no update offered, the manifest has an empty version.
    EXPECT_EQ (manifest["version"], "");

    ASSERT_TRUE (server.offerUpdate ("3.1.0"));
    auto offer = fetch (server.baseUrl + "/update/3.0.19/?os=win&os-version=10.0.19045").json();
    auto sameVersion = fetch (server.baseUrl + "/update/3.1.0/?os=win").json();
    // The offer is withdrawn before the expectations, so a failed check does not leave it in place
    // for later tests.
    server.offerUpdate ({});

    EXPECT_EQ (offer["version"], "3.1.0");
    EXPECT_EQ (sameVersion["version"], "") << "no offer for the version that runs";

    auto installer = fetch (juce::String (offer["url_win"].get<std::string>()));
    EXPECT_TRUE (installer.succeeded());
    // The Windows installer offered is a shell script.
    EXPECT_TRUE (juce::String (installer.body).startsWith ("#!/bin/sh"));

    // A crash upload as the crash reporter sends it: four fields and a zip file.
    ASSERT_TRUE (server.clearCrashUploads());
    Transfer upload;
    {
        auto* handle = curl_easy_init();
        auto* mime = curl_mime_init (handle);

        // The four text fields of a crash upload.
        for (auto [name, value] : { std::pair { "product", "pelio" }, { "platform", "win" }, { "version", "3.0.19" }, { "userID", "999999" } })
        {
            auto* part = curl_mime_addpart (mime);
            curl_mime_name (part, name);
            curl_mime_data (part, value, CURL_ZERO_TERMINATED);
        }

        // 4 signature bytes plus 17 characters give the 21 bytes the server must record.
        std::string zip = "PK\x03\x04 not really a zip";
        auto* part = curl_mime_addpart (mime);
        curl_mime_name (part, "files");
        curl_mime_filename (part, "Orvo Pelio 3.0.19 2026-12-12.zip");
        curl_mime_type (part, "application/zip");
        // The size is given, so the data is not cut at a NUL byte.
        curl_mime_data (part, zip.data(), zip.size());

        auto url = server.baseUrl + "/crash/";
        curl_easy_setopt (handle, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt (handle, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt (handle, CURLOPT_CAINFO, server.caFile.toRawUTF8());
        curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt (handle, CURLOPT_WRITEDATA, &upload);
        upload.result = curl_easy_perform (handle);
        finish (handle, upload);
        // The MIME body is freed only after the transfer has finished, and before the handle.
        curl_mime_free (mime);
        curl_easy_cleanup (handle);
    }

    EXPECT_EQ (upload.json()["status"], "success");

    auto uploads = server.getCrashUploads();
    ASSERT_EQ (uploads.size(), 1u);
    EXPECT_EQ (uploads[0]["fields"]["product"], "pelio");
    EXPECT_EQ (uploads[0]["fields"]["userID"], "999999");
    EXPECT_EQ (uploads[0]["fileName"], "Orvo Pelio 3.0.19 2026-12-12.zip");
    EXPECT_EQ (uploads[0]["contentType"], "application/zip");
    EXPECT_EQ (uploads[0]["size"], 21);

    Options nothing;
    // A POST with no fields and no file is refused with an error status.
    nothing.post = true;
    EXPECT_EQ (fetch (server.baseUrl + "/crash/", nothing).json()["status"], "error");

    // Release notes come from the authentication server, as markdown.
    auto notes = fetch (server.authUrl + "/version/?family=tarsel&version=2.4.1");
    EXPECT_TRUE (notes.succeeded());
    EXPECT_TRUE (juce::String (notes.body).startsWith ("# Tarsel"));
    EXPECT_TRUE (fetch (server.authUrl + "/version/?family=pelio&version=3.0.19").body.find ("## 3.0.19") != std::string::npos);
    EXPECT_EQ (fetch (server.authUrl + "/version/?family=unknown&version=1").status, 404);
    EXPECT_EQ (fetch (server.authUrl + "/products/owned/").status, 404) << "the authentication server serves release notes only";
}

TEST_F (ContentServerTest, TestHelpersRedirectEchoAndSendBytes)
{
    Options follow;
    follow.follow = true;
    // The target is the URL-encoded "/test/echo?a=1", reached after three redirects; following
    // them ends at the echo, which reports the query a=1.
    auto redirected = fetch (server.baseUrl + "/test/redirect?to=%2Ftest%2Fecho%3Fa%3D1&times=3", follow);
    ASSERT_TRUE (redirected.succeeded());
    EXPECT_EQ (redirected.json()["query"], "a=1");
    // An absolute target on another host is refused with 400.
    EXPECT_EQ (fetch (server.baseUrl + "/test/redirect?to=https://example.org/").status, 400);

    Options post;
    post.post = true;
    post.body = "a=1&b=two";
    post.headers.push_back ("X-Test: yes");
    // The echo reports method, query, body and lower-cased headers as JSON.
    auto echo = fetch (server.baseUrl + "/test/echo?x=y", post).json();
    EXPECT_EQ (echo["method"], "POST");
    EXPECT_EQ (echo["query"], "x=y");
    EXPECT_EQ (echo["body"], "a=1&b=two");
    EXPECT_EQ (echo["headers"]["x-test"], "yes");

    for (auto http2 : { true, false })
    {
        Options options;
        options.http2 = http2;

        auto bytes = fetch (server.baseUrl + "/test/bytes?size=100000", options);
        auto chunked = fetch (server.baseUrl + "/test/chunked?size=100000", options);
        ASSERT_TRUE (bytes.succeeded() && chunked.succeeded());
        EXPECT_EQ (bytes.getHeader ("content-length"), "100000");
        EXPECT_EQ (chunked.getHeader ("content-length"), "");
        // Chunked transfer-encoding exists only in HTTP/1.1, so over HTTP/2 the header must be
        // absent.
        EXPECT_EQ (chunked.getHeader ("transfer-encoding"), http2 ? "" : "chunked");
        EXPECT_EQ (bytes.body, chunked.body);
        ASSERT_EQ (bytes.body.size(), 100000u);

        // Every 997th byte is checked against its offset modulo 251: offset 997 must hold 244.
        for (size_t i = 0; i < bytes.body.size(); i += 997)
            EXPECT_EQ ((unsigned char) bytes.body[i], i % 251);
    }
}

TEST_F (ContentServerTest, TheScriptStartsAndStopsAServerOfItsOwn)
{
    auto folder = test::makeFolder ("own-server");
    // The start and stop script from the source tree.
    auto script = juce::File (PELIO_SOURCE_DIR).getChildFile ("scripts/content-server");

    // Runs the script with a command and this test's folder, collects its output, and returns its
    // exit code, or -1 when it cannot start.
    auto run = [&] (const juce::String& command, juce::String& output) -> int
    {
        juce::ChildProcess process;
        juce::StringArray arguments { script.getFullPathName(), command, "--dir", folder.getFullPathName() };

        // Every command but stop also passes the server binary.
        if (command != "stop")
            arguments.addArray ({ "--binary", PELIO_CONTENT_SERVER_BINARY });

        if (! process.start (arguments))
            return -1;

        // The output is read before the wait, so a script that writes much cannot block on a full
        // pipe.
        output = process.readAllProcessOutput();
        process.waitForProcessToFinish (120000);
        return (int) process.getExitCode();
    };

    // Reads a PID file; a missing or unreadable file gives 0, which isAlive treats as not running.
    auto pidOf = [&] (const char* file) { return folder.getChildFile (file).loadFileAsString().trim().getIntValue(); };
    // A process that has ended may linger as a zombie until it is reaped; its command line is then empty.
    auto isAlive = [] (int pid) { return pid > 0 && juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsString().isNotEmpty(); };

    juce::String output;

    // The server goes again even when an assertion ends the test early.
    const juce::ScopeGuard stopAtTheEnd { [&] { juce::String ignored; run ("stop", ignored); } };

    ASSERT_EQ (run ("start", output), 0) << output;
    EXPECT_TRUE (output.contains ("demo@orvo.example")) << output;

    test::ContentServer own;
    // The start writes the new server's addresses and passwords to this file.
    ASSERT_TRUE (own.loadEnvironmentFile (folder.getChildFile ("server.env")));
    EXPECT_NE (own.baseUrl, server.baseUrl);
    EXPECT_FALSE (own.signIn (own.user, own.password).isEmpty());
    EXPECT_NE (own.password, server.password) << "each start makes new passwords";
    // The shared server's password must not open the new one.
    EXPECT_TRUE (own.signIn (server.user, server.password).isEmpty());

    auto nginx = pidOf ("nginx.pid"), service = pidOf ("service.pid");
    ASSERT_TRUE (isAlive (nginx) && isAlive (service));

    // A second start leaves the running server alone.
    ASSERT_EQ (run ("start", output), 0) << output;
    EXPECT_TRUE (output.contains ("already running")) << output;
    EXPECT_EQ (pidOf ("nginx.pid"), nginx);

    ASSERT_EQ (run ("stop", output), 0) << output;
    EXPECT_FALSE (isAlive (nginx));
    EXPECT_FALSE (isAlive (service));
    // After a stop, nothing answers on the new server's address.
    EXPECT_EQ (fetch (own.baseUrl + "/update/3.0.19/").result, CURLE_COULDNT_CONNECT);

    // A second stop still succeeds, and reports that the server was not running.
    ASSERT_EQ (run ("stop", output), 0) << output;
    EXPECT_TRUE (output.contains ("was not running")) << output;
}

} // namespace
