/*
 * Checks the metadata service in two parts: first the pure rules that turn an image reference into
 * a cache name and stamp, and that find a document's last_modification value by scanning its
 * bytes; then, against the test content server, when pictures and product documents count as
 * current, how requests of one message-loop turn share a request thread, and what failures, links
 * in the cache and destruction leave behind. The server fixture signs in, loads the account's
 * catalogue into a manager and waits for all start-up work to end before it builds the service.
 * Tests then either run the message loop until callbacks or an idle state arrive, or deliver the
 * pending update at once to prove that nothing was queued.
 */
#include "net/Metadata.h"
#include "platform/Locations.h"
#include "tests/net/ServerTestSupport.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>

using test::logHas;

/*  The metadata caches: which image references and cached documents are current,
    and the fetches of pictures and product documents from the reference server.
*/

namespace
{
//==============================================================================
TEST (MetadataReferences, CacheNameAndStampFollowTheReferenceRule)
{
    // Each case gives a reference, the cache name and stamp that parsing must produce, and whether
    // that name may be used as a file in the cache folder.
    struct Case
    {
        const char* what;
        const char* reference;
        const char* cacheName;
        juce::int64 stamp;
        bool usable;
    };

    // Rasters drop everything up to the first underscore, svg keeps its stem, the last underscore
    // ends the stem, and the stamp is the leading digits after it: "/images/7_a_b_5.png" gives
    // "a_b.png" and stamp 5, and "12ab" gives 12. Names holding "..", a backslash, a leading ~ or
    // a colon still parse but are refused, as is an empty name.
    const Case cases[] = {
        { "raster: the prefix before the first _ goes", "/images/7_icon_1700000000.png", "icon.png", 1700000000, true },
        { "svg keeps its whole stem", "https://cdn.example/images/x_logo_1700000000.svg", "x_logo.svg", 1700000000, true },
        { "server picture name", "/images/1001_1001-icon_1710756900.webp", "1001-icon.webp", 1710756900, true },
        { "only the last _ ends the stem", "/images/7_a_b_5.png", "a_b.png", 5, true },
        { "no path at all", "7_icon_5.png", "icon.png", 5, true },
        { "leading digits only", "/images/7_icon_12ab.png", "icon.png", 12, true },
        { "raster without any _", "/images/icon.png", "", 0, false },
        { "raster without stamp", "/images/7_icon.png", "icon.png.png", 0, true },
        { "svg without stamp", "/images/logo.svg", "logo.svg.svg", 0, true },
        { "a bare .svg", "/images/.svg", ".svg.svg", 0, true },
        { "no extension", "/images/7_icon_5", "iconicon_5", 5, true },
        { "reference ending in /", "/images/", "", 0, false },
        { "empty", "", "", 0, false },
        { "parent folder in the name", "/images/7_.._5.png", "...png", 5, false },
        { "backslash in the name", "/images/7_a\\..\\b_5.png", "a\\..\\b.png", 5, false },
        { "backslash without dots", "/images/7_a\\b_5.png", "a\\b.png", 5, false },
        { "a leading ~ (the home folder to the framework)", "/images/3135_~_1700000000.png", "~.png", 1700000000, false },
        { "a leading ~ with a user name", "/images/3135_~root_1700000000.png", "~root.png", 1700000000, false },
        { "a colon", "/images/3135_c:x_1700000000.png", "c:x.png", 1700000000, false },
    };

    // Parsing and usability are checked separately, so a refused name still shows what parsing
    // made of the reference.
    for (auto& c : cases)
    {
        auto parsed = Metadata::parseImageReference (c.reference);
        EXPECT_EQ (parsed.cacheName, juce::String (c.cacheName)) << c.what;
        EXPECT_EQ (parsed.stamp, c.stamp) << c.what;
        EXPECT_EQ (Metadata::isUsableCacheName (parsed.cacheName), c.usable) << c.what;
    }
}

TEST (MetadataReferences, LastModificationIsFoundByAByteScan)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string value;
    };

    // Only a quoted string value is returned, and the first occurrence of the key wins; a number,
    // an unclosed string, input ending at the key or a buffer too short to hold the whole key all
    // give an empty string.
    const Case cases[] = {
        { "compact", R"({"last_modification":"2024-03-18T10:15:00Z-1a2b"})", "2024-03-18T10:15:00Z-1a2b" },
        { "spaces and later members", R"({ "files": [], "last_modification" : "abc", "x": "y" })", "abc" },
        { "first occurrence wins", R"({"last_modification":"one","last_modification":"two"})", "one" },
        { "empty value", R"({"last_modification":"","files":[]})", "" },
        { "no key", R"({"files":[],"total_length":12345678})", "" },
        { "no opening quote", R"({"last_modification":12345678})", "" },
        { "no closing quote", R"({"last_modification":"2024-03-18)", "" },
        { "key at the very end", R"(xx"last_modification)", "" },
        { "16 bytes", "last_modificatio", "" },
        { "nothing", "", "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (Metadata::findLastModification (c.bytes.data(), c.bytes.size()), c.value) << c.what;

    // A null buffer gives an empty string even with a nonzero size.
    EXPECT_EQ (Metadata::findLastModification (nullptr, 100), "");
}

//==============================================================================
/** How many entries of this process's log contain the text. */
int logCount (const juce::String& text)
{
    // Counts matching entries instead of testing for one, so a test can tell one logged failure
    // from two.
    int count = 0;

    for (auto& message : test::logMessages())
        if (message.contains (text))
            ++count;

    return count;
}

/** True when the file holds a PNG picture. */
bool isPng (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // Needs more than eight bytes and compares the first eight with the PNG signature, so a file
    // holding only the signature does not count.
    return file.loadFileAsData (bytes) && bytes.getSize() > 8 && std::memcmp (bytes.getData(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

/** Sets a file's modification time, in milliseconds since 1970. */
void setModificationTime (const juce::File& file, juce::int64 milliseconds)
{
    // A failed assertion here returns from this helper only; the calling test carries on.
    ASSERT_TRUE (file.setLastModificationTime (juce::Time (milliseconds)));
    // Compared in whole seconds, since the file system may not keep milliseconds: 1700000000999
    // and 1700000000000 both give 1700000000.
    ASSERT_EQ (file.getLastModificationTime().toMilliseconds() / 1000, milliseconds / 1000);
}

/** A signed-in session, the account's catalogue in a manager, and the service. */
class MetadataServer : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        auto& server = test::useContentServer();
        test::ManagerTest::SetUp();
        ASSERT_NO_FATAL_FAILURE (signInTo (server));

        storeLibraryFolder ("Tarsel", test::makeFolder ("Tarsel library"));
        storeLibraryFolder ("Quenmark", test::makeFolder ("Quenmark library"));

        manager->refreshProducts();
        // Waits for the data_loaded action and for product 1001, which every server test reads
        // through tarsel().
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return actions.messages.contains ("data_loaded") && manager->hasProduct (1001); }));

        // The first-run checks of the families are start-up work too; let them end.
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return manager->getPendingStartupWork() == 0 && manager->getGeneralPool().getNumJobs() == 0; }));

        // Built only after the catalogue is loaded and idle, so each test starts with no request
        // threads and no pending start-up work of its own.
        metadata = std::make_unique<Metadata> (*manager, *session);
    }

    void TearDown() override
    {
        // The service goes first, before the base tear-down releases the manager and session it
        // was built from.
        metadata.reset();
        test::ManagerTest::TearDown();
    }

    /** Runs the message loop until every request thread has ended and the general
        pool (file lists, checks) is idle.
    */
    bool waitForRequests()
    {
        // Both conditions are needed: a document fetch ends on its request thread, but its file
        // list and check then run in the general pool.
        return test::runMessagesUntil ([&]
                                       { return ! metadata->hasRunningRequests() && manager->getGeneralPool().getNumJobs() == 0; });
    }

    /** Delivers the pending asynchronous update at once. */
    void startPendingRequests()
    {
        // Calling the handler directly starts at once whatever this turn queued, so finding no
        // thread afterwards means nothing was queued, not that it has yet to start.
        metadata->handleAsyncUpdate();
    }

    product::Instance& tarsel() { return manager->getProduct (1001); }

    std::unique_ptr<Metadata> metadata;
};

