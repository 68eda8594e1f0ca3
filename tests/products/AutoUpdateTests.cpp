/*
 * Tests the product manager's automatic updates on top of test::ManagerTest and the content
 * server. Each test seeds a last-known-state file that marks products incomplete, loads a
 * catalogue, lets the manager's pools and messages run, and reads the order of queued downloads
 * from the "flash:queued:" action messages. Updates wait for pending start-up work and first runs,
 * are skipped entirely when any stored library folder is missing, and go in natural name order. A
 * batch first checks for the application's own update: a newer version cancels the batch and
 * starts the installer, and a bad checksum is reported. QuitRecorder swaps in a quit handler so
 * these paths record a quit instead of ending the process.
 */
#include "net/AutoUpdater.h"
#include "platform/Locations.h"
#include "products/SettingsKeys.h"
#include "products/jobs/QuitJob.h"
#include "products/jobs/TriggerAutoUpdatesJob.h"
#include "services/JsonFile.h"
#include "services/QuitRequest.h"
#include "tests/net/ServerTestSupport.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

/*  Automatic updates of the products, the application's own update in front of
    a batch, and the quit job. The server offers no update unless a test says so. */

namespace
{
using test::catalogueDocument;
using test::logHas;
using test::productObject;

/** Records quit requests in place of quitting the test process. */
class QuitRecorder
{
public:
    explicit QuitRecorder (std::function<void()> onQuit = {})
    {
        // The handler captures this, so the recorder must outlive any quit request. The destructor
        // clears the handler so later tests do not call into a dead object.
        Orvo::QuitRequest::setHandler ([this, onQuit]
                                       {
                                           ++count;

                                           if (onQuit)
                                               onQuit(); });
    }

    ~QuitRecorder() { Orvo::QuitRequest::setHandler ({}); }

    // Atomic because the test's wait loops read it while the handler updates it.
    std::atomic<int> count { 0 };
};

/** A product object that the catalogue marks as in development when asked. */
nlohmann::json item (int id, const std::string& family, const std::string& name, bool inDevelopment = false)
{
    auto object = productObject (id, family, "main", name);

    // This STATUS keeps the product out of automatic updates, as
    // OnlyIncompleteReleasedProductsAreUpdated checks.
    if (inDevelopment)
        object["STATUS"] = "IN DEVELOPMENT";

    return object;
}

class AutoUpdates : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        // The request log is cleared before the manager starts, so searches in a test see only
        // that test's requests.
        server = &test::useContentServer();
        ASSERT_TRUE (server->clearRequestLog());
        test::ManagerTest::SetUp();

        for (auto family : { "Tarsel", "Quenmark" })
        {
            // Each family gets a library folder that exists, since one missing folder stops every
            // update.
            storeLibraryFolder (family, test::makeFolder (juce::String (family) + " library"));

            // Families that had their first check: only the automatic updates remain.
            Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
            familySettings.set (SettingsKeys::deepVerified, true);
            ASSERT_TRUE (familySettings.save());
        }
    }

    void TearDown() override
    {
        // Withdraws any update a test offered, so the next test starts with none.
        server->offerUpdate ({});
        test::ManagerTest::TearDown();
    }

    /** Makes the products incomplete as far as the last run knew, then loads them. */
    void loadIncomplete (const std::vector<nlohmann::json>& products)
    {
        prepareIncomplete (products);
        loadProducts (products);
    }

    /** A new manager that knows the products as incomplete from the last run. */
    void prepareIncomplete (const std::vector<nlohmann::json>& products)
    {
        juce::var entries;

        for (auto& object : products)
        {
            // juce::var takes shared ownership of the object once it is wrapped and appended, so
            // the raw new needs no delete.
            auto* entry = new juce::DynamicObject();
            // The catalogue holds ids as strings; the state file stores them as numbers.
            entry->setProperty ("id", std::stoi (object["PRODUCT_ID"].get<std::string>()));
            entry->setProperty ("status", (int) product::incomplete);
            entry->setProperty ("completion", 0.5);
            entries.append (juce::var (entry));
        }

        // The file is written before makeManager so the new manager starts out knowing these
        // products as incomplete.
        ASSERT_TRUE (ProductManager::getLastKnownStateFile().replaceWithText (juce::JSON::toString (entries)));
        makeManager();
    }

    /** Loads the catalogue and checks that the products start out incomplete. */
    void loadProducts (const std::vector<nlohmann::json>& products)
    {
        // Both families are always in the catalogue, whichever products are listed.
        load (catalogueDocument ({ "Tarsel", "Quenmark" }, products));

        for (auto& object : products)
            ASSERT_EQ (manager->getProduct (std::stoi (object["PRODUCT_ID"].get<std::string>())).state, product::incomplete);
    }

    /** The ids in the order their downloads were queued. */
    juce::StringArray queuedIds() const
    {
        juce::StringArray ids;

        // Every queued download posts one such message carrying its id, so message order gives
        // queue order.
        for (auto& message : actions.messages)
            if (message.startsWith ("flash:queued:"))
                ids.add (message.fromFirstOccurrenceOf ("flash:queued:", false, false));

        return ids;
    }

    /** Lets the general pool run what was queued and the messages it posts. */
    void settle()
    {
        // An empty pool only means the jobs have ended. The runMessages that follows delivers what
        // they posted.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
        test::runMessages (50);
    }

    /** Waits until the download pool has nothing left (the batch's jobs ended). */
    void waitForDownloadPool()
    {
        // A longer timeout, because a batch makes real requests: the update check and the
        // downloads.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getDownloadPool().getNumJobs() == 0; },
                                             60000));
        test::runMessages (50);
    }

    const test::ContentServer* server = nullptr;
};

} // namespace

