/*
 * Tests ProductManager without a server: listener delivery across threads, queueing rules for
 * downloads and verifies, requirements, free-space checks, batches and completion notices,
 * cancelling, progress, uninstall checks and filters, and the last-known-state file.
 * ManagerDownloads loads a two-family catalogue, sets every product to not installed except 103,
 * and stubs the free-space query. holdDownloads parks a BusyJob on the download pool's thread so
 * queued downloads stay queued. Pool jobs end on their own threads and post messages, so tests
 * pump the message loop before checking queue state.
 */
#include "platform/Locations.h"
#include "products/SettingsKeys.h"
#include "products/jobs/ProductJob.h"
#include "services/Logging.h"
#include "services/SafeJson.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using test::logHas;

/*  The product manager without a server: listeners, queue and batches, state files. */

namespace
{
using test::catalogueDocument;
using test::productObject;

// Decimal units: with freeSpace at 10 * gigabyte the expected error text reads "10 GB".
constexpr juce::int64 gigabyte = 1000LL * 1000 * 1000;

using test::BusyJob;

} // namespace

//==============================================================================
using ManagerListeners = test::ManagerTest;

// Seven notifications are sent from a worker; after join none have arrived, and once pumped they
// arrive in sending order.
TEST_F (ManagerListeners, NotificationsFromAWorkerArriveInOrderOnTheMessageThread)
{
    std::thread worker ([this]
                        {
        manager->sendStateUpdate (7);
        manager->sendProgressUpdate (8);
        manager->sendFileListUpdated (9);
        manager->sendQueueSizeChange (3);
        manager->sendError ("Oops");
        manager->sendTaskState (0, 1, 0.5f);
        manager->sendStateUpdate (10); });
    worker.join();

    // Checked before any message is pumped: an empty list shows the sends were posted, not called
    // on the worker.
    EXPECT_TRUE (listener.events.isEmpty()) << "delivered on the worker thread";
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return listener.events.size() >= 7; }));

    // taskState's progress is printed with two decimals, so 0.5f reads "0.50".
    EXPECT_EQ (listener.events, juce::StringArray ({ "stateUpdate 7", "progressUpdate 8", "fileListUpdated 9", "queueSizeChange 3", "error Oops", "taskState 0 1 0.50", "stateUpdate 10" }));
    EXPECT_TRUE (listener.allOnMessageThread);
}

TEST_F (ManagerListeners, OnTheMessageThreadDeliveryIsImmediate)
{
    // No pumping here: a send on the message thread reaches the listener before the call returns.
    manager->sendStateUpdate (1);
    EXPECT_EQ (listener.events, juce::StringArray ({ "stateUpdate 1" }));
}

TEST_F (ManagerListeners, AListenerMayRemoveItselfDuringACallback)
{
    // Removes itself from inside its first callback, so the second notification must reach only
    // `after`.
    struct Leaving : public ProductManager::Listener
    {
        explicit Leaving (ProductManager& m) : manager (m) {}
        void stateUpdate (juce::int32) override
        {
            ++calls;
            manager.removeListener (this);
        }
        ProductManager& manager;
        int calls = 0;
    };

    Leaving leaving (*manager);
    test::RecordingListener after;
    manager->addListener (&leaving);
    manager->addListener (&after);

    // The first send is on the message thread and is delivered at once; the second is posted from
    // the worker.
    manager->sendStateUpdate (1);
    std::thread worker ([this]
                        { manager->sendStateUpdate (2); });
    worker.join();
    // The result isn't asserted; a timeout would show up in the expectations below.
    test::runMessagesUntil ([&]
                            { return after.events.size() >= 2; });

    EXPECT_EQ (leaving.calls, 1);
    EXPECT_EQ (after.events, juce::StringArray ({ "stateUpdate 1", "stateUpdate 2" }));
    // `after` is a local, so it is unregistered before it goes out of scope; the fixture's
    // recorders are removed in TearDown.
    manager->removeListener (&after);
}

TEST_F (ManagerListeners, NotificationsPostedBeforeTheManagerWentAreDropped)
{
    std::thread worker ([this]
                        {
        manager->sendStateUpdate (1);
        manager->sendError ("late"); });
    worker.join();

    // The manager is destroyed while the worker's posts are still pending; TearDown then finds it
    // null.
    manager.reset();
    test::runMessages (100);

    EXPECT_FALSE (listener.events.contains ("stateUpdate 1"));
    EXPECT_FALSE (listener.events.contains ("error late"));
}