//==============================================================================
TEST_F (MetadataServer, StaleImagesAreFetchedAndCurrentOnesAreNot)
{
    // The catalogue's logo reference carries a stamp, so the staleness rule applies to it.
    auto reference = tarsel().logo;
    auto parsed = Metadata::parseImageReference (reference);
    ASSERT_GT (parsed.stamp, 0) << reference;
    auto cacheFile = Metadata::getImageCacheFolder().getChildFile (parsed.cacheName);
    EXPECT_EQ (parsed.cacheName, "1001-icon.png");

    std::atomic<int> calls { 0 };
    auto request = [&]
    {
        metadata->requestIcon (reference, [&]
                               { ++calls; });
    };

    // Missing: fetched, with the transfer engine's user agent, over HTTP/2.
    request();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return calls == 1; }));
    ASSERT_TRUE (waitForRequests());
    juce::MemoryBlock fetched;
    ASSERT_TRUE (cacheFile.loadFileAsData (fetched));
    EXPECT_TRUE (isPng (cacheFile)) << cacheFile.getFullPathName();
    auto requests = test::requestsTo ("/images/");
    // Exactly one fetch of the images path, sent with the engine's user agent over HTTP/2, from a
    // single request thread.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].userAgent, "pelio/3.0.19");
    EXPECT_EQ (requests[0].httpVersion, "HTTP/2.0");
    EXPECT_EQ (metadata->getNumRequestThreads(), 1);

    // A modification time equal to the stamp is current: nothing is queued.
    setModificationTime (cacheFile, parsed.stamp * 1000 + 999);
    // The file time is the last millisecond of the stamp's second, which counts as current, so
    // this request starts no thread and never calls back.
    request();
    startPendingRequests();
    test::runMessages (20);
    EXPECT_EQ (metadata->getNumRequestThreads(), 1);
    EXPECT_EQ (calls, 1);

    // One second older is fetched again and replaces what is there.
    test::writeFile (cacheFile, "old picture");
    // Writing the file gives it a fresh time, so the time is set afterwards: one second before the
    // stamp, e.g. stamp 1700000000 gives 1699999999000 ms, which is stale.
    setModificationTime (cacheFile, (parsed.stamp - 1) * 1000);
    request();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return calls == 2; }));
    ASSERT_TRUE (waitForRequests());
    // The second fetch came from a later turn, so it ran in a new request thread.
    EXPECT_EQ (metadata->getNumRequestThreads(), 2);
    juce::MemoryBlock again;
    ASSERT_TRUE (cacheFile.loadFileAsData (again));
    // The refetched bytes replaced the "old picture" text and equal the first fetch.
    EXPECT_EQ (again, fetched);
    EXPECT_EQ (test::requestsTo ("/images/").size(), 2u);
}