//==============================================================================
TEST_F (AutoUpdates, WithTheSettingOffOutdatedProductsStay)
{
    // Set before prepareIncomplete, which builds the manager that reads the setting.
    settings->set (SettingsKeys::autoUpdate, false);
    prepareIncomplete ({ item (1001, "Tarsel", "Tarsel") });
    EXPECT_FALSE (manager->getAutomaticUpdates()) << "the manager follows the setting";
    loadProducts ({ item (1001, "Tarsel", "Tarsel") });
    settle();

    EXPECT_TRUE (queuedIds().isEmpty());
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_FALSE (logHas ("Auto updating: "));

    // With the setting on, the same start-up pass updates the product.
    manager->setAutomaticUpdates (true);
    // Repeats the start-up pass, this time with updates on.
    manager->startFirstRuns();
    settle();
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "1001" }));
    EXPECT_TRUE (logHas ("Auto updating: Tarsel"));
}

TEST_F (AutoUpdates, PendingStartUpWorkHoldsTheUpdatesBackUntilItEnds)
{
    prepareIncomplete ({ item (1001, "Tarsel", "Tarsel") });
    // Two units of start-up work, each matched by a finishStartupWork call below.
    manager->addStartupWork();
    manager->addStartupWork();
    loadProducts ({ item (1001, "Tarsel", "Tarsel") });
    settle();
    EXPECT_TRUE (queuedIds().isEmpty()) << "two document fetches still pending";

    manager->finishStartupWork();
    settle();
    EXPECT_TRUE (queuedIds().isEmpty()) << "one still pending";

    manager->finishStartupWork();
    settle();
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "1001" }));
}

TEST_F (AutoUpdates, TheLastFirstRunStartsTheUpdates)
{
    // Quenmark was never checked: its first run comes first, then the updates.
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Quenmark"));
    // Marking Quenmark as unchecked makes its first run happen.
    familySettings.set (SettingsKeys::deepVerified, false);
    ASSERT_TRUE (familySettings.save());

    loadIncomplete ({ item (1001, "Tarsel", "Tarsel") });
    settle();

    EXPECT_TRUE (manager->isDeepVerified ("Quenmark"));
    // The first run has finished all start-up work, and its end started the update of the Tarsel
    // product.
    EXPECT_EQ (manager->getPendingStartupWork(), 0);
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "1001" }));
}

TEST_F (AutoUpdates, OnlyIncompleteReleasedProductsAreUpdated)
{
    loadIncomplete ({ item (1001, "Tarsel", "Tarsel"),
                      item (1002, "Tarsel", "Tarsel Next", true),
                      item (2001, "Quenmark", "Quenmark") });
    settle();

    // Quenmark is queued first because the order follows names, not catalogue order; 1002 is left
    // out as in development.
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "2001", "1001" }));
    EXPECT_EQ (manager->getProduct (1002).queueState, product::none);
    EXPECT_FALSE (logHas ("Auto updating: Tarsel Next"));
}