//==============================================================================
class ManagerDownloads : public test::ManagerTest
{
protected:
    // Library folders are stored before the catalogue is loaded, so both families find their
    // folders when registered.
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        library = test::makeFolder ("tarsel library");
        storeLibraryFolder ("Tarsel", library);
        storeLibraryFolder ("Quenmark", test::makeFolder ("quenmark library"));

        // The tests queue downloads themselves; automatic updates would add their own.
        manager->setAutomaticUpdates (false);

        // Tarsel has main 100 and expansions 101 to 104, 104 in development. Quenmark 201 requires
        // 202 and 999, which isn't in the catalogue; 203 is unrelated.
        auto expansion = [] (int id, const char* name)
        { return productObject (id, "Tarsel", "exp", name); };
        auto inDevelopment = expansion (104, "Draft");
        inDevelopment["STATUS"] = "IN DEVELOPMENT";
        auto withRequirements = productObject (201, "Quenmark", "main", "Quenmark");
        withRequirements["PELIO_REQUIREMENTS"] = { 202, 999 };

        load (catalogueDocument ({ "Tarsel", "Quenmark" },
                                 { productObject (100, "Tarsel", "main", "Tarsel"),
                                   expansion (101, "Glass Horizons"),
                                   expansion (102, "Dust"),
                                   expansion (103, "Installed One"),
                                   inDevelopment,
                                   withRequirements,
                                   productObject (202, "Quenmark", "exp", "Quen Sounds"),
                                   productObject (203, "Quenmark", "exp", "Other") }));

        // Overrides whatever state the load derived, so each test starts from the same states.
        for (auto id : manager->getProductOrder())
            manager->getProduct (id).state = product::notInstalled;

        manager->getProduct (103).state = product::installed;
        // The lambda reads the member at each query, so a test may change freeSpace after SetUp.
        manager->setFreeSpaceQuery ([this] (const juce::File&)
                                    { return freeSpace; });
        listener.events.clear();
    }

    // Ids come in getProductOrder's order; addIfNotAlreadyThere keeps each id once.
    juce::StringArray queuedIds() const
    {
        juce::StringArray ids;

        for (auto id : manager->getProductOrder())
            if (manager->getQueueIndex (id) >= 0)
                ids.addIfNotAlreadyThere (juce::String (id));

        return ids;
    }

    // The old list is cleared and two files split the bytes, so their sizes always sum to the
    // total: 1000 gives 500 + 500, 7 would give 3 + 4.
    void needs (juce::int32 id, juce::int64 bytes)
    {
        auto& record = manager->getProduct (id);
        record.totalLength = bytes;
        record.fileList.replace (nullptr);
        test::appendFile (record, { "$tarsel$/a.tsl", bytes / 2, 0, 1, 0, false, 0, 0 });
        test::appendFile (record, { "$tarsel$/b.tsl", bytes - bytes / 2, 0, 2, 0, false, 0, 0 });
    }

    /** Keeps the download pool's one thread busy, so that queued download jobs stay
        queued instead of running against a server the fixture does not have.
    */
    void holdDownloads()
    {
        // Jobs removed a moment ago have posted their ends; let those arrive first.
        test::runMessages (20);
        // With true the pool deletes the job when it finishes; it ends once released or asked to
        // exit.
        manager->getDownloadPool().addJob (new BusyJob(), true);
    }

    juce::File library;
    juce::int64 freeSpace = 1000 * gigabyte;
};