TEST_F (MetadataServer, ReferencesWithoutAStampOrAUsableNameNeverFetch)
{
    std::atomic<int> calls { 0 };
    // Where a parent-folder reference would land outside the cache; this file must never appear.
    auto outside = Locations::getApplicationDataFolder().getChildFile ("cache/escaped.png");

    // Empty, stampless, underscore-free and unusable references; none of them may start a request
    // or call back.
    for (auto reference : { std::string(),
                            std::string ("/images/1001_icon.png"),
                            std::string ("/images/icon.png"),
                            std::string ("/images/1001_.._4000000000.png"),
                            std::string ("/images/1001_..\\..\\escaped_4000000000.png"),
                            std::string ("/images/3135_~_4000000000.png") })
    {
        metadata->requestIcon (reference, [&]
                               { ++calls; });
    }

    startPendingRequests();
    test::runMessages (50);

    EXPECT_EQ (metadata->getNumRequestThreads(), 0);
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (test::requestsTo ("/images/").empty());
    EXPECT_FALSE (outside.exists());
    // The refusal entry is checked only for the three unusable names.
    EXPECT_TRUE (logHas ("Image reference refused: \"/images/1001_.._4000000000.png\""));
    EXPECT_TRUE (logHas ("Image reference refused: \"/images/1001_..\\..\\escaped_4000000000.png\""));
    EXPECT_TRUE (logHas ("Image reference refused: \"/images/3135_~_4000000000.png\""));
    // A leading ~ must not turn into a path under the working folder either.
    EXPECT_FALSE (juce::File (juce::File::getCurrentWorkingDirectory().getFullPathName() + "/~.png").exists());
}

