/*
 * Runs the download job against the reference content server and checks the outcome on disk, in
 * the log, in the action messages and in the listener events. The `Download` fixture replaces the
 * base test's manager with one built after a fresh `ServerLogin` has logged in to that server. It
 * then stores a library folder for the family. Each test calls `loadCatalogue` first, then queues
 * products with `startDownload` and blocks in `waitForEnd` until the job and every pool are idle.
 * The tests cover server faults, full and read-only disks, links, cancelling, killed and competing
 * processes, and hostile or oversized file lists and catalogues.
 */
#include "platform/Locations.h"
#include "platform/NamedEvent.h"
#include "platform/PartFile.h"
#include "products/SettingsKeys.h"
#include "products/jobs/FileList.h"
#include "products/jobs/PluginRunningCheck.h"
#include "services/Logging.h"
#include "tests/net/ServerTestSupport.h"
#include "tests/products/ManagerTestSupport.h"
#include "tests/support/ScopedMount.h"

#include <gtest/gtest.h>

using test::logHas;

/*  The download job against the reference content server: whole products,
    server faults, write failures, cancelling, a killed process and hostile
    file lists. Every test runs in its own sandbox root.
*/

namespace
{
using Result = Orvo::DownloadManager::DownloadResult;

// Product ids as the content server lists them. The counts in these notes give the numbers the
// tests check, such as seven missing files.
constexpr int starterPack = 1104; // 3 samples and 4 presets, an expansion
constexpr int deepSpacePads = 1107; // two 1.5 MB samples among others, an expansion
constexpr int tarsel = 1001; // the main product, with an installer

// Fault rules are matched by substring against this request path of one sample of `starterPack`.
const std::string starterSample = "/files/1104/tarsel/Starter Pack/Samples/Starter 01.tsl";

class Download : public test::ManagerTest
{
protected:
    // The base `SetUp` builds a manager with its own session. Here that manager is torn down and
    // rebuilt once a session for the content server exists.
    void SetUp() override
    {
        auto& server = test::useContentServer();
        test::ManagerTest::SetUp();

        // The fixture's listeners are removed before the manager is destroyed, so the old instance
        // holds no pointers to them.
        manager->removeListener (&listener);
        manager->removeActionListener (&actions);
        manager.reset();
        // The session keeps its files in the sandbox's application data folder, with a trailing
        // separator, and talks to the server's base URL.
        session = std::make_unique<Orvo::ServerLogin> (Locations::getApplicationDataFolder().getFullPathName() + "/", "pelio", server.baseUrl);
        makeManager();

        std::optional<Result> answer;
        // Login is asynchronous: the callback fills `answer` on the message thread, and
        // `runMessagesUntil` pumps messages until it arrives.
        session->loginWithCredentials (server.user, server.password, {}, [&] (Result r)
                                       { answer.emplace (std::move (r)); });
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return answer.has_value(); }));
        ASSERT_TRUE (answer->ok) << answer->error;

        library = test::makeFolder ("Tarsel library");
        storeLibraryFolder ("Tarsel", library);
    }

    /** The catalogue, with the library folder of the test. */
    void loadCatalogue()
    {
        // A free-space answer of 2^50 bytes means no download is refused up front for space. The
        // disk tests then fail on real writes only.
        manager->setFreeSpaceQuery ([] (const juce::File&)
                                    { return (juce::int64) 1 << 50; });
        // Any new action message means the refresh has reported. The extra 20 rounds let the
        // follow-up messages it posts run before the checks.
        auto before = actions.messages.size();
        manager->refreshProducts();
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return actions.messages.size() > before; }));
        test::runMessages (20);
        ASSERT_TRUE (manager->hasProduct (starterPack));
        ASSERT_EQ (manager->getFamilyFolder ("Tarsel"), library.getFullPathName());
    }

    /** Queues a product that is not installed. */
    void startDownload (int id)
    {
        // The state is forced to notInstalled so the job treats every file as missing. `download`
        // returns true when the product is queued.
        manager->getProduct (id).state = product::notInstalled;
        ASSERT_TRUE (manager->download (id, false));
    }

    /** Waits until the product's download has ended and the manager is idle again. */
    void waitForEnd (int id)
    {
        // A run has ended once it posts finished or cancel. Failed runs post failed and then
        // cancel, so both outcomes are caught.
        auto ended = [this, id]
        {
            return actions.messages.contains ("flash:finished:" + juce::String (id))
                   || actions.messages.contains ("flash:cancel:" + juce::String (id));
        };

        ASSERT_TRUE (test::runMessagesUntil (ended, 120000)) << actions.messages.joinIntoString (", ");
        // After the end message, jobs may still be running in the pools or waiting in the queue.
        // The checks only start once all three are empty, then 50 more rounds drain the messages
        // left.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getDownloadPool().getNumJobs() == 0
                                                      && manager->getGeneralPool().getNumJobs() == 0
                                                      && manager->getQueueSize() == 0; },
                                             60000));
        test::runMessages (50);
    }

    /** The action messages about one product, in order. */
    juce::StringArray messagesAbout (int id) const
    {
        juce::StringArray result;

        // Messages are kept when they end in ":<id>". Permission errors are also kept, since they
        // carry a folder and text instead of an id.
        for (auto& message : actions.messages)
            if (message.endsWith (":" + juce::String (id)) || message.startsWith ("permission_error:"))
                result.add (message);

        return result;
    }

    /** The server's file list of a product, as the job reads it. */
    static product::FileList serverFileList (int id)
    {
        product::FileList list;
        juce::StringArray refused;
        // The list is fetched straight from the server, not from the manager. Names that `read`
        // refuses are collected and ignored here.
        EXPECT_TRUE (product::FileList::read (test::ContentServer::get().fetchFileList (id), list, refused));
        return list;
    }

    juce::File pathOf (const product::Filesystem::File& file) const
    {
        // Paths go through the manager, so they match where the job writes; "Test" only labels any
        // log line.
        return manager->resolveServerPath (juce::String::fromUTF8 (file.name.c_str()), "Test");
    }

    static bool isInstaller (const product::Filesystem::File& file)
    {
        return juce::String (file.name).endsWithIgnoreCase (".exe");
    }

    /** Whether the file on disk has exactly the listed bytes. */
    bool hasListedBytes (const product::Filesystem::File& file) const
    {
        juce::MemoryBlock bytes;
        auto path = pathOf (file);
        // A missing file fails `loadFileAsData`, so it counts as not having the bytes. Size and
        // CRC-32C must both match.
        return path.loadFileAsData (bytes) && (juce::int64) bytes.getSize() == file.size
               && product::Filesystem::crc32c (bytes.getData(), bytes.getSize()) == file.crc32c;
    }

    /** Every listed data file is there with its bytes and its modification time. */
    void expectComplete (int id) const
    {
        for (auto& file : serverFileList (id).files)
        {
            if (isInstaller (file))
                continue;

            SCOPED_TRACE (file.name);
            EXPECT_TRUE (hasListedBytes (file));

            // A modification time of 0 means the list gives none, so there is no time to compare.
            if (file.modificationTime != 0)
            {
                EXPECT_EQ (pathOf (file).getLastModificationTime().toMilliseconds(), file.modificationTime);
            }
        }
    }

    /** No file carries a listed name with other bytes than the listed ones. */
    void expectNoWrongBytes (int id) const
    {
        for (auto& file : serverFileList (id).files)
        {
            // Only files that exist are checked: an absent file is allowed here, a file with other
            // bytes is not.
            if (! isInstaller (file) && pathOf (file).exists())
            {
                EXPECT_TRUE (hasListedBytes (file)) << file.name;
            }
        }
    }

    /** Part files anywhere in the sandbox. */
    static juce::StringArray partFiles()
    {
        juce::StringArray found;
        // The search covers everything under the sandbox root named by `PELIO_ROOT`, recursively,
        // so part files left anywhere are found.
        auto root = juce::File (juce::SystemStats::getEnvironmentVariable ("PELIO_ROOT", {}));

        for (auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
            if (PartFile::isPartFileName (entry.getFile().getFileName()))
                found.add (entry.getFile().getFullPathName());

        return found;
    }

    static int countLog (const juce::String& text)
    {
        int n = 0;

        for (auto& message : test::logMessages())
            if (message.contains (text))
                ++n;

        return n;
    }

    /** Empties the library and the cache, so that a product is fetched from nothing again. */
    void startAfresh (int id)
    {
        // Only the contents are deleted: the library folder itself stays, so the stored library
        // setting still points at it.
        for (auto& child : library.findChildFiles (juce::File::findFilesAndDirectories, false))
            child.deleteRecursively();

        // Removing the cached list makes the job ask the server for it again. Clearing the
        // messages, events and request log makes each case's counts start at zero. The log is not
        // cleared, so tests subtract an earlier count.
        ProductManager::getFileListCacheFile (id).deleteFile();
        actions.messages.clear();
        listener.events.clear();
        test::ContentServer::get().clearRequestLog();
    }

    /** Starts a download of a product in a process of its own, on a sandbox of its
        own with the same library folder.
    */
    std::unique_ptr<juce::ChildProcess> startChild (int id)
    {
        auto& server = test::ContentServer::get();
        auto ownRoot = juce::SystemStats::getEnvironmentVariable ("PELIO_ROOT", {});
        // `++children` gives each child a root of its own. `PELIO_ROOT` points at it while the
        // library folder is stored there and while the child starts, so the child inherits it. It
        // is restored before returning, even when `start` fails.
        auto childRoot = test::makeFolder ("child root " + juce::String (++children));
        setenv ("PELIO_ROOT", childRoot.getFullPathName().toRawUTF8(), 1);
        storeLibraryFolder ("Tarsel", library);

        auto child = std::make_unique<juce::ChildProcess>();
        juce::StringArray command;
        // The child is the executable named by `PELIO_TEST_DOWNLOAD_CHILD`. It gets the server
        // credentials and the product id, and its standard output is captured.
        command.add (PELIO_TEST_DOWNLOAD_CHILD);
        command.add (server.user);
        command.add (server.password);
        command.add (juce::String (id));
        auto started = child->start (command, juce::ChildProcess::wantStdOut);
        setenv ("PELIO_ROOT", ownRoot.toRawUTF8(), 1);

        if (! started)
            return {};

        return child;
    }

    // A part file with a size above zero shows that a transfer has really begun writing, not only
    // created its file.
    static bool partFileWithBytes()
    {
        for (auto& name : partFiles())
            if (juce::File (name).getSize() > 0)
                return true;

        return false;
    }

    juce::File library;
    int children = 0;
};
} // namespace