TEST_F (ManagerDownloads, OnlyProductsThatAreNotInstalledOrIncompleteAreQueuedOnce)
{
    // Only notInstalled and incomplete are expected to queue; each other state must be refused.
    const std::pair<juce::int32, bool> cases[] = { { product::unknown, false }, { product::notAvailable, false }, { product::notInstalled, true }, { product::installed, false }, { product::incomplete, true }, { product::incompatible, false } };

    for (auto [state, queued] : cases)
    {
        // Each round starts with an empty queue, so an entry from the previous round can't make
        // download refuse as already queued; the busy job is parked again.
        manager->stopAll();
        holdDownloads();
        manager->getProduct (102).state = state;
        EXPECT_EQ (manager->download (102, false), queued) << state;
        EXPECT_EQ (manager->getQueueIndex (102) >= 0, queued) << state;
    }

    manager->stopAll();
    holdDownloads();
    manager->getProduct (102).state = product::incomplete;
    ASSERT_TRUE (manager->download (102, false));
    // A second request for a queued product returns false and leaves the queue size at 1.
    EXPECT_FALSE (manager->download (102, false)) << "already queued";
    test::runMessages (20);
    EXPECT_EQ (manager->getQueueSize(), 1);
    EXPECT_EQ (manager->getProduct (102).queueState, product::queued);
    EXPECT_TRUE (manager->isDownloading());
    EXPECT_TRUE (actions.messages.contains ("flash:queued:102"));
    // An id missing from the catalogue is refused.
    EXPECT_FALSE (manager->download (4242, false));
}

TEST_F (ManagerDownloads, RelatedMeansTheFamilysReleasedUninstalledExpansions)
{
    // With related set, only 101 joins 100: 102 is incomplete, 103 installed, 104 in development,
    // and 202 belongs to the other family.
    manager->getProduct (102).state = product::incomplete; // not "not installed": left alone

    ASSERT_TRUE (manager->download (100, true));
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "100", "101" }));
    EXPECT_EQ (manager->getQueueIndex (104), -1) << "in development";
    EXPECT_EQ (manager->getQueueIndex (103), -1) << "installed";
    EXPECT_EQ (manager->getQueueIndex (202), -1) << "other family";
}

TEST_F (ManagerDownloads, WithoutRelatedTheKnownRequirementsComeAlong)
{
    // 202 comes along, 999 is absent from the catalogue and is skipped, and 203 isn't a
    // requirement.
    ASSERT_TRUE (manager->download (201, false));
    EXPECT_EQ (queuedIds(), juce::StringArray ({ "201", "202" }));
    EXPECT_EQ (manager->getQueueIndex (203), -1);
}

TEST_F (ManagerDownloads, ASecondDownloadJoinsTheRunningBatch)
{
    ASSERT_TRUE (manager->download (101, false));
    auto start = manager->getBatchStart();
    EXPECT_GT (start, 0);

    // A download job of the batch is running: later requests join it.
    auto* busy = new BusyJob();
    manager->getDownloadPool().addJob (busy, true);

    // The batch's update check runs in front of it and ends on its own.
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getDownloadPool().getNumJobs() == 1; }));

    // Waits until the clock passes start, so a batch begun now would get a larger start and the
    // equality below means something.
    while (juce::Time::currentTimeMillis() <= start)
        juce::Thread::yield();

    ASSERT_TRUE (manager->download (102, false));
    EXPECT_EQ (manager->getBatchStart(), start);
    // Two jobs: the busy job and the new download, with no second update check.
    EXPECT_EQ (manager->getDownloadPool().getNumJobs(), 2) << "no second update check, only the download";

    busy->released = true;
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getDownloadPool().getNumJobs() == 0; }));

    // The pool is idle again: the next request begins a new batch.
    manager->stopAll();
    // Lets the removed jobs' end messages arrive so the pool and queue are idle before the next
    // request.
    test::runMessages (20);

    // The first download found no server here, and its check left 101 not available.
    manager->getProduct (101).state = product::notInstalled;
    // A later clock reading shows a new batch began.
    ASSERT_TRUE (manager->download (101, false));
    EXPECT_GT (manager->getBatchStart(), start);
}

// 101 is queued needing 6 GB, so 102 would need 6 + 5 = 11 GB against 10 free and is refused. 202
// gives 6 + 4 = 10, which fits.
TEST_F (ManagerDownloads, FreeSpaceCountsWhatQueuedProductsStillNeed)
{
    freeSpace = 10 * gigabyte;
    needs (101, 6 * gigabyte);
    needs (102, 5 * gigabyte);
    needs (202, 4 * gigabyte);
    manager->getProduct (202).fileList.get()->files[0].isValid = false;

    ASSERT_TRUE (manager->download (101, false));
    listener.events.clear();

    EXPECT_FALSE (manager->download (102, false));
    EXPECT_EQ (manager->getQueueIndex (102), -1);
    EXPECT_EQ (listener.events, juce::StringArray ({ "error Insufficent free space on content drive. 10 GB avaliable. 11 GB required." }));

    // 6 + 4 = 10 GB equals the free space and is accepted, so only needs above the free space are
    // refused.
    EXPECT_TRUE (manager->download (202, false));
}