TEST_F (AutoUpdates, ALibraryOnAMissingDriveStopsTheWholeUpdate)
{
    // A path that cannot exist on the test machine, standing for a library on a drive that is not
    // there.
    const juce::File missing ("/nonexistent-drive-of-the-test/Orvo/Quenmark library");
    const std::vector<nlohmann::json> products { item (1001, "Tarsel", "Tarsel"), item (2001, "Quenmark", "Quenmark") };

    // Missing when the catalogue arrives.
    storeLibraryFolder ("Quenmark", missing);
    loadIncomplete (products);
    settle();
    EXPECT_TRUE (queuedIds().isEmpty()) << "not even the product whose folder is there";

    // Gone after the catalogue arrived: the folders in use are fine, the stored one is not.
    auto quenmarkLibrary = test::makeFolder ("Quenmark library");
    storeLibraryFolder ("Quenmark", quenmarkLibrary);
    prepareIncomplete (products);
    // Updates are off while loading, so the catalogue arrives with the folder present and nothing
    // is queued yet.
    manager->setAutomaticUpdates (false);
    loadProducts (products);
    settle();
    storeLibraryFolder ("Quenmark", missing);
    manager->setAutomaticUpdates (true);
    manager->startFirstRuns();
    settle();
    EXPECT_TRUE (queuedIds().isEmpty());
    EXPECT_FALSE (logHas ("Auto updating: "));
    // Checking for the folder must not create it.
    EXPECT_FALSE (juce::File ("/nonexistent-drive-of-the-test").exists());

    // Back again.
    storeLibraryFolder ("Quenmark", quenmarkLibrary);
    manager->startFirstRuns();
    settle();
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "2001", "1001" }));
}

TEST_F (AutoUpdates, DownloadsFollowTheNaturalOrderOfTheNames)
{
    struct Case
    {
        int id;
        const char* name; // "_" becomes a non-breaking space in the catalogue
    };

    // Listed in catalogue order; the expected order follows below.
    std::vector<Case> cases { { 1001, "Tarsel 10" },
                              { 1002, "tarsel 9" },
                              { 1003, "Tarsel_2" },
                              { 1004, "Tarsel 1.10" },
                              { 1005, "Tarsel 1.9" },
                              { 2001, "quenmark" },
                              { 2002, "Quenmark Xtra" },
                              { 2003, "Quenmark_Ambient" } };

    std::vector<nlohmann::json> products;

    for (auto& c : cases)
        products.push_back (item (c.id, c.id < 2000 ? "Tarsel" : "Quenmark", c.name));

    loadIncomplete (products);
    settle();

    // Traced: "quenmark" sorts before the other two ignoring case, and "Quenmark_Ambient"
    // (non-breaking space read as a space) before "Quenmark Xtra". Among the Tarsel names, numbers
    // compare by value: "1.9" before "1.10" since 9 < 10, then 2, 9 and 10.
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "2001", "2003", "2002", "1005", "1004", "1003", "1002", "1001" }));
}

TEST (NaturalOrder, ComparesNumbersByValueIgnoringCaseAndNonBreakingSpaces)
{
    const juce::String nbsp = juce::String::charToString ((juce::juce_wchar) 0xa0);

    struct Case
    {
        juce::String first, second;
        bool before;
    };

    // The last case shows that equal names do not come before each other, so the comparison is
    // strict.
    for (auto& c : { Case { "Tarsel 9", "Tarsel 10", true },
                     Case { "Tarsel 10", "Tarsel 9", false },
                     Case { "alpha", "Beta", true },
                     Case { "BETA", "alpha", false },
                     Case { "Tarsel" + nbsp + "B", "Tarsel C", true },
                     Case { "Tarsel C", "Tarsel" + nbsp + "B", false },
                     Case { "Tarsel A", "Tarsel A", false } })
        EXPECT_EQ (ProductManager::comesBeforeNaturally (c.first, c.second), c.before) << c.first << " / " << c.second;
}