//==============================================================================
TEST_F (Download, AProductArrivesWholeWithItsDatesInOrderAndAnnounced)
{
    loadCatalogue();

    // The product's new-content event is opened before the download. Its pulse count is recorded
    // so a pulse sent at the end can be told apart.
    NamedEvent newContent (product::PluginRunningCheck::getNewContentName ("Tarsel"));
    ASSERT_TRUE (newContent.isValid());
    auto pulsesBefore = newContent.getPulseCount();

    startDownload (starterPack);
    waitForEnd (starterPack);
    // The requests are collected right after the run, before any later check adds to the log.
    auto lists = test::requestsTo ("/products/urls/3.0.19/windows/1104/");
    auto files = test::requestsTo ("/files/1104/");

    expectComplete (starterPack);
    EXPECT_EQ (manager->getProduct (starterPack).state, product::installed);
    EXPECT_DOUBLE_EQ (manager->getProduct (starterPack).completion, 1.0);
    // A clean run posts exactly queued, download, finished, in that order, and no error events.
    EXPECT_EQ (messagesAbout (starterPack), juce::StringArray ({ "flash:queued:1104", "flash:download:1104", "flash:finished:1104" }));
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
    EXPECT_TRUE (listener.allOnMessageThread);
    EXPECT_GT (listener.count ("progressUpdate 1104"), 0);
    EXPECT_EQ (listener.count ("error "), 0);

    // The cache keeps the list without its addresses.
    auto cached = ProductManager::getFileListCacheFile (starterPack).loadFileAsString();
    EXPECT_TRUE (cached.contains ("\"files\""));
    EXPECT_FALSE (cached.contains ("\"urls\""));

    // Every file went over HTTP/2 as "pelio/3.0.19"; the list was asked for with the session.
    ASSERT_EQ (lists.size(), 1u);
    EXPECT_TRUE (lists[0].hadCookie);
    // One file request per listed file: nothing is fetched twice.
    EXPECT_EQ (files.size(), serverFileList (starterPack).files.size());

    for (auto& request : files)
    {
        EXPECT_EQ (request.httpVersion, "HTTP/2.0");
        EXPECT_EQ (request.userAgent, "pelio/3.0.19");
    }

    EXPECT_TRUE (logHas ("Tarsel Starter Pack: Download completed successfully"));
    // A single pass of the job, logged once as "Download Attempt".
    EXPECT_EQ (countLog ("Download Attempt"), 1);
    // The new-content event must be pulsed once the download has finished.
    EXPECT_TRUE (test::runMessagesUntil ([&]
                                         { return newContent.getPulseCount() > pulsesBefore; }));
}