TEST_F (ManagerDownloads, FreeSpaceCountsWhatRunningDownloadsStillNeed)
{
    freeSpace = 10 * gigabyte;
    needs (101, 6 * gigabyte);
    needs (102, 5 * gigabyte);
    needs (202, 4 * gigabyte);

    holdDownloads();
    ASSERT_TRUE (manager->download (101, false));

    // What the download job does when it starts.
    {
        // The queue lock is held while changing queueState, as a running job does.
        const juce::ScopedLock sl (manager->getQueueLock());
        manager->getProduct (101).queueState = product::downloading;
    }

    listener.events.clear();
    EXPECT_FALSE (manager->download (102, false));
    EXPECT_EQ (manager->getQueueIndex (102), -1);
    EXPECT_EQ (listener.events, juce::StringArray ({ "error Insufficent free space on content drive. 10 GB avaliable. 11 GB required." }));

    EXPECT_TRUE (manager->download (202, false));
}

TEST_F (ManagerDownloads, StopAllEmptiesTheQueueAtOnceAlsoOfVerifiesThatNeverRan)
{
    // The general pool is busy, so the verify stays queued and no job of it runs.
    auto& record = manager->getProduct (102);
    record.state = product::installed;

    // The general pool is busy, so the verify job waits behind it.
    manager->getGeneralPool().addJob (new BusyJob(), true);
    manager->verify (102, true, false);
    ASSERT_EQ (manager->getQueueIndex (102), 0);
    ASSERT_EQ (record.queueState, product::queued);
    listener.events.clear();

    manager->stopAll();

    // Nothing is left to run: without waiting for any message, the queue is empty.
    EXPECT_EQ (manager->getGeneralPool().getNumJobs(), 0);
    // stopAll cleared the queue and the product synchronously; the product's installed state is
    // untouched.
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (manager->getQueueIndex (102), -1);
    EXPECT_EQ (record.queueState, product::none);
    EXPECT_EQ (record.state, product::installed);
    EXPECT_TRUE (listener.events.contains ("queueSizeChange 0"));

    // After stopAll the same product can be queued for verify again.
    manager->getGeneralPool().addJob (new BusyJob(), true);
    manager->verify (102, true, false);
    EXPECT_EQ (manager->getQueueIndex (102), 0) << "a new verify of the product is queued";
    EXPECT_EQ (record.queueState, product::queued);
    manager->stopAll();
}

TEST_F (ManagerDownloads, ValidFilesNeedNoSpace)
{
    // Both files are valid, so the 6 GB product needs nothing and 1 GB free is enough.
    freeSpace = 1 * gigabyte;
    needs (101, 6 * gigabyte);
    manager->getProduct (101).fileList.get()->files[0].isValid = true;
    manager->getProduct (101).fileList.get()->files[1].isValid = true;

    EXPECT_TRUE (manager->download (101, false));
}

TEST_F (ManagerDownloads, AFamilyWithoutLibraryFolderCannotDownload)
{
    // No candidate volumes and no stored folder, so family Loose gets no library folder.
    manager->setLibraryCandidatesQuery ([]
                                        { return juce::Array<Drives::Volume>(); });
    load (catalogueDocument ({ "Loose" }, { productObject (300, "Loose", "main", "Loose") }));

    // An empty string stands for a family without a folder.
    EXPECT_EQ (manager->getFamilyFolder ("Loose"), "");
    manager->getProduct (300).state = product::notInstalled;
    listener.events.clear();

    EXPECT_FALSE (manager->download (300, false));
    EXPECT_EQ (listener.events, juce::StringArray ({ "error Library folder can not be found." }));
}