TEST_F (AutoUpdates, TheTriggerPostsTheUpdatesAndNothingOnceTheManagerIsGone)
{
    // A separate one-thread pool, so the trigger runs outside the manager's own pools.
    juce::ThreadPool pool (1);
    prepareIncomplete ({ item (1001, "Tarsel", "Tarsel") });
    manager->setAutomaticUpdates (false);
    loadProducts ({ item (1001, "Tarsel", "Tarsel") });
    settle();
    ASSERT_TRUE (queuedIds().isEmpty());

    // The job posts its work to the message thread, so the queued ids change only once messages
    // run.
    pool.addJob (new ProductManager::TriggerAutoUpdatesJob (*manager), true);
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return ! queuedIds().isEmpty(); }));
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "1001" }));

    // The call is posted but not yet delivered when the manager goes.
    pool.addJob (new ProductManager::TriggerAutoUpdatesJob (*manager), true);
    while (pool.getNumJobs() > 0)
        juce::Thread::sleep (1);

    // Listeners are removed before the manager is destroyed, so nothing posted later reaches the
    // test's recorders.
    manager->removeListener (&listener);
    manager->removeActionListener (&actions);
    manager.reset();
    test::runMessages (50);
    // Still only the first 1001: the late call found no manager and queued nothing.
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "1001" }));
}

//==============================================================================
TEST_F (AutoUpdates, WithNoNewerVersionTheBatchGoesOnWithoutAMessage)
{
    QuitRecorder quits;
    loadIncomplete ({ item (1001, "Tarsel", "Tarsel") });
    settle();
    ASSERT_EQ (queuedIds(), juce::StringArray ({ "1001" }));

    waitForDownloadPool();

    auto log = server->getRequestLog();
    // The log lists requests in the order they arrived, so comparing the two iterators compares
    // when the requests happened.
    auto update = std::find_if (log.begin(), log.end(), [] (const test::LoggedRequest& r)
                                { return r.path == "/update/3.0.19/"; });
    auto fileList = std::find_if (log.begin(), log.end(), [] (const test::LoggedRequest& r)
                                  { return juce::String (r.path).startsWith ("/products/urls/"); });
    ASSERT_NE (update, log.end()) << "the batch begins with the update check";
    ASSERT_NE (fileList, log.end()) << "the batch's download goes on after the check";
    EXPECT_LT (update, fileList) << "the check comes before the first download";

    // No update was offered, so there is no out-of-date message and no quit.
    EXPECT_EQ (listener.count ("error Orvo Pelio is out of date"), 0);
    EXPECT_EQ (quits.count, 0);
}

TEST_F (AutoUpdates, AnInstallerAddressWithoutAVersionIsNoUpdateAndTheBatchGoesOn)
{
    // The manifest names a real installer with its real checksum, but offers no version.
    ASSERT_TRUE (server->offerUpdate ("3.1.0"));
    nlohmann::json manifest;

    {
        // A real check against the offered update supplies the installer address and checksum for
        // the manifest built below.
        AutoUpdater probe;
        ASSERT_TRUE (probe.checkForUpdates());
        manifest = { { "version", "" },
                     { "url_win", probe.getInstallerUrl().toString (true).toStdString() },
                     { "sha256", probe.getExpectedChecksum().toStdString() } };
    }

    // Cleared so the probe's own requests are not counted.
    ASSERT_TRUE (server->clearRequestLog());
    test::FaultRule rule;
    rule.pathContains = "/update/";
    // Every /update/ request now gets this manifest with an empty version.
    rule.body = manifest.dump();
    test::Faults faults (rule);
    QuitRecorder quits;

    // The batch may be under way before the states could be looked at.
    prepareIncomplete ({ item (1001, "Tarsel", "Tarsel") });
    load (catalogueDocument ({ "Tarsel", "Quenmark" }, { item (1001, "Tarsel", "Tarsel") }));
    settle();
    ASSERT_EQ (queuedIds(), juce::StringArray ({ "1001" }));
    waitForDownloadPool();

    EXPECT_FALSE (test::requestsTo ("/update/").empty()) << "the batch asked";
    EXPECT_FALSE (test::requestsTo ("/products/urls/").empty()) << "the batch's download went on";
    EXPECT_TRUE (test::requestsTo ("Orvo Pelio Setup").empty()) << "no installer fetched";
    EXPECT_EQ (listener.count ("error Orvo Pelio is out of date"), 0);
    test::runMessages (50);
    EXPECT_EQ (quits.count, 0);
}