TEST_F (Download, AFileThatKeepsFailingItsChecksumLeavesTheGoodCopyAlone)
{
    loadCatalogue();
    startDownload (starterPack);
    waitForEnd (starterPack);
    expectComplete (starterPack);

    // The good copy is an hour off, so the check wants it again.
    auto list = serverFileList (starterPack);
    auto target = std::find_if (list.files.begin(), list.files.end(), [] (auto& f)
                                { return juce::String (f.name).endsWith ("Starter 01.tsl"); });
    ASSERT_NE (target, list.files.end());
    auto path = pathOf (*target);
    juce::MemoryBlock goodBytes;
    ASSERT_TRUE (path.loadFileAsData (goodBytes));
    // 3600 × 1000 ms is one hour earlier than the listed time, so the check counts the file as out
    // of date and downloads it again.
    auto oldTime = juce::Time (target->modificationTime - 3600 * 1000);
    ASSERT_TRUE (path.setLastModificationTime (oldTime));

    actions.messages.clear();
    listener.events.clear();
    test::ContentServer::get().clearRequestLog();
    auto attemptsBefore = countLog ("Download Attempt");

    // Every answer for that sample has byte 100 corrupted; no count is set, so the fault never
    // wears off.
    test::FaultRule corrupt;
    corrupt.pathContains = starterSample;
    corrupt.corruptByteAt = 100;
    test::Faults faults (corrupt);

    // Incomplete, not notInstalled, so the job compares against what is already on disk.
    manager->getProduct (starterPack).state = product::incomplete;
    ASSERT_TRUE (manager->download (starterPack, false));
    waitForEnd (starterPack);

    // Five passes, each asking for the sample once, five requests in all, before the product is
    // reported failed.
    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_TRUE (logHas ("Tarsel Starter Pack: Download Attempt " + juce::String (attempt)));

    EXPECT_EQ (countLog ("Download Attempt") - attemptsBefore, 5);
    EXPECT_EQ (test::requestsTo (starterSample).size(), 5u);
    EXPECT_TRUE (logHas ("wrong crc: "));
    EXPECT_EQ (listener.count ("error Failed to download \"Tarsel Starter Pack\"."), 1);
    EXPECT_EQ (messagesAbout (starterPack),
               juce::StringArray ({ "flash:queued:1104", "flash:download:1104", "flash:failed:1104", "flash:cancel:1104" }));

    // Still the good copy, with its old time.
    juce::MemoryBlock nowBytes;
    ASSERT_TRUE (path.loadFileAsData (nowBytes));
    EXPECT_TRUE (nowBytes == goodBytes);
    EXPECT_EQ (path.getLastModificationTime().toMilliseconds(), oldTime.toMilliseconds());
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
    EXPECT_EQ (manager->getProduct (starterPack).state, product::incomplete);
}