//==============================================================================
TEST (ManagerCompletion, NoticeTextsNameTwoProductsAndCountTheRest)
{
    // The first two names are given, then a count of the rest: one extra reads "1 other", three
    // read "3 others".
    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "Alpha" }, "Alpha has completed downloading." },
        { { "Alpha", "Beta" }, "Alpha and Beta have completed downloading." },
        { { "Alpha", "Beta", "Gamma" }, "Alpha, Beta and 1 other have completed downloading." },
        { { "Alpha", "Beta", "Gamma", "Delta", "Epsilon" }, "Alpha, Beta and 3 others have completed downloading." },
    };

    for (auto& [names, text] : cases)
        EXPECT_EQ (ProductManager::getCompletionNoticeText (names), juce::String (text));

    // An empty list gives empty text.
    EXPECT_EQ (ProductManager::getCompletionNoticeText ({}), "");
}

TEST_F (ManagerDownloads, OneNoticePerBatchAfterTheLastDownloadEnds)
{
    juce::StringArray notices;
    // Title and text are joined so a single string records both.
    manager->onCompletionNotice = [&] (const juce::String& title, const juce::String& text)
    { notices.add (title + ": " + text); };

    holdDownloads();

    for (auto id : { 101, 102, 202 })
        ASSERT_TRUE (manager->download (id, false));

    // Each download job ends on the download pool's thread; the messages of each end
    // are handled before the next one.
    for (auto id : { 101, 102, 202 })
    {
        // Each end runs on a worker, as on the download pool's thread, and its messages are pumped
        // before the next end.
        std::thread worker ([this, id]
                            { manager->downloadFinished (id, false, false); });
        worker.join();
        test::runMessages (20);
    }

    // One notice after the third end, naming the first two by display name and counting 202.
    EXPECT_EQ (notices, juce::StringArray ({ "Download Complete: Glass Horizons, Dust and 1 other have completed downloading." }));
    // The batch number advances from 1 to 2 when the batch ends.
    EXPECT_EQ (manager->getBatchNumber(), 2);
    EXPECT_TRUE (manager->getCompletionNames().isEmpty());
    EXPECT_EQ (manager->getQueueSize(), 0);
    EXPECT_EQ (manager->getProduct (101).queueState, product::none);

    for (auto id : { "101", "102", "202" })
        EXPECT_TRUE (actions.messages.contains (juce::String ("flash:finished:") + id)) << id;

    // Notifications off: no notice, but the batch still ends.
    manager->setNotifications (false);
    // This end is called on the message thread; with notifications off the batch still ends,
    // taking the number to 3.
    ASSERT_TRUE (manager->download (101, false));
    manager->downloadFinished (101, false, false);
    test::runMessages (20);

    EXPECT_EQ (notices.size(), 1);
    EXPECT_EQ (manager->getBatchNumber(), 3);
}

TEST_F (ManagerDownloads, ACancelledDownloadMakesNoNoticeAndEndsNoBatch)
{
    juce::StringArray notices;
    manager->onCompletionNotice = [&] (const juce::String&, const juce::String& text)
    { notices.add (text); };

    ASSERT_TRUE (manager->download (101, false));
    // The second argument marks the download cancelled: no notice, a cancel action message, and
    // the batch number stays 1.
    manager->downloadFinished (101, true, false);
    test::runMessages (20);

    EXPECT_TRUE (notices.isEmpty());
    EXPECT_EQ (manager->getBatchNumber(), 1);
    EXPECT_TRUE (actions.messages.contains ("flash:cancel:101"));
}

TEST_F (ManagerDownloads, CancellingAQueuedDownloadOrAVerifyFreesTheProduct)
{
    holdDownloads();
    ASSERT_TRUE (manager->download (101, false));
    // The queued job is removed from the pool; the product is freed only when the job's end
    // message arrives.
    manager->cancel (101, false);

    // The removed job's end arrives on the message thread and frees the product.
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getQueueIndex (101) == -1; }));
    EXPECT_EQ (manager->getProduct (101).queueState, product::none);

    auto& record = manager->getProduct (102);
    record.state = product::installed;
    // Queued by hand with no job behind it, so cancel frees it at once, with no message to wait
    // for.
    manager->addToQueue (record, ProductManager::verifyItem);
    record.queueState = product::verifying;
    manager->cancel (102, false);

    EXPECT_EQ (manager->getQueueIndex (102), -1);
    EXPECT_EQ (record.queueState, product::none);
    EXPECT_EQ (record.state, product::installed);

    // An unknown id is only logged.
    manager->cancel (4242, false);
    EXPECT_TRUE (logHas ("Invalid product id: 4242"));
}