TEST_F (MetadataServer, RequestsOfOneTurnShareOneThread)
{
    // A server path, another server path and an absolute URL.
    std::atomic<int> calls { 0 };
    auto& record = tarsel();
    // The screenshot is an absolute https URL, the third kind of reference checked here.
    ASSERT_TRUE (juce::String (record.screenshot).startsWith ("https://")) << record.screenshot;

    // All three are queued in the same message-loop turn.
    for (auto* reference : { &record.logo, &record.cardLogo, &record.screenshot })
        metadata->requestIcon (*reference, [&]
                               { ++calls; });

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return calls == 3; }));
    ASSERT_TRUE (waitForRequests());

    // One thread serves the whole turn, yet the images path gets three separate requests, the
    // absolute URL included.
    EXPECT_EQ (metadata->getNumRequestThreads(), 1);
    EXPECT_EQ (test::requestsTo ("/images/").size(), 3u);

    for (auto* reference : { &record.logo, &record.cardLogo, &record.screenshot })
    {
        auto cacheFile = Metadata::getImageCacheFolder().getChildFile (Metadata::parseImageReference (*reference).cacheName);
        EXPECT_GT (cacheFile.getSize(), 0) << *reference;
    }

    // The next turn's request gets a thread of its own.
    test::writeFile (Metadata::getImageCacheFolder().getChildFile ("1001-icon.png"), "old");
    // 1000 ms falls in 1970, earlier than any stamp, so the logo is stale again, and because it is
    // queued in a later turn it gets a second thread.
    setModificationTime (Metadata::getImageCacheFolder().getChildFile ("1001-icon.png"), 1000);
    metadata->requestIcon (record.logo, [&]
                           { ++calls; });
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return calls == 4; }));
    EXPECT_EQ (metadata->getNumRequestThreads(), 2);
}

TEST_F (MetadataServer, AFailedImageFetchIsLoggedAndLeavesTheCache)
{
    // Its stamp is later than the cached copy's time, so it is stale and fetched, but the server
    // has no such picture.
    auto reference = std::string ("/images/1001_missing_1700000000.png");
    auto cacheFile = Metadata::getImageCacheFolder().getChildFile ("missing.png");
    test::writeFile (cacheFile, "old picture");
    // The cast keeps the product in 64 bits; 1600000000 * 1000 would overflow a 32-bit int.
    setModificationTime (cacheFile, (juce::int64) 1600000000 * 1000);

    std::atomic<int> calls { 0 };
    metadata->requestIcon (reference, [&]
                           { ++calls; });

    // The log line holds the status text and the full URL, which is the base URL followed by the
    // reference.
    auto expected = "Failed to download: HTTP Error 404 " + test::ContentServer::get().baseUrl + juce::String (reference);
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return logHas (expected); }));
    ASSERT_TRUE (waitForRequests());

    // A failed fetch never calls back, and the cached file keeps both its bytes and its time.
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (cacheFile.loadFileAsString(), "old picture");
    EXPECT_EQ (cacheFile.getLastModificationTime().toMilliseconds() / 1000, 1600000000);
}

TEST_F (MetadataServer, ALinkInTheCacheIsReplacedNotFollowed)
{
    auto reference = tarsel().logo;
    auto cacheFile = Metadata::getImageCacheFolder().getChildFile (Metadata::parseImageReference (reference).cacheName);
    // Lies outside the cache; its content shows whether a write went through the link.
    auto victim = test::makeFolder ("elsewhere").getChildFile ("victim.txt");
    test::writeFile (victim, "keep me");

    // A link whose target looks current: it must not count as a cached copy.
    setModificationTime (victim, (juce::int64) 4000000000 * 1000);
    // The cache folder must exist before a link can be made inside it.
    Metadata::getImageCacheFolder().createDirectory();
    // The target's time is far beyond the stamp, so reading through the link would make the copy
    // look current and skip the fetch.
    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), cacheFile.getFullPathName().toRawUTF8()), 0);

    std::atomic<int> calls { 0 };
    metadata->requestIcon (reference, [&]
                           { ++calls; });
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return calls == 1; }));

    // The link itself was replaced by a regular file holding the picture, and its former target is
    // untouched.
    EXPECT_FALSE (cacheFile.isSymbolicLink());
    EXPECT_TRUE (isPng (cacheFile));
    EXPECT_EQ (victim.loadFileAsString(), "keep me");
}