TEST_F (Download, ServerFaultsAreRetriedOrGivenUpByTheirKind)
{
    loadCatalogue();

    // Closes the connection after the given number of bytes of the sample, once only.
    auto resetAfter = [] (juce::int64 bytes)
    {
        test::FaultRule rule;
        rule.pathContains = starterSample;
        rule.closeAfterBytes = bytes;
        rule.count = 1;
        return rule;
    };

    // Answers the sample's path with this status for the given number of requests, then normally.
    auto answeringTimes = [] (int status, int count)
    {
        auto rule = test::answering (starterSample, status);
        rule.count = count;
        return rule;
    };

    struct Case
    {
        const char* what;
        test::FaultRule rule;
        size_t requests;
        bool completes;
    };

    // 403 and 498 end the run after one request. 404, 499 and 503 are asked for again within the
    // same pass; a 404 answered twice makes three requests. A connection broken after 3000 bytes
    // is fetched again: two requests.
    const Case cases[] = {
        { "a refusal gives up at once, without another pass", test::answering (starterSample, 403), 1, false },
        { "a missing file is asked for again", answeringTimes (404, 2), 3, true },
        { "a server fault is asked for again", answeringTimes (503, 1), 2, true },
        { "a fault of 499 is asked for again", answeringTimes (499, 1), 2, true },
        { "a refusal below 499 gives up at once", test::answering (starterSample, 498), 1, false },
        { "a connection broken mid-file is recovered", resetAfter (3000), 2, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startAfresh (starterPack);
        auto attemptsBefore = countLog ("Download Attempt");

        {
            // Faults holds the rule only for this scope, so it no longer applies when the checks
            // run.
            test::Faults faults (c.rule);
            startDownload (starterPack);
            waitForEnd (starterPack);
        }

        EXPECT_EQ (test::requestsTo (starterSample).size(), c.requests);
        // Retries happen inside one pass, so every case logs exactly one new "Download Attempt".
        EXPECT_EQ (countLog ("Download Attempt") - attemptsBefore, 1) << "no further pass";
        EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
        expectNoWrongBytes (starterPack);

        if (c.completes)
        {
            expectComplete (starterPack);
            EXPECT_EQ (manager->getProduct (starterPack).state, product::installed);
            EXPECT_EQ (messagesAbout (starterPack), juce::StringArray ({ "flash:queued:1104", "flash:download:1104", "flash:finished:1104" }));
        }
        else
        {
            EXPECT_EQ (manager->getProduct (starterPack).state, product::incomplete);
            EXPECT_EQ (listener.count ("error Failed to download \"Tarsel Starter Pack\"."), 1);
            EXPECT_EQ (messagesAbout (starterPack),
                       juce::StringArray ({ "flash:queued:1104", "flash:download:1104", "flash:failed:1104", "flash:cancel:1104" }));
        }
    }
}

TEST_F (Download, AFullDiskCancelsEveryQueuedProductAndLeavesNoPartFiles)
{
    // A 256 KB tmpfs is mounted over the library folder. The two 1.5 MB samples of `deepSpacePads`
    // cannot fit, so writing fails on a full disk.
    auto disk = test::ScopedMount::tmpfs (library, "size=256k");
    ASSERT_TRUE (disk != nullptr && disk->isMounted());
    loadCatalogue();

    // Both products are queued. The second must be cancelled without starting once the first hits
    // the full disk.
    startDownload (deepSpacePads);
    startDownload (starterPack);
    waitForEnd (deepSpacePads);
    waitForEnd (starterPack);

    // The user is told that the disk is full, not to check the folder's rights.
    auto folder = library.getFullPathName();
    // The first product goes from download straight to cancel, with one error event that names the
    // product folder and says the disk is full.
    EXPECT_EQ (messagesAbout (deepSpacePads), juce::StringArray ({ "flash:queued:1107", "flash:download:1107", "flash:cancel:1107" }));
    auto errors = listener.events.joinIntoString ("|");
    EXPECT_TRUE (errors.contains ("error Failed to download \"Deep Space Pads\".\n\nThe disk that holds \"" + folder + "/Deep Space Pads"))
        << errors;
    EXPECT_TRUE (errors.contains ("\" is full.\n\nFree some space on it and try again.")) << errors;
    // One error event for both products: the cancelled one adds no error of its own.
    EXPECT_EQ (listener.count ("error "), 1);
    EXPECT_TRUE (actions.messages.contains ("flash:cancel:1104"));
    EXPECT_FALSE (actions.messages.contains ("flash:download:1104")) << "never started";
    EXPECT_FALSE (actions.messages.contains ("flash:finished:1104"));
    EXPECT_TRUE (logHas ("Write failed: " + folder + "/Deep Space Pads/"));
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
    expectNoWrongBytes (deepSpacePads);
    EXPECT_EQ (countLog ("Download Attempt"), 1);
}

TEST_F (Download, AFolderThatCannotBeWrittenKeepsTheWriteAccessMessage)
{
    // A read-only mount: creating files fails for lack of rights, not of space.
    auto disk = test::ScopedMount::tmpfs (library, "ro,size=1m");
    ASSERT_TRUE (disk != nullptr && disk->isMounted());
    loadCatalogue();

    startDownload (starterPack);
    waitForEnd (starterPack);

    auto folder = library.getFullPathName();
    // The permission message names the library folder twice and carries the full text shown to the
    // user. None of the events may speak of a full disk.
    EXPECT_TRUE (actions.messages.contains ("permission_error:" + folder + ":Failed to download *Tarsel Starter Pack*.\n\nOrvo Pelio can not create files in *"
                                            + folder + "*.\n\nEnsure you have write access to this folder and try again."))
        << actions.messages.joinIntoString (", ");
    EXPECT_FALSE (listener.events.joinIntoString ("|").contains ("is full"));
}

TEST_F (Download, ALinkedFolderInTheLibraryIsNeverWrittenThrough)
{
    auto outside = test::makeFolder ("outside");
    // The product's folder inside the library is a symbolic link to a folder outside it.
    ASSERT_TRUE (outside.createSymbolicLink (library.getChildFile ("Starter Pack"), true));
    loadCatalogue();

    startDownload (starterPack);
    waitForEnd (starterPack);

    // The outside folder stays empty and the link stays in place: the job neither writes through
    // the link nor replaces it, and the product does not finish.
    EXPECT_TRUE (outside.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    EXPECT_TRUE (library.getChildFile ("Starter Pack").isSymbolicLink());
    EXPECT_FALSE (actions.messages.contains ("flash:finished:1104"));
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
}

TEST_F (Download, CancellingMidTransferStopsWithoutAnotherPass)
{
    loadCatalogue();
    // The sample files of `deepSpacePads` are throttled, so the transfer is still running when the
    // cancel arrives.
    test::Faults slow (test::throttled ("/files/1107/", 100000));

    startDownload (deepSpacePads);
    // A part file on disk shows a transfer is under way. Cancelling before that would not test a
    // cancel mid-transfer.
    ASSERT_TRUE (test::runMessagesUntil ([]
                                         { return ! partFiles().isEmpty(); },
                                         60000));
    manager->cancel (deepSpacePads, false);
    waitForEnd (deepSpacePads);

    // A cancel posts no failed message and no error event. It also starts no second pass.
    EXPECT_EQ (messagesAbout (deepSpacePads), juce::StringArray ({ "flash:queued:1107", "flash:download:1107", "flash:cancel:1107" }));
    EXPECT_EQ (countLog ("Download Attempt"), 1);
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
    expectNoWrongBytes (deepSpacePads);
    EXPECT_EQ (listener.count ("error "), 0);
}

TEST_F (Download, AFailedFileListEndsInAFullCheck)
{
    loadCatalogue();

    // What the product's document told about it before.
    auto& record = manager->getProduct (starterPack);
    ASSERT_TRUE (manager->updateFileList (record, test::ContentServer::get().fetchFileList (starterPack)));
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return ! record.fileListPending; }));
    test::ContentServer::get().clearRequestLog();

    // The list request answers 500 every time.
    test::Faults broken (test::answering ("/products/urls/", 500));

    startDownload (starterPack);
    waitForEnd (starterPack);

    EXPECT_EQ (messagesAbout (starterPack), juce::StringArray ({ "flash:queued:1104", "flash:download:1104", "flash:failed:1104", "flash:cancel:1104" }));
    // The list is asked for once and no file is requested. The old cached list is removed.
    EXPECT_EQ (test::requestsTo ("/products/urls/").size(), 1u);
    EXPECT_TRUE (test::requestsTo ("/files/1104/").empty());
    EXPECT_FALSE (ProductManager::getFileListCacheFile (starterPack).exists());

    // A check ran after the download had left the queue.
    EXPECT_TRUE (logHas ("Tarsel Starter Pack: Files missing: 7"));
    EXPECT_EQ (manager->getProduct (starterPack).state, product::notInstalled);
    EXPECT_EQ (manager->getProduct (starterPack).queueState, product::none);
}