TEST_F (ManagerDownloads, CancelAllEmptiesTheQueue)
{
    holdDownloads();

    for (auto id : { 101, 102, 202 })
        ASSERT_TRUE (manager->download (id, false));

    // Each removed job posts its end, so the loop waits for the queue and all three products to
    // clear.
    manager->cancelAll (false);

    // The removed jobs' ends arrive on the message thread.
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getQueueSize() == 0
                                                  && manager->getProduct (101).queueState == product::none
                                                  && manager->getProduct (102).queueState == product::none
                                                  && manager->getProduct (202).queueState == product::none; }));
    EXPECT_FALSE (manager->isDownloading());

    for (auto id : { 101, 102, 202 })
        EXPECT_EQ (manager->getProduct (id).queueState, product::none) << id;
}

TEST_F (ManagerDownloads, ProgressIsAnnouncedWhenItMovedEnough)
{
    auto& record = manager->getProduct (101);
    // Total 100000 in two files of 50000; 10 bytes done is 0.0001 of the whole, too little to
    // announce.
    needs (101, 100000);
    record.fileList.get()->files[0].bytesDone = 10; // 0.0001 of the whole
    record.lastProgressReport = 0;

    // The byte counter still grows by the 10 bytes even without an announcement.
    manager->updateProgress (record);
    EXPECT_EQ (listener.count ("progressUpdate"), 0) << "too little to announce";
    EXPECT_EQ (manager->getByteCounter(), 10);

    // 5000 of 100000 gives completion 0.05; the counter adds only the 4990 new bytes, reaching
    // 5000.
    record.fileList.get()->files[0].bytesDone = 5000;
    manager->updateProgress (record);
    EXPECT_EQ (listener.count ("progressUpdate"), 1);
    EXPECT_NEAR (record.completion, 0.05, 1e-9);
    EXPECT_EQ (manager->getByteCounter(), 5000) << "only growth is counted";

    // Announced a moment ago: more growth waits, unless the product is complete.
    record.lastProgressReport = juce::Time::currentTimeMillis() + 60000;
    // lastProgressReport lies in the future, so this growth isn't announced.
    record.fileList.get()->files[0].bytesDone = 20000;
    manager->updateProgress (record);
    EXPECT_EQ (listener.count ("progressUpdate"), 1);

    // Both files complete: announced despite the recent report, and the counter reaches the full
    // 100000.
    record.fileList.get()->files[0].bytesDone = record.fileList.get()->files[0].size;
    record.fileList.get()->files[1].bytesDone = record.fileList.get()->files[1].size;
    manager->updateProgress (record);
    EXPECT_EQ (listener.count ("progressUpdate"), 2);
    EXPECT_DOUBLE_EQ (record.completion, 1.0);
    EXPECT_DOUBLE_EQ (record.fileProgress, 1.0);
    EXPECT_EQ (manager->getByteCounter(), 100000);
}