TEST_F (MetadataServer, AWriteFailureIsLoggedAndTheCallbackStillRuns)
{
    // A plain file where the cache folder belongs.
    auto folder = Metadata::getImageCacheFolder();
    // With a plain file where the folder should be, writing the picture into it fails.
    test::writeFile (folder, "not a folder");

    std::atomic<int> calls { 0 };
    metadata->requestIcon (tarsel().logo, [&]
                           { ++calls; });
    // The callback still runs once even though nothing could be stored.
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return calls == 1; }));

    EXPECT_TRUE (logHas ("Write failed: " + folder.getChildFile ("1001-icon.png").getFullPathName()));
    EXPECT_EQ (folder.loadFileAsString(), "not a folder");
}

//==============================================================================
TEST_F (MetadataServer, ACurrentDocumentIsNotFetched)
{
    auto& record = tarsel();
    // The catalogue gives the product a last_modification value, which the cached document below
    // copies.
    ASSERT_FALSE (record.lastModification.empty());
    auto cacheFile = ProductManager::getFileListCacheFile (1001);
    test::writeFile (cacheFile, R"({"last_modification":")" + record.lastModification + R"(","files":[],"total_length":0})");

    // True means current: no fetch is queued and no start-up work is added.
    EXPECT_TRUE (metadata->requestProductJson (record));
    EXPECT_EQ (manager->getPendingStartupWork(), 0);

    startPendingRequests();
    test::runMessages (20);
    EXPECT_EQ (metadata->getNumRequestThreads(), 0);
    EXPECT_TRUE (test::requestsTo ("/products/list/").empty());
}

TEST_F (MetadataServer, StaleDocumentsAreFetchedAppliedAndChecked)
{
    struct Case
    {
        const char* what;
        std::optional<std::string> cached;
    };

    // Each cached document fails the match: absent, too short to hold the key, without the key,
    // with another value, or a link whose target would match.
    const Case cases[] = {
        { "missing", std::nullopt },
        { "16 bytes", std::string ("{\"files\":[],\"x\"}") },
        { "without the key", std::string (R"({"files":[],"total_length":0,"other":"2024-01-01"})") },
        { "another value", std::string (R"({"last_modification":"2020-01-01T00:00:00Z-00000000","files":[]})") },
        { "a link to a current copy", std::nullopt },
    };

    auto& record = tarsel();
    auto cacheFile = ProductManager::getFileListCacheFile (1001);
    // A matching document, used only as the link target in the last case.
    auto current = R"({"last_modification":")" + record.lastModification + R"("})";
    int requestsBefore = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts with no cache file, no file list, an unknown state and no listener
        // events, so its checks see only its own fetch.
        cacheFile.deleteFile();

        if (c.cached.has_value())
            test::writeFile (cacheFile, *c.cached);

        // The matching copy is written elsewhere and linked to; a link must still count as stale.
        if (juce::String (c.what).contains ("link"))
        {
            auto elsewhere = test::makeFolder ("elsewhere").getChildFile ("current.json");
            test::writeFile (elsewhere, current);
            ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), cacheFile.getFullPathName().toRawUTF8()), 0);
        }

        record.fileList.replace (nullptr);
        record.state = product::unknown;
        listener.events.clear();

        // False means a fetch was queued, and one unit of start-up work is held until it ends.
        EXPECT_FALSE (metadata->requestProductJson (record));
        EXPECT_EQ (manager->getPendingStartupWork(), 1);

        // Start-up work back at zero marks the end of the fetch; the pool must also be idle before
        // the results are read.
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return manager->getPendingStartupWork() == 0; }));
        ASSERT_TRUE (waitForRequests());

        // The document went into the cache as received, was applied and checked.
        EXPECT_FALSE (cacheFile.isSymbolicLink());
        // Read back from the cache, the value now equals the catalogue's.
        EXPECT_EQ (Metadata::readLastModification (cacheFile), record.lastModification);
        EXPECT_FALSE (record.fileList.get()->files.empty());
        EXPECT_EQ (listener.count ("fileListUpdated 1001"), 1);
        // The check has moved the product off the unknown state.
        EXPECT_NE (record.state, product::unknown) << "checked";

        // Sent with the session's cookies and the library's own user agent.
        auto requests = test::requestsTo ("/products/list/windows/1001.json");
        // Requests add up across cases, so each case expects exactly one more than the last.
        ASSERT_EQ ((int) requests.size(), requestsBefore + 1);
        EXPECT_TRUE (requests.back().hadCookie);
        EXPECT_EQ (requests.back().status, 200);
        // Documents carry the library's default user agent, unlike pictures, which carry the
        // engine's.
        EXPECT_TRUE (juce::String (requests.back().userAgent).startsWith ("curl/")) << requests.back().userAgent;
        requestsBefore = (int) requests.size();

        // Now it is current.
        EXPECT_TRUE (metadata->requestProductJson (record));
    }
}