TEST_F (Download, AKilledDownloadLeavesNoWrongBytesAndTheNextRunCompletes)
{
    loadCatalogue();
    auto& server = test::ContentServer::get();

    {
        // The child's transfer is throttled hard, so it can be killed in the middle of a file.
        test::Faults slow (test::throttled ("/files/1107/", 200000));

        // The child has a sandbox of its own, with the same library folder.
        auto ownRoot = juce::SystemStats::getEnvironmentVariable ("PELIO_ROOT", {});
        // The same set-up as `startChild`, inline. The child gets its own root but the same
        // library, and `PELIO_ROOT` is restored once the child has started.
        auto childRoot = test::makeFolder ("child root");
        setenv ("PELIO_ROOT", childRoot.getFullPathName().toRawUTF8(), 1);
        storeLibraryFolder ("Tarsel", library);

        juce::ChildProcess child;
        juce::StringArray command;
        command.add (PELIO_TEST_DOWNLOAD_CHILD);
        command.add (server.user);
        command.add (server.password);
        command.add (juce::String (deepSpacePads));
        auto started = child.start (command, juce::ChildProcess::wantStdOut);
        setenv ("PELIO_ROOT", ownRoot.toRawUTF8(), 1);
        ASSERT_TRUE (started);

        // A local version of the fixture's static `partFileWithBytes`, with the same check.
        auto partFileWithBytes = []
        {
            for (auto& name : partFiles())
                if (juce::File (name).getSize() > 0)
                    return true;

            return false;
        };

        ASSERT_TRUE (test::runMessagesUntil (partFileWithBytes, 60000));
        ASSERT_TRUE (child.kill());
        child.waitForProcessToFinish (10000);

        // The kill leaves a part file behind, yet no listed name holds wrong bytes: partial data
        // only ever sits in part files.
        EXPECT_FALSE (partFiles().isEmpty()) << "killed in the middle of a transfer";
        expectNoWrongBytes (deepSpacePads);
    }

    // The next check of the product removes what the killed run left half-written.
    auto& record = manager->getProduct (deepSpacePads);
    // The file list is loaded into the record, then a check of the incomplete product must remove
    // the part files the killed run left.
    ASSERT_TRUE (manager->updateFileList (record, server.fetchFileList (deepSpacePads)));
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return ! record.fileListPending; }));
    record.state = product::incomplete;
    manager->verify (deepSpacePads, false, false);
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return manager->getGeneralPool().getNumJobs() == 0; }));
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
    expectNoWrongBytes (deepSpacePads);

    // A new download from this process must then complete the product.
    startDownload (deepSpacePads);
    waitForEnd (deepSpacePads);

    expectComplete (deepSpacePads);
    EXPECT_EQ (manager->getProduct (deepSpacePads).state, product::installed);
    EXPECT_TRUE (actions.messages.contains ("flash:finished:1107"));
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
}

TEST_F (Download, APartFileInUseByAnotherProcessIsLeftToIt)
{
    loadCatalogue();
    auto& server = test::ContentServer::get();
    test::Faults slow (test::throttled ("/files/1107/", 200000));

    // The child downloads into the shared library while this process checks the same product.
    auto child = startChild (deepSpacePads);
    ASSERT_TRUE (child != nullptr);
    ASSERT_TRUE (test::runMessagesUntil (partFileWithBytes, 60000));

    // This process checks the same product while the other one downloads it.
    auto& record = manager->getProduct (deepSpacePads);
    ASSERT_TRUE (manager->updateFileList (record, server.fetchFileList (deepSpacePads)));
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return ! record.fileListPending; }));
    // The check runs while the child is still writing its part files, which the check must leave
    // alone.
    manager->verifyProductFiles (record, false, true, {});

    // Had the check removed the other process's part file, its download would fail.
    auto output = child->readAllProcessOutput();
    // The child must report "finished" and exit with 0. Reading all output also waits for it to
    // end, so the checks after see the final files.
    EXPECT_TRUE (output.contains ("finished")) << output;
    EXPECT_EQ (child->getExitCode(), 0u);
    expectComplete (deepSpacePads);
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
}