TEST_F (AutoUpdates, ANewerVersionIsInstalledAndTheBatchIsCancelled)
{
    ASSERT_TRUE (server->offerUpdate ("3.1.0"));
    // Stays -1 if the quit handler never runs.
    int errorsAtQuit = -1;
    QuitRecorder quits ([&]
                        { errorsAtQuit = listener.count ("error "); });

    loadIncomplete ({ item (1001, "Tarsel", "Tarsel"), item (1002, "Tarsel", "Tarsel Strings") });
    settle();
    ASSERT_EQ (queuedIds(), juce::StringArray ({ "1001", "1002" }));

    waitForDownloadPool();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return quits.count == 1; }));

    // Exactly one error is reported: the out-of-date notice.
    EXPECT_EQ (listener.count ("error "), 1);
    EXPECT_EQ (listener.count ("error Orvo Pelio is out of date and will now update."), 1);
    EXPECT_EQ (errorsAtQuit, 1) << "the user is told before the application quits";

    // The batch was cancelled: nothing is left queued, and neither product is marked as queued.
    EXPECT_EQ (manager->getQueueSize(), 0);

    for (auto id : { 1001, 1002 })
        EXPECT_EQ (manager->getProduct (id).queueState, product::none) << id;

    EXPECT_TRUE (test::requestsTo ("/products/urls/").empty()) << "no download of the batch started";

    // The installer runs on its own; wait for its record of how it was started.
    auto installerRecords = []
    { return Locations::getTemporaryFolder().findChildFiles (juce::File::findFiles, true, "Orvo Pelio Setup.log"); };

    EXPECT_TRUE (test::runMessagesUntil ([&]
                                         {
                                             auto records = installerRecords();
                                             // "/VERYSILENT" in its record shows the installer was
                                             // started with that switch.
                                             return records.size() == 1 && records[0].loadFileAsString().contains ("/VERYSILENT");
                                         }));
    EXPECT_EQ (installerRecords().size(), 1);
}

TEST_F (AutoUpdates, AnUpdateThatFailsItsChecksumIsReportedAndNothingQuits)
{
    // A 64-character checksum built by repeating "ab", which the offered installer does not match.
    ASSERT_TRUE (server->offerUpdate ("3.1.0", juce::String::repeatedString ("ab", 32)));
    QuitRecorder quits;

    loadIncomplete ({ item (1001, "Tarsel", "Tarsel") });
    settle();
    waitForDownloadPool();

    EXPECT_EQ (listener.count ("error Orvo Pelio is out of date and will now update."), 1);
    EXPECT_EQ (listener.count ("error Update has failed to download"), 1);
    // The temporary folder is empty, so the failed download leaves nothing behind.
    EXPECT_TRUE (Locations::getTemporaryFolder().findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
    EXPECT_EQ (manager->getQueueSize(), 0);
    test::runMessages (50);
    EXPECT_EQ (quits.count, 0);
}

//==============================================================================
TEST_F (AutoUpdates, TheQuitJobQuitsAfterTheJobsQueuedBeforeIt)
{
    // Atomic because the pool thread sets it while the quit handler reads it.
    std::atomic<bool> earlierJobEnded { false };
    bool endedBeforeQuit = false;
    QuitRecorder quits ([&]
                        { endedBeforeQuit = earlierJobEnded.load(); });

    struct EarlierJob : public juce::ThreadPoolJob
    {
        explicit EarlierJob (std::atomic<bool>& endedFlag) : juce::ThreadPoolJob ("EarlierJob"), ended (endedFlag) {}

        JobStatus runJob() override
        {
            // The sleep keeps this job running long enough that a quit job running alongside it
            // would be caught.
            juce::Thread::sleep (100);
            ended = true;
            return jobHasFinished;
        }

        std::atomic<bool>& ended;
    };

    manager->getGeneralPool().addJob (new EarlierJob (earlierJobEnded), true);
    manager->getGeneralPool().addJob (new ProductManager::QuitJob(), true);

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return quits.count == 1; }));
    // The quit handler already saw the earlier job's flag set.
    EXPECT_TRUE (endedBeforeQuit);
    test::runMessages (100);
    // Still one quit after more messages: the quit job asks only once.
    EXPECT_EQ (quits.count, 1);
}