TEST_F (ManagerDownloads, UninstallChecksAndFilters)
{
    auto& main = manager->getProduct (100);
    auto& expansion = manager->getProduct (101);
    // 101's parent is 100; uninstalling 101 is refused while 100 is installed.
    expansion.parents = { 100 };

    expansion.state = product::installed;
    main.state = product::installed;
    // Installed with an installed parent is refused; with the parent not installed it is allowed;
    // not installed or unknown id is refused.
    EXPECT_FALSE (manager->canUninstall (101)) << "its parent is installed";
    main.state = product::notInstalled;
    EXPECT_TRUE (manager->canUninstall (101));
    expansion.state = product::notInstalled;
    EXPECT_FALSE (manager->canUninstall (101));
    EXPECT_FALSE (manager->canUninstall (4242));

    expansion.state = product::unknown;
    // deleteProduct refuses an unknown state and a product still queued.
    EXPECT_FALSE (manager->deleteProduct (101));
    expansion.state = product::installed;
    expansion.queueState = product::queued;
    EXPECT_FALSE (manager->deleteProduct (101));
    expansion.queueState = product::none;

    manager->getProduct (102).isFree = true;
    // With mode 0 the search text matches 101's name "Glass Horizons" and not 102.
    manager->filterProducts ("**glass", 0);
    EXPECT_TRUE (manager->getProduct (101).filterMatch);
    EXPECT_FALSE (manager->getProduct (102).filterMatch);

    // With mode 5 and empty text only 102, marked free above, matches.
    manager->filterProducts ("", 5);
    EXPECT_TRUE (manager->getProduct (102).filterMatch);
    EXPECT_FALSE (manager->getProduct (101).filterMatch);

    // The search text contains a non-breaking space, and 101 must still match.
    manager->filterProducts ("Glass Horizons", 1);
    EXPECT_TRUE (manager->getProduct (101).filterMatch) << "the non-breaking space reads as a space";
    manager->filterProducts ("", 99);
    EXPECT_FALSE (manager->getProduct (101).filterMatch);

    auto now = juce::Time::getCurrentTime();
    auto daysAgo = [&] (int days)
    { return (now - juce::RelativeTime::days (days)).formatted ("%Y-%m-%d").toStdString(); };
    // A purchase 30 days back is new and 31 days back isn't; an empty date is never new.
    EXPECT_TRUE (ProductManager::isNewPurchase (daysAgo (30), now));
    EXPECT_FALSE (ProductManager::isNewPurchase (daysAgo (31), now));
    EXPECT_FALSE (ProductManager::isNewPurchase ("", now));

    needs (101, 1000);
    manager->getProduct (101).completion = 0.5;
    // 101 contributes 1000 × 0.5 = 500, and the family total is expected to be exactly that.
    EXPECT_EQ (manager->getFamilyBytes ("Tarsel"), 500);
}

//==============================================================================
using ManagerState = test::ManagerTest;

TEST_F (ManagerState, LastKnownStateIsRestoredUnlessItsFoldersVanished)
{
    auto presets = test::makeFolder ("presets");
    juce::var entries;
    // Builds one state-file entry; presetFolder is set only when a path is given.
    auto entry = [] (int id, int status, double completion, juce::String preset)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("status", status);
        object->setProperty ("completion", completion);

        if (preset.isNotEmpty())
            object->setProperty ("presetFolder", preset);

        return juce::var (object);
    };

    entries.append (entry (1, 3, 1.0, presets.getFullPathName()));
    entries.append (entry (2, 4, 0.5, {}));
    // Entry 3 has the same status and completion as entry 1, but its preset folder doesn't exist.
    entries.append (entry (3, 3, 1.0, presets.getChildFile ("gone").getFullPathName()));
    ProductManager::getLastKnownStateFile().replaceWithText (juce::JSON::toString (entries));

    // A new manager reads the state file written just above; the catalogue is loaded after it
    // exists.
    makeManager();
    storeLibraryFolder ("Tarsel", test::makeFolder ("lib"));
    load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "main", "A"), productObject (2, "Tarsel", "exp", "B"), productObject (3, "Tarsel", "exp", "C"), productObject (4, "Tarsel", "exp", "D") }));

    EXPECT_EQ (manager->getProduct (1).state, product::installed);
    EXPECT_EQ (manager->getProduct (2).state, product::incomplete);
    EXPECT_DOUBLE_EQ (manager->getProduct (2).completion, 0.5);
    EXPECT_EQ (manager->getProduct (3).state, product::notInstalled) << "its preset folder is gone";
    EXPECT_DOUBLE_EQ (manager->getProduct (3).completion, 0.0);
    EXPECT_EQ (manager->getProduct (4).state, product::unknown);

    // Written back at the end, with the folder of the first preset that exists.
    test::writeFile (juce::File (manager->getFamilyFolder ("Tarsel")).getChildFile ("Presets/Pads/x.fxp"), "fxp");
    // missing.fxp isn't on disk but x.fxp is, so the saved preset folder comes from x.fxp:
    // Presets/Pads.
    test::appendFile (manager->getProduct (4), { "$tarsel$/Presets/Pads/missing.fxp", 3, 0, 1, 0, false, 0, 0 });
    test::appendFile (manager->getProduct (4), { "$tarsel$/Presets/Pads/x.fxp", 3, 0, 2, 0, false, 0, 0 });
    manager->getProduct (4).state = product::installed;
    auto presetFolder = juce::File (manager->getFamilyFolder ("Tarsel")).getChildFile ("Presets/Pads");
    // Destroying the manager writes the state file back.
    manager.reset();

    nlohmann::json saved;
    ASSERT_TRUE (Orvo::SafeJson::parse (ProductManager::getLastKnownStateFile().loadFileAsString(), saved));
    ASSERT_TRUE (saved.is_array());
    // Four entries, one per product of the catalogue, with product 4 last.
    ASSERT_EQ (saved.size(), 4u);
    EXPECT_EQ (saved[3]["id"], 4);
    EXPECT_EQ (saved[3]["status"], 3);
    EXPECT_EQ (saved[3]["presetFolder"], presetFolder.getFullPathName().toStdString());
    // No sampleFolder key is written for product 4.
    EXPECT_FALSE (saved[3].contains ("sampleFolder"));
}