TEST_F (Download, TwoProcessesDownloadingOneProductBothComplete)
{
    loadCatalogue();
    // Both children download the same product at the same time into one library, throttled so
    // their transfers overlap.
    test::Faults slow (test::throttled ("/files/1107/", 400000));

    auto first = startChild (deepSpacePads);
    auto second = startChild (deepSpacePads);
    ASSERT_TRUE (first != nullptr && second != nullptr);

    auto firstOutput = first->readAllProcessOutput();
    auto secondOutput = second->readAllProcessOutput();
    EXPECT_TRUE (firstOutput.contains ("finished")) << firstOutput;
    EXPECT_TRUE (secondOutput.contains ("finished")) << secondOutput;
    EXPECT_EQ (first->getExitCode(), 0u);
    EXPECT_EQ (second->getExitCode(), 0u);
    expectComplete (deepSpacePads);
    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
}

TEST_F (Download, HostileNamesInAFileListWriteNothingOutsideTheLibrary)
{
    loadCatalogue();
    auto root = juce::File (juce::SystemStats::getEnvironmentVariable ("PELIO_ROOT", {}));

    struct Case
    {
        std::string name;
        bool completes;
    };

    // A traversal name is left out of the list and the product still completes. A name in the
    // job's own part-file form is also refused. An unknown token is kept as a failed file, so the
    // product fails.
    const Case cases[] = {
        { "$tarsel$/../../escaped.bin", true }, // left out of the list
        { "$tarsel$/Starter Pack/Samples/.Starter 01.tsl.pelio-part", true }, // a name the job uses itself
        { "$nowhere$/escaped.bin", false }, // kept, but never written: a failed file
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAfresh (starterPack);

        // The rule adds one extra entry with the hostile name to the file list the server answers.
        test::FaultRule hostile;
        hostile.pathContains = "/products/urls/";
        hostile.extraFileName = c.name;

        {
            test::Faults faults (hostile);
            startDownload (starterPack);
            waitForEnd (starterPack);
        }

        // Every hostile name is logged as refused, and no escaped.bin exists anywhere under the
        // sandbox root.
        EXPECT_TRUE (logHas ("refused \"" + juce::String (c.name) + "\""));
        EXPECT_TRUE (root.findChildFiles (juce::File::findFiles, true, "escaped.bin").isEmpty());
        EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
        expectNoWrongBytes (starterPack);
        EXPECT_EQ (actions.messages.contains ("flash:finished:1104"), c.completes);
        EXPECT_EQ (actions.messages.contains ("flash:failed:1104"), ! c.completes);
    }
}

TEST_F (Download, NoNameReachesTheFamiliesSettingsOrTheApplicationsOwnFiles)
{
    loadCatalogue();

    // The family's first run marks it as checked in its settings file when it ends.
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getPendingStartupWork() == 0 && manager->getGeneralPool().getNumJobs() == 0; }));

    auto familySettings = SettingsKeys::getFamilySettingsFile ("Tarsel");
    auto applicationSettings = Locations::getApplicationDataFolder().getChildFile ("settings.json");
    auto lastKnownState = ProductManager::getLastKnownStateFile();
    // The application settings and last-known-state files are written with known contents, so any
    // change can be seen.
    test::writeFile (applicationSettings, "{ \"/autoupdate\": false }");
    test::writeFile (lastKnownState, "[]");

    auto contentsOf = [] (const juce::File& file)
    { return file.existsAsFile() ? file.loadFileAsString() : juce::String ("(none)"); };

    const juce::File ownFiles[] = { familySettings, applicationSettings, lastKnownState };
    juce::StringArray before;

    for (auto& file : ownFiles)
        before.add (contentsOf (file));

    // The family settings hold the library folder's name, so they are the file a hostile write
    // would change.
    ASSERT_TRUE (before[0].contains (library.getFileName())) << before[0];

    struct Case
    {
        std::string name;
        bool refused, completes;
    };

    // Through `$app$` the name lands in the common application data and the product completes.
    // Names through the planted links are refused, which fails the product. The bare token is
    // refused but left out, so the product still completes.
    const Case cases[] = {
        { "$app$/tarsel/settings.json", false, true }, // the common application data, not the shared documents
        { "$tarsel$/Shared/tarsel/settings.json", true, false }, // through links that another process planted
        { "$tarsel$/Own/settings.json", true, false },
        { "$tarsel$/Own/lastKnownState.json", true, false },
        { "$tarsel$/Own", true, false },
        { "$tarsel$", true, true }, // the library folder itself: left out of the list
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAfresh (starterPack);
        // The links are made again in each case, because `startAfresh` deletes the library's
        // children.
        ASSERT_TRUE (Locations::getSharedDocumentsFolder().createSymbolicLink (library.getChildFile ("Shared"), true));
        ASSERT_TRUE (Locations::getApplicationDataFolder().createSymbolicLink (library.getChildFile ("Own"), true));

        test::FaultRule hostile;
        hostile.pathContains = "/products/urls/";
        hostile.extraFileName = c.name;

        {
            test::Faults faults (hostile);
            startDownload (starterPack);
            waitForEnd (starterPack);
        }

        // None of the three protected files may change in any case.
        for (int i = 0; i < (int) std::size (ownFiles); ++i)
            EXPECT_EQ (contentsOf (ownFiles[i]), before[i]) << ownFiles[i].getFullPathName();

        // The library must still be a real folder and still be the stored and resolved folder for
        // the family.
        EXPECT_TRUE (library.isDirectory() && ! library.isSymbolicLink());
        EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), library.getFullPathName());
        EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), library.getFullPathName());
        EXPECT_EQ (logHas ("refused \"" + juce::String (c.name) + "\""), c.refused);
        EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
        expectNoWrongBytes (starterPack);
        EXPECT_EQ (actions.messages.contains ("flash:finished:1104"), c.completes);
        EXPECT_EQ (actions.messages.contains ("flash:failed:1104"), ! c.completes);
    }

    // What went through "$app$" landed in its own folder.
    EXPECT_TRUE (Locations::getCommonApplicationDataFolder().getChildFile ("Orvo/tarsel/settings.json").existsAsFile());
}