TEST_F (MetadataServer, AFailedDocumentChangesNothingButEndsItsStartupWork)
{
    struct Case
    {
        const char* what;
        test::FaultRule rule;
    };

    // The second case's rule gives the document's path an empty body, flagged emptyOk.
    test::FaultRule empty;
    empty.pathContains = "/products/list/windows/1001.json";
    empty.emptyOk = true;

    const Case cases[] = {
        { "server error", test::answering ("/products/list/windows/1001.json", 500) },
        { "empty body", empty },
    };

    auto& record = tarsel();
    auto cacheFile = ProductManager::getFileListCacheFile (1001);
    // A stale cached document, which a failed fetch must leave byte for byte.
    auto stale = std::string (R"({"last_modification":"stale","files":[],"total_length":0})");

    // Failures add up across cases, so each case expects one more log entry than the last.
    int failures = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::writeFile (cacheFile, stale);
        record.fileList.replace (nullptr);
        listener.events.clear();

        // Built inside the loop, so it lives only for this case.
        test::Faults faults (c.rule);
        EXPECT_FALSE (metadata->requestProductJson (record));
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return manager->getPendingStartupWork() == 0; }));
        ASSERT_TRUE (waitForRequests());

        EXPECT_EQ (logCount ("Failed to download json for: Tarsel"), ++failures);
        // Neither the cache, the file list nor the listener sees any change.
        EXPECT_EQ (cacheFile.loadFileAsString().toStdString(), stale);
        EXPECT_TRUE (record.fileList.get()->files.empty());
        EXPECT_EQ (listener.count ("fileListUpdated"), 0);
    }
}

TEST_F (MetadataServer, ADocumentForAProductThatLeftTheCatalogueChangesNothingButEndsItsStartupWork)
{
    auto cacheFile = ProductManager::getFileListCacheFile (1001);
    // Queues a fetch and holds one unit of start-up work.
    EXPECT_FALSE (metadata->requestProductJson (tarsel()));
    EXPECT_EQ (manager->getPendingStartupWork(), 1);

    // The catalogue goes before the request thread starts.
    manager->reset();
    // The reset happens in the same turn, before the update starts the thread; seeing one thread
    // shows that the fetch still ran.
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return metadata->getNumRequestThreads() == 1; }));
    ASSERT_TRUE (waitForRequests());

    // The request went out once, yet nothing was written and no failure was logged.
    EXPECT_EQ (test::requestsTo ("/products/list/windows/1001.json").size(), 1u);
    EXPECT_FALSE (cacheFile.exists());
    EXPECT_FALSE (logHas ("Failed to download json for:"));

    // The fetch has ended: automatic updates are not held back for ever.
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return manager->getPendingStartupWork() == 0; }));
}

TEST_F (MetadataServer, DestroyingTheServiceStopsARunningFetch)
{
    // Throttled to 20 bytes a second, so the document cannot arrive before the service is
    // destroyed.
    test::Faults faults (test::throttled ("/products/list/windows/1001.json", 20));
    auto cacheFile = ProductManager::getFileListCacheFile (1001);
    EXPECT_FALSE (metadata->requestProductJson (tarsel()));

    // Waits until the fetch is under way, seen either at the server or as a running request.
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return ! test::requestsTo ("/products/list/windows/1001.json").empty()
                                                  || metadata->hasRunningRequests(); }));
    // Destroying the service must stop the running fetch before returning; the checks below run
    // straight after.
    metadata.reset();

    EXPECT_FALSE (cacheFile.exists());
    // Destruction leaves the held start-up unit pending, and nothing reaches the cache or the file
    // list.
    EXPECT_EQ (manager->getPendingStartupWork(), 1);
    EXPECT_TRUE (tarsel().fileList.get()->files.empty());
}

} // namespace