TEST_F (ManagerDownloads, BatchStatisticsAndInstallerDownloadsFollowTheQueue)
{
    needs (101, 1000);
    auto& record = manager->getProduct (101);
    // Both of 101's files are tagged with the current batch: 500 + 100 received of 1000 total, one
    // file complete. 102's file carries another batch number and is left out.
    record.fileList.get()->files[0].batch = manager->getBatchNumber();
    record.fileList.get()->files[0].bytesDone = record.fileList.get()->files[0].size;
    record.fileList.get()->files[1].batch = manager->getBatchNumber();
    record.fileList.get()->files[1].bytesDone = 100;
    test::appendFile (manager->getProduct (102), { "$tarsel$/old.tsl", 50, 0, 3, 0, false, 0, manager->getBatchNumber() + 5 });

    auto statistics = manager->getBatchStatistics();
    EXPECT_EQ (statistics.totalBytes, 1000);
    EXPECT_EQ (statistics.receivedBytes, 600);
    EXPECT_EQ (statistics.files, 2);
    EXPECT_EQ (statistics.completeFiles, 1);

    EXPECT_FALSE (manager->hasInstallerDownload());
    test::appendFile (record, { "$tarsel$/Setup/Tarsel Installer.EXE", 10, 0, 4, 0, false, 0, 0 });
    record.totalLength += 10;
    // The installer file counts only once its product is queued.
    EXPECT_FALSE (manager->hasInstallerDownload()) << "not queued";

    ASSERT_TRUE (manager->download (101, false));
    EXPECT_TRUE (manager->hasInstallerDownload());
}

TEST_F (ManagerDownloads, StartupWorkNeverCountsBelowZero)
{
    // The load's own first-run work counts too: let it end first.
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getGeneralPool().getNumJobs() == 0 && manager->getPendingStartupWork() == 0; }));

    // Two adds and three finishes leave 0, not -1: the count stops at zero.
    manager->addStartupWork();
    manager->addStartupWork();
    manager->finishStartupWork();
    EXPECT_EQ (manager->getPendingStartupWork(), 1);
    manager->finishStartupWork();
    manager->finishStartupWork();
    EXPECT_EQ (manager->getPendingStartupWork(), 0);
}

TEST_F (ManagerDownloads, DeleteListRemovesFilesOnlyInsideTheirFolders)
{
    auto outside = test::makeFolder ("outside");
    test::writeFile (outside.getChildFile ("victim.txt"), "victim");
    test::writeFile (library.getChildFile ("Old/gone.fxp"), "old");
    library.getChildFile ("Folder.fxp").createDirectory();

    auto document = catalogueDocument ({ "Tarsel" }, {});
    // One path inside the library, one leading out of it with "..", and one naming a folder.
    document["delete-list"] = { "$tarsel$/Old/gone.fxp", "$tarsel$/../outside/victim.txt", "$tarsel$/Folder.fxp" };
    load (document);

    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getGeneralPool().getNumJobs() == 0; }));
    EXPECT_FALSE (library.getChildFile ("Old/gone.fxp").exists());
    // The file reached through ".." outside the library folder is kept, and the folder is not
    // deleted.
    EXPECT_TRUE (outside.getChildFile ("victim.txt").exists());
    EXPECT_TRUE (library.getChildFile ("Folder.fxp").isDirectory()) << "folders are not deleted";
}