TEST_F (Download, AnInstallerWithWrongBytesIsAFailedFileThatIsNeverRun)
{
    loadCatalogue();

    auto list = serverFileList (tarsel);
    auto listed = std::find_if (list.files.begin(), list.files.end(), [] (auto& f)
                                { return isInstaller (f); });
    ASSERT_NE (listed, list.files.end());
    auto target = pathOf (*listed);
    ASSERT_NE (target, juce::File());
    // The installer's request path on the server, matched by the corrupting rule.
    const std::string installerPath = "/files/1001/tmp/Tarsel Installer.exe";

    struct Case
    {
        const char* what;
        int corruptAnswers;
        size_t requests;
        bool completes;
    };

    // In this order: the second case installs the plug-in.
    const Case cases[] = {
        { "always a bad copy: a failed download after the last pass", -1, 5, false },
        { "a bad copy once is fetched again in the next pass and installed", 1, 2, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startAfresh (tarsel);
        // Deleting the installer makes each case fetch it again.
        target.deleteFile();
        auto attemptsBefore = countLog ("Download Attempt");
        auto successesBefore = countLog ("Tarsel: Download completed successfully");

        test::FaultRule corrupt;
        corrupt.pathContains = installerPath;
        corrupt.corruptByteAt = 10;
        // A count of -1 corrupts every answer; 1 corrupts only the first.
        corrupt.count = c.corruptAnswers;

        {
            test::Faults faults (corrupt);
            startDownload (tarsel);
            waitForEnd (tarsel);
            // Installing runs in its own pool, so the test also waits for that pool to be empty
            // before checking.
            ASSERT_TRUE (test::runMessagesUntil ([this]
                                                 { return manager->getInstallerPool().getNumJobs() == 0; },
                                                 60000));
            test::runMessages (50);
        }

        EXPECT_TRUE (logHas ("wrong crc: "));
        EXPECT_EQ (test::requestsTo (installerPath).size(), c.requests);
        // Each pass asks for the installer once: five passes when it never arrives whole, two when
        // the first copy is bad.
        EXPECT_EQ (countLog ("Download Attempt") - attemptsBefore, (int) c.requests);
        EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
        // `expectComplete` skips the installer, so the data files must be complete in both cases.
        expectComplete (tarsel);

        auto installStarted = actions.messages.contains ("install:start:Tarsel 2.4.1");

        if (c.completes)
        {
            EXPECT_TRUE (installStarted);
            EXPECT_TRUE (target.existsAsFile());
            EXPECT_EQ (countLog ("Tarsel: Download completed successfully") - successesBefore, 1);
            EXPECT_EQ (messagesAbout (tarsel), juce::StringArray ({ "flash:queued:1001", "flash:download:1001", "flash:finished:1001" }));
            EXPECT_EQ (listener.count ("error "), 0);
        }
        else
        {
            // A failed installer is never run, is removed from disk, and leaves no completion
            // notice.
            EXPECT_FALSE (installStarted) << "a bad installer is never run";
            EXPECT_FALSE (target.exists());
            EXPECT_EQ (countLog ("Tarsel: Download completed successfully"), successesBefore);
            EXPECT_EQ (listener.count ("error Failed to download \"Tarsel\"."), 1);
            EXPECT_EQ (messagesAbout (tarsel),
                       juce::StringArray ({ "flash:queued:1001", "flash:download:1001", "flash:failed:1001", "flash:cancel:1001" }));
            EXPECT_TRUE (manager->getCompletionNames().isEmpty()) << "no completion notice";
        }
    }
}

TEST_F (Download, AnInstallerThatCannotBeWrittenNamesTheTemporaryFolder)
{
    auto temporary = Locations::getTemporaryFolder();
    ASSERT_TRUE (temporary.createDirectory());
    // The temporary folder, where the installers go, is made read-only with a 64 KB tmpfs.
    auto readOnly = test::ScopedMount::tmpfs (temporary, "ro,size=64k");
    ASSERT_TRUE (readOnly != nullptr && readOnly->isMounted());
    loadCatalogue();

    auto folder = temporary.getFullPathName();

    struct Case
    {
        const char* what;
        int id;
        const char* name;
        std::string extraInstaller;
    };

    // Bodies up to the part file's buffer fail when they are committed, larger ones
    // while they arrive.
    const Case cases[] = {
        { "a small installer", tarsel, "Tarsel", {} },
        { "an installer larger than the write buffer", deepSpacePads, "Deep Space Pads", "$tmp$/Deep Space Pads Setup.exe" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        startAfresh (c.id);
        // No rule is set for the first case; the second only adds the extra installer entry.
        test::Faults faults;

        if (! c.extraInstaller.empty())
        {
            test::FaultRule extra;
            extra.pathContains = "/products/urls/";
            extra.extraFileName = c.extraInstaller;
            faults.add (extra);
        }

        startDownload (c.id);
        waitForEnd (c.id);

        // Both cases post a permission error that names the temporary folder. Nothing is
        // installed.
        auto expected = "permission_error:" + folder + ":Failed to download *" + c.name + "*.\n\nOrvo Pelio can not create files in *"
                        + folder + "*.\n\nEnsure you have write access to this folder and try again.";
        juce::StringArray messages;
        messages.add ("flash:queued:" + juce::String (c.id));
        messages.add ("flash:download:" + juce::String (c.id));
        messages.add (expected);
        messages.add ("flash:cancel:" + juce::String (c.id));
        EXPECT_EQ (messagesAbout (c.id), messages);
        EXPECT_TRUE (logHas ("Write failed: " + folder + "/"));
        EXPECT_FALSE (actions.messages.contains ("install:start:Tarsel 2.4.1"));
        EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
    }
}

//==============================================================================
TEST_F (Download, AnEntryWithUnreadableNumbersIsAFailedFileAndTheRestDownloads)
{
    loadCatalogue();

    auto document = nlohmann::json::parse (test::ContentServer::get().fetchFileList (starterPack).toStdString());
    ASSERT_FALSE (document["files"].empty());

    struct Bad
    {
        const char* name;
        const char* member;
        nlohmann::json value;
    };

    // Each bad entry copies the first listed file and changes one member: a fractional SIZE, a
    // CRC32C given as text, and a CRC32C of 4294967296, one past the largest 32-bit value.
    for (auto& bad : { Bad { "Fraction.tsl", "SIZE", 1.5 },
                       Bad { "Text.tsl", "CRC32C", "12345" },
                       Bad { "Beyond.tsl", "CRC32C", 4294967296ull } })
    {
        auto entry = document["files"][0];
        entry["NAME"] = "$tarsel$/Starter Pack/Samples/" + std::string (bad.name);
        entry[bad.member] = bad.value;
        document["files"].push_back (entry);
    }

    test::FaultRule rule;
    rule.pathContains = "/products/urls/";
    // The whole file list answer is replaced with the edited document.
    rule.body = document.dump();

    {
        test::Faults faults (rule);
        startDownload (starterPack);
        waitForEnd (starterPack);
    }

    // The good files still arrive complete. The three bad entries count as failed files, so the
    // product ends incomplete.
    expectComplete (starterPack);
    EXPECT_TRUE (actions.messages.contains ("flash:failed:1104")) << actions.messages.joinIntoString (", ");
    EXPECT_FALSE (actions.messages.contains ("flash:finished:1104"));
    EXPECT_EQ (manager->getProduct (starterPack).state, product::incomplete);
    EXPECT_TRUE (logHas ("Fraction.tsl\" (no usable size, checksum or time)"));

    for (auto* name : { "Fraction.tsl", "Text.tsl", "Beyond.tsl" })
        EXPECT_FALSE (library.getChildFile ("Starter Pack/Samples").getChildFile (name).exists()) << name;

    EXPECT_TRUE (partFiles().isEmpty()) << partFiles().joinIntoString (", ");
}

TEST_F (Download, AFileListLargerThanItsLimitIsRefusedWhileItArrives)
{
    loadCatalogue();

    for (bool unannounced : { false, true })
    {
        SCOPED_TRACE (unannounced ? "unannounced" : "announced");
        startAfresh (starterPack);

        test::FaultRule rule;
        rule.pathContains = "/products/urls/";
        // Blanks as long as the limit push the answer past `maximumDocumentSize`, whatever the
        // document's own size.
        rule.appendBlanks = product::FileList::maximumDocumentSize;
        // Both settings of `unannounced` are run; each must be refused while the answer arrives.
        rule.unannounced = unannounced;

        {
            test::Faults faults (rule);
            startDownload (starterPack);
            waitForEnd (starterPack);
        }

        EXPECT_TRUE (actions.messages.contains ("flash:failed:1104")) << actions.messages.joinIntoString (", ");
        EXPECT_TRUE (logHas ("File list refused: The answer is larger than 67108864 bytes"));
        // Nothing is requested or written once the list is refused.
        EXPECT_TRUE (test::requestsTo ("/files/1104/").empty()) << "nothing fetched";
        EXPECT_TRUE (library.findChildFiles (juce::File::findFiles, true).isEmpty());
    }
}

TEST_F (Download, OneBadProductLeavesTheRestOfTheCatalogueAndAnOversizedOneIsRefused)
{
    std::optional<Result> answer;
    // The owned-products document is fetched with the session, then edited and served in place of
    // the real one.
    session->serverGet (test::ContentServer::get().baseUrl + "/products/owned/", [&] (Result r)
                        { answer.emplace (std::move (r)); });
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return answer.has_value(); }));
    ASSERT_TRUE (answer->ok);

    auto document = nlohmann::json::parse (answer->data.toString().toStdString());
    auto& families = document["data"];
    ASSERT_TRUE (families.is_object() && ! families.empty());

    // Every kind of bad product the server could send, beside the good ones.
    auto& firstCategory = families.begin()->begin().value();
    ASSERT_TRUE (firstCategory.is_array() && ! firstCategory.empty());
    auto model = firstCategory[0];

    for (auto& [member, value] : std::vector<std::pair<std::string, nlohmann::json>> {
             { "PRODUCT_ID", "99999999999" }, { "PRODUCT_ID", 5 }, { "PELIO_REQUIREMENTS", { 1.5 } }, { "PELIO_PARENTS", { "1001" } }, { "VERSION", "1.0.256" }, { "PELIO_REQUIREMENTS", { 8589934592ll } } })
    {
        auto bad = model;
        bad[member] = value;
        firstCategory.insert (firstCategory.begin(), bad);
    }

    test::FaultRule rule;
    rule.pathContains = "/products/owned/";
    rule.body = document.dump();

    {
        test::Faults faults (rule);
        loadCatalogue();
    }

    // The good products are still listed, the bad ones are not, and no error event is posted. Each
    // bad product logs a "Catalogue: skipped" line, six or more in all.
    EXPECT_TRUE (manager->hasProduct (starterPack));
    EXPECT_TRUE (manager->hasProduct (tarsel));
    EXPECT_FALSE (manager->hasProduct (5));
    EXPECT_FALSE (listener.events.contains ("error The product list from the server could not be read."));
    EXPECT_GE (countLog ("Catalogue: skipped "), 6);

    startDownload (starterPack);
    waitForEnd (starterPack);
    EXPECT_TRUE (actions.messages.contains ("flash:finished:1104")) << actions.messages.joinIntoString (", ");

    // A catalogue past the session's limit is not received whole, and changes nothing.
    test::FaultRule oversized;
    oversized.pathContains = "/products/owned/";
    oversized.appendBlanks = Orvo::ServerLogin::maximumAnswerSize;
    oversized.unannounced = true;
    test::Faults faults (oversized);

    auto before = actions.messages.size();
    manager->refreshProducts();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return actions.messages.size() > before; }));
    EXPECT_TRUE (actions.messages.contains ("data_loaded"));
    EXPECT_TRUE (logHas ("The answer is larger than 67108864 bytes"));
    EXPECT_TRUE (manager->hasProduct (starterPack)) << "the catalogue shown stays";
}
