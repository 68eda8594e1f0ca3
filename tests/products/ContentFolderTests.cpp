#include "platform/Locations.h"
#include "products/SettingsKeys.h"
#include "products/jobs/MoveContentFolderJob.h"
#include "services/JsonFile.h"
#include "services/Logging.h"
#include "tests/products/ManagerTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedMount.h"

#include <gtest/gtest.h>

using test::logHas;

/*  Moving a family's content folder. */

namespace
{
using test::catalogueDocument;
using test::productObject;

class MoveContentTest : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        source = test::makeFolder ("old library");
        storeLibraryFolder ("Tarsel", source);

        for (int i = 0; i < 60; ++i)
            test::writeFile (source.getChildFile ("Samples/Set " + juce::String (i / 10) + "/s" + juce::String (i) + ".tsl"),
                             std::string ((size_t) (1000 + i), (char) i));

        test::writeFile (source.getChildFile ("Presets/Init.fxp"), "preset");
        test::writeFile (source.getChildFile (".hidden"), "hidden");
        test::writeFile (source.getChildFile ("top.bin"), std::string (300000, 'x'));
        ASSERT_TRUE (source.getChildFile ("top.bin").setLastModificationTime (juce::Time (1600000000000)));

        makeManager();
        load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
        ASSERT_EQ (manager->getFamilyFolder ("Tarsel"), source.getFullPathName());
        listener.events.clear();
    }

    /** Runs the move and waits for its end. */
    void move (const juce::File& destination)
    {
        manager->moveContentFolder ("Tarsel", destination.getFullPathName());
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return listener.events.contains ("taskState 0 2 0.00"); }));
        test::runMessages (20);
    }

    std::vector<float> progressFractions() const
    {
        std::vector<float> fractions;

        for (auto& e : listener.events)
            if (e.startsWith ("taskState 0 1 "))
                fractions.push_back (e.fromLastOccurrenceOf (" ", false, false).getFloatValue());

        return fractions;
    }

    juce::StringArray treeOf (const juce::File& folder) const
    {
        juce::StringArray names;

        for (auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            names.add (file.getRelativePathFrom (folder) + " " + juce::String (file.getSize()));

        names.sort (false);
        return names;
    }

    juce::File source;
};
} // namespace

//==============================================================================
TEST_F (MoveContentTest, ATreeIsCopiedWithRisingProgressAndTheSourceGoes)
{
    auto before = treeOf (source);
    auto destination = test::makeFolder ("new library");

    move (destination);

    EXPECT_EQ (treeOf (destination), before);
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (destination.getChildFile ("top.bin").getLastModificationTime().toMilliseconds(), 1600000000000);
    EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), destination.getFullPathName());
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), destination.getFullPathName());

    juce::StringArray taskStates;

    for (auto& e : listener.events)
        if (e.startsWith ("taskState"))
            taskStates.add (e);

    ASSERT_GE (taskStates.size(), 3);
    EXPECT_EQ (taskStates[0], "taskState 0 0 0.00");
    EXPECT_EQ (taskStates[taskStates.size() - 1], "taskState 0 2 0.00");
    auto fractions = progressFractions();
    ASSERT_FALSE (fractions.empty());

    for (size_t i = 1; i < fractions.size(); ++i)
        EXPECT_GT (fractions[i], fractions[i - 1]);

    EXPECT_FLOAT_EQ (fractions.back(), 1.0f);
    EXPECT_FALSE (listener.events.contains ("error Failed to move content folder"));
}

TEST_F (MoveContentTest, AChildThatCannotBeCopiedKeepsTheSourceWhole)
{
    auto before = treeOf (source);
    auto destination = test::makeFolder ("new library");

    // A folder in the way of a file cannot be replaced by it.
    test::writeFile (destination.getChildFile ("top.bin/blocker"), "in the way");

    move (destination);

    EXPECT_TRUE (listener.events.contains ("error Failed to move content folder"));
    EXPECT_TRUE (logHas ("Failed to copy " + source.getChildFile ("top.bin").getFullPathName()));
    EXPECT_EQ (treeOf (source), before);
    EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), source.getFullPathName());
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), source.getFullPathName());

    // The other children were still copied, and stay where they were put.
    EXPECT_TRUE (destination.getChildFile ("Presets/Init.fxp").existsAsFile());
    EXPECT_TRUE (destination.getChildFile ("Samples/Set 5/s59.tsl").existsAsFile());
}

TEST_F (MoveContentTest, AFullDiskFailsTheSameWayAndLeavesTheSourceWhole)
{
    auto before = treeOf (source);
    auto mountPoint = test::makeFolder ("small disk");
    auto disk = test::ScopedMount::tmpfs (mountPoint, "size=200k");
    ASSERT_TRUE (disk->isMounted()) << "mounting needs root";

    move (mountPoint);

    EXPECT_TRUE (listener.events.contains ("error Failed to move content folder"));
    EXPECT_EQ (treeOf (source), before);
    EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), source.getFullPathName());
    EXPECT_FALSE (mountPoint.getChildFile ("top.bin").existsAsFile()) << "no half file is left";
}

TEST_F (MoveContentTest, ADestinationInsideTheSourceIsRefused)
{
    auto before = treeOf (source);
    manager->moveContentFolder ("Tarsel", source.getChildFile ("inner").getFullPathName());
    test::runMessages (50);

    EXPECT_TRUE (listener.events.contains ("error Failed to move content folder"));
    EXPECT_EQ (treeOf (source), before);
    EXPECT_EQ (manager->getGeneralPool().getNumJobs(), 0);
}

TEST_F (MoveContentTest, ADestinationThatIsTheSourceThroughALinkIsRefused)
{
    auto before = treeOf (source);
    auto links = test::makeFolder ("links");
    auto toSource = links.getChildFile ("to source");
    ASSERT_TRUE (source.createSymbolicLink (toSource, true));

    for (auto& destination : { toSource, toSource.getChildFile ("inner") })
    {
        SCOPED_TRACE (destination.getFullPathName());
        listener.events.clear();

        manager->moveContentFolder ("Tarsel", destination.getFullPathName());
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
        test::runMessages (20);

        EXPECT_TRUE (listener.events.contains ("error Failed to move content folder"));
        EXPECT_EQ (treeOf (source), before);
        EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), source.getFullPathName());
        EXPECT_FALSE (source.getChildFile ("inner").exists());
    }

    // The job checks again, for a link planted after the move was asked for.
    listener.events.clear();
    ProductManager::MoveContentFolderJob job (*manager, "Tarsel", toSource.getFullPathName());
    job.runJob();
    test::runMessages (20);

    EXPECT_TRUE (listener.events.contains ("error Failed to move content folder"));
    EXPECT_EQ (treeOf (source), before);
}

TEST_F (MoveContentTest, CountingFilesDoesNotFollowLinks)
{
    auto outside = test::makeFolder ("outside");
    test::writeFile (outside.getChildFile ("a"), "a");
    test::writeFile (outside.getChildFile ("b"), "b");
    ASSERT_TRUE (outside.createSymbolicLink (source.getChildFile ("link"), true));

    EXPECT_EQ (ProductManager::MoveContentFolderJob::countFiles (source), 63);
}

//==============================================================================
namespace
{
class FirstRunTest : public test::ManagerTest
{
protected:
    /** Loads two families; the states come from the last run's state file. */
    void loadWithStates (std::initializer_list<std::pair<int, int>> states)
    {
        juce::Array<juce::var> entries;

        for (auto [id, state] : states)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("id", id);
            object->setProperty ("status", state);
            object->setProperty ("completion", 0.5);
            entries.add (juce::var (object));
        }

        ProductManager::getLastKnownStateFile().replaceWithText (juce::JSON::toString (juce::var (entries)));

        // Product 1 has a cached file list, product 2 none.
        ASSERT_TRUE (ProductManager::writeCachedFileList (1, R"({ "files": [ { "NAME": "$tarsel$/a.tsl", "SIZE": 1, "CRC32C": 0 } ], "total_length": 1 })"));

        storeLibraryFolder ("Tarsel", test::makeFolder ("tarsel library"));
        storeLibraryFolder ("Quenmark", test::makeFolder ("quenmark library"));
        makeManager();

        // Automatic updates would download the incomplete products these tests look at.
        manager->setAutomaticUpdates (false);

        load (catalogueDocument ({ "Tarsel", "Quenmark" },
                                 { productObject (1, "Tarsel", "core", "Tarsel Core"),
                                   productObject (2, "Tarsel", "exp", "Tarsel Drums"),
                                   productObject (3, "Quenmark", "core", "Quenmark Core") }));

        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getPendingStartupWork() == 0
                                                      && manager->getGeneralPool().getNumJobs() == 0; }));
        test::runMessages (20);
    }

    static juce::StringArray firstRunLog()
    {
        juce::StringArray lines;

        for (auto& entry : Orvo::Logging::getInstance()->getEntries())
            if (entry.message.startsWith ("First run verify of: "))
                lines.add (entry.message);

        return lines;
    }

    juce::StringArray firstRunActions() const
    {
        juce::StringArray found;

        for (auto& m : actions.messages)
            if (m == "firstrun:start" || m == "firstrun:end")
                found.add (m);

        return found;
    }
};
} // namespace

TEST_F (FirstRunTest, OnlyIncompleteProductsAreCheckedAndTheFamiliesMarked)
{
    loadWithStates ({ { 1, product::incomplete }, { 2, product::installed }, { 3, product::installed } });

    EXPECT_EQ (firstRunLog(), juce::StringArray ({ "First run verify of: Tarsel Core" }));
    EXPECT_EQ (manager->getProduct (1).fileList.get()->files.size(), 1u) << "checked against its cached list";
    EXPECT_EQ (manager->getProduct (1).state, product::notInstalled) << "nothing on disk";
    EXPECT_EQ (firstRunActions(), juce::StringArray ({ "firstrun:start", "firstrun:end" })) << "only the family with work";
    EXPECT_TRUE (manager->isDeepVerified ("Tarsel"));
    EXPECT_TRUE (manager->isDeepVerified ("Quenmark"));

    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Quenmark"));
    EXPECT_TRUE (familySettings.get (SettingsKeys::deepVerified, false));
    EXPECT_EQ (manager->getProduct (2).state, product::installed) << "complete products are not checked";
}

TEST_F (FirstRunTest, StatusMessagesCarryTheRisingAverageProgressWhileTheChecksRun)
{
    // Product 1's check is one the user watches (it was incomplete), so it lasts at
    // least a second: long enough for the job's status timer.
    loadWithStates ({ { 1, product::incomplete } });

    juce::StringArray texts;

    for (auto& m : actions.messages)
        if (m.startsWith ("firstrun:status:"))
            texts.add (m.fromFirstOccurrenceOf ("firstrun:status:", false, false));

    ASSERT_FALSE (texts.isEmpty()) << actions.messages.joinIntoString (", ");
    double previous = 0.0;

    for (auto& text : texts)
    {
        EXPECT_TRUE (text.isNotEmpty() && text.containsOnly ("0123456789.")) << text;

        auto value = text.getDoubleValue();
        EXPECT_LE (value, 1.0) << text;
        EXPECT_GE (value, previous) << "progress went back: " << texts.joinIntoString (", ");
        previous = value;
    }

    EXPECT_TRUE (firstRunActions().contains ("firstrun:end"));
}

TEST_F (FirstRunTest, AnIncompleteProductWithoutAnyFileListKeepsItsState)
{
    loadWithStates ({ { 2, product::incomplete } });

    EXPECT_TRUE (firstRunLog().isEmpty());
    EXPECT_EQ (manager->getProduct (2).state, product::incomplete);
    EXPECT_TRUE (manager->isDeepVerified ("Tarsel"));
}

TEST_F (FirstRunTest, CompleteFamiliesAreMarkedWithoutStartOrEnd)
{
    loadWithStates ({ { 1, product::installed }, { 3, product::notInstalled } });

    EXPECT_TRUE (firstRunLog().isEmpty());
    EXPECT_TRUE (firstRunActions().isEmpty());
    EXPECT_TRUE (manager->isDeepVerified ("Tarsel"));
    EXPECT_TRUE (manager->isDeepVerified ("Quenmark"));
}

TEST_F (FirstRunTest, ADeepVerifiedFamilyHasNoFirstRun)
{
    for (auto family : { "Tarsel", "Quenmark" })
    {
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
        familySettings.set (SettingsKeys::deepVerified, true);
        ASSERT_TRUE (familySettings.save());
    }

    loadWithStates ({ { 1, product::incomplete } });

    EXPECT_TRUE (firstRunLog().isEmpty());
    EXPECT_TRUE (firstRunActions().isEmpty());
    EXPECT_EQ (manager->getProduct (1).state, product::incomplete);
}

namespace
{
/** Holds a pool's thread until the job is asked to stop, so that jobs queued behind it stay unstarted. */
class GateJob : public juce::ThreadPoolJob,
                private juce::Thread::Listener
{
public:
    GateJob() : juce::ThreadPoolJob ("GateJob") { addListener (this); }
    ~GateJob() override { removeListener (this); }

    JobStatus runJob() override
    {
        while (! shouldExit())
            stopped.wait (-1);

        return jobHasFinished;
    }

private:
    void exitSignalSent() override { stopped.signal(); }

    juce::WaitableEvent stopped;
};

bool hasJobNamed (juce::ThreadPool& pool, const juce::String& name)
{
    for (int i = 0; i < pool.getNumJobs(); ++i)
        if (auto* job = pool.getJob (i); job != nullptr && job->getJobName() == name)
            return true;

    return false;
}

/** Notes, when a family is registered, whether a first run was queued already. */
struct FirstRunWatcher : public ProductManager::Listener
{
    explicit FirstRunWatcher (ProductManager& managerToWatch) : manager (managerToWatch) {}

    void familyAdded (const juce::String& family) override
    {
        if (hasJobNamed (manager.getGeneralPool(), "FirstRunJob"))
            queuedWhileLoading.add (family);
    }

    ProductManager& manager;
    juce::StringArray queuedWhileLoading;
};
} // namespace

TEST_F (FirstRunTest, AFamilyGivenItsDefaultFolderWhileLoadingIsCheckedWithItsWholeCatalogue)
{
    // Quenmark has no library folder yet: it gets the default one while the catalogue
    // is read, before its products are in.
    juce::Array<juce::var> entries;
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", 3);
    object->setProperty ("status", product::incomplete);
    object->setProperty ("completion", 0.5);
    entries.add (juce::var (object));
    ProductManager::getLastKnownStateFile().replaceWithText (juce::JSON::toString (juce::var (entries)));
    ASSERT_TRUE (ProductManager::writeCachedFileList (3, R"({ "files": [ { "NAME": "$quenmark$/a.tsl", "SIZE": 1, "CRC32C": 0 } ], "total_length": 1 })"));

    auto tarselLibrary = test::makeFolder ("tarsel library");
    storeLibraryFolder ("Tarsel", tarselLibrary);
    makeManager();
    manager->setAutomaticUpdates (false);

    FirstRunWatcher watcher (*manager);
    manager->addListener (&watcher);

    load (catalogueDocument ({ "Tarsel", "Quenmark" },
                             { productObject (1, "Tarsel", "core", "Tarsel Core"),
                               productObject (3, "Quenmark", "core", "Quenmark Core") }));

    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getPendingStartupWork() == 0
                                                  && manager->getGeneralPool().getNumJobs() == 0; }));
    test::runMessages (20);
    manager->removeListener (&watcher);

    EXPECT_EQ (manager->getFamilyFolder ("Quenmark"), tarselLibrary.getSiblingFile ("Quenmark library").getFullPathName());
    EXPECT_TRUE (watcher.queuedWhileLoading.isEmpty()) << "a first run saw the catalogue half-read: "
                                                       << watcher.queuedWhileLoading.joinIntoString (", ");
    EXPECT_TRUE (firstRunLog().contains ("First run verify of: Quenmark Core")) << "the family was marked without its check";
    EXPECT_TRUE (manager->isDeepVerified ("Quenmark"));
    EXPECT_EQ (manager->getProduct (3).state, product::notInstalled) << "checked: nothing on disk";
}

TEST_F (FirstRunTest, FirstRunsDroppedBeforeTheyRanGiveBackTheirStartupWork)
{
    struct Case
    {
        const char* what;
        std::function<void (ProductManager&)> dropWork;
    };

    auto destination = test::makeFolder ("moved library");

    const Case cases[] = {
        { "all work stopped", [] (ProductManager& m)
          { m.stopAll(); } },
        { "catalogue reset", [] (ProductManager& m)
          { m.reset(); } },
        { "library folder moved", [destination] (ProductManager& m)
          { m.moveContentFolder ("Tarsel", destination.getFullPathName()); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        storeLibraryFolder ("Tarsel", test::makeFolder ("tarsel library"));
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Tarsel"));
        familySettings.set (SettingsKeys::deepVerified, false);
        ASSERT_TRUE (familySettings.save());
        makeManager();

        // The first run of the load waits behind a job that holds the pool.
        auto* gate = new GateJob();
        manager->getGeneralPool().addJob (gate, true);
        load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));
        ASSERT_TRUE (hasJobNamed (manager->getGeneralPool(), "FirstRunJob"));
        ASSERT_EQ (manager->getPendingStartupWork(), 1);

        c.dropWork (*manager);

        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
        test::runMessages (20);
        EXPECT_EQ (manager->getPendingStartupWork(), 0) << "the dropped first run still counts, and no automatic update would start";
    }
}

//==============================================================================
namespace
{
juce::File sharedFolder (const char* family)
{
    return Locations::getSharedDocumentsFolder().getChildFile (family);
}

juce::File userFolderOf (const char* family)
{
    return juce::File (SettingsKeys::getDefaultUserContentRoot()).getChildFile (family);
}

juce::String textOf (const juce::File& file)
{
    return file.existsAsFile() ? file.loadFileAsString() : juce::String ("(missing)");
}

class UserContentTest : public test::ManagerTest
{
protected:
    void loadProduct (int id, const std::string& family, const std::string& version)
    {
        auto object = productObject (id, family, "main", family + " Main");
        object["VERSION"] = version;
        load (catalogueDocument ({ family }, { object }));
    }
};
} // namespace

TEST_F (UserContentTest, MigrationMovesUserFilesButNeverReplacesContent)
{
    auto source = sharedFolder ("tarsel");
    auto target = userFolderOf ("tarsel");
    test::writeFile (source.getChildFile ("likes.csv"), "likes");
    test::writeFile (source.getChildFile ("bookmarks.csv"), "old bookmarks");
    test::writeFile (source.getChildFile ("favorites.csv"), "favorites");
    test::writeFile (source.getChildFile ("User presets/Pad.fxp"), "pad");
    test::writeFile (source.getChildFile ("User presets/Sub/Deep.fxp"), "deep");
    test::writeFile (source.getChildFile ("notes.txt"), "notes");
    test::writeFile (target.getChildFile ("bookmarks.csv"), "my bookmarks");
    test::writeFile (target.getChildFile ("favorites.csv"), "");

    loadProduct (230447, "Tarsel", "4.5.0");

    EXPECT_EQ (textOf (target.getChildFile ("likes.csv")), "likes");
    EXPECT_FALSE (source.getChildFile ("likes.csv").exists());
    EXPECT_EQ (textOf (target.getChildFile ("User presets/Pad.fxp")), "pad");
    EXPECT_EQ (textOf (target.getChildFile ("favorites.csv")), "favorites") << "an empty target is replaced";

    EXPECT_EQ (textOf (target.getChildFile ("bookmarks.csv")), "my bookmarks") << "never overwritten";
    EXPECT_EQ (textOf (source.getChildFile ("bookmarks.csv")), "old bookmarks") << "left in place";
    EXPECT_TRUE (logHas ("Destination already exists with size 12 and date "));

    EXPECT_EQ (textOf (source.getChildFile ("User presets/Sub/Deep.fxp")), "deep") << "only files directly in the user folders";
    EXPECT_EQ (textOf (source.getChildFile ("notes.txt")), "notes");
    EXPECT_FALSE (target.getChildFile ("notes.txt").exists());
}

TEST_F (UserContentTest, MigrationNeedsTarselFourFive)
{
    auto source = sharedFolder ("tarsel");
    test::writeFile (source.getChildFile ("likes.csv"), "likes");

    loadProduct (230447, "Tarsel", "4.4.9");

    EXPECT_TRUE (source.getChildFile ("likes.csv").existsAsFile());
    EXPECT_FALSE (userFolderOf ("tarsel").getChildFile ("likes.csv").exists());
}

TEST_F (UserContentTest, MergeCopiesAccountFoldersOnceAndTheNewerCopyWins)
{
    auto shared = sharedFolder ("quenmark");
    auto account = shared.getChildFile ("0123456789abcdef0123456789ABCDEF");
    auto notAnAccount = shared.getChildFile ("0123456789abcdef0123456789abcde");
    auto now = juce::Time::getCurrentTime();
    auto writeAt = [] (const juce::File& file, const std::string& text, juce::Time time)
    {
        test::writeFile (file, text);
        ASSERT_TRUE (file.setLastModificationTime (time));
    };

    test::writeFile (account.getChildFile ("history.csv"), "history");
    test::writeFile (account.getChildFile ("Presets/Lead.fxp"), "lead");
    writeAt (account.getChildFile ("newer.csv"), "newer account copy", now + juce::RelativeTime::hours (1));
    writeAt (shared.getChildFile ("newer.csv"), "older own copy", now - juce::RelativeTime::hours (1));
    writeAt (account.getChildFile ("mine.csv"), "older account copy", now - juce::RelativeTime::hours (1));
    writeAt (shared.getChildFile ("mine.csv"), "the user's own", now);
    test::writeFile (notAnAccount.getChildFile ("skip.csv"), "skip");

    // A link at a target's name is neither written through nor replaced.
    auto elsewhere = test::makeFolder ("elsewhere").getChildFile ("linked.csv");
    writeAt (elsewhere, "outside", now - juce::RelativeTime::hours (2));
    writeAt (account.getChildFile ("linked.csv"), "account copy", now);
    ASSERT_TRUE (elsewhere.createSymbolicLink (shared.getChildFile ("linked.csv"), true));

    auto userAccount = userFolderOf ("quenmark").getChildFile ("fedcba9876543210fedcba9876543210");
    test::writeFile (userAccount.getChildFile ("User presets/Bass.fxp"), "bass");

    loadProduct (227757, "QUENMARK", "2.0.5");

    EXPECT_EQ (textOf (shared.getChildFile ("history.csv")), "history");
    EXPECT_EQ (textOf (shared.getChildFile ("Presets/Lead.fxp")), "lead");
    EXPECT_EQ (textOf (shared.getChildFile ("newer.csv")), "newer account copy") << "the newer copy is copied over the older one";
    EXPECT_EQ (shared.getChildFile ("newer.csv").getLastModificationTime(), account.getChildFile ("newer.csv").getLastModificationTime());
    EXPECT_EQ (textOf (shared.getChildFile ("mine.csv")), "the user's own") << "an older copy never replaces a file";
    EXPECT_TRUE (shared.getChildFile ("linked.csv").isSymbolicLink());
    EXPECT_EQ (textOf (elsewhere), "outside");
    EXPECT_TRUE (account.getChildFile ("newer.csv").existsAsFile()) << "sources stay";
    EXPECT_FALSE (shared.getChildFile ("skip.csv").exists()) << "not a 32-character folder";
    EXPECT_EQ (textOf (userFolderOf ("quenmark").getChildFile ("User presets/Bass.fxp")), "bass");
    EXPECT_TRUE (account.getChildFile ("history.csv").existsAsFile()) << "sources stay";
    EXPECT_TRUE (settings->get (SettingsKeys::merged ("quenmark"), false));

    // Once only.
    shared.getChildFile ("history.csv").deleteFile();
    load (catalogueDocument ({ "QUENMARK" }, { []
                                               { auto o = productObject (227757, "QUENMARK", "main", "Q"); o["VERSION"] = "2.0.5"; return o; }() }));
    EXPECT_FALSE (shared.getChildFile ("history.csv").exists());
}

TEST_F (UserContentTest, MergeNeedsTheVersionAndComparesFamiliesIgnoringCase)
{
    auto account = sharedFolder ("tarsel").getChildFile ("0123456789abcdef0123456789abcdef");
    test::writeFile (account.getChildFile ("Presets/Lead.fxp"), "lead");

    loadProduct (230447, "Tarsel", "4.5.4");
    EXPECT_FALSE (sharedFolder ("tarsel").getChildFile ("Presets/Lead.fxp").exists());
    EXPECT_FALSE (settings->get (SettingsKeys::merged ("tarsel"), false));

    loadProduct (230447, "Tarsel", "4.5.5");
    EXPECT_TRUE (sharedFolder ("tarsel").getChildFile ("Presets/Lead.fxp").existsAsFile());
    EXPECT_TRUE (settings->get (SettingsKeys::merged ("tarsel"), false));
}

//==============================================================================
using ContentFoldersTest = test::ManagerTest;

TEST_F (ContentFoldersTest, UsableFoldersNeedNoJob)
{
    storeLibraryFolder ("Tarsel", test::makeFolder ("library").getChildFile ("not yet"));
    makeManager();
    load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));
    test::runMessagesUntil ([this]
                            { return manager->getGeneralPool().getNumJobs() == 0; });

    EXPECT_TRUE (manager->verifyContentFolders());
    EXPECT_TRUE (juce::File (manager->getFamilyFolder ("Tarsel")).isDirectory());

    EXPECT_EQ (manager->getGeneralPool().getNumJobs(), 0);
}

TEST_F (ContentFoldersTest, TheFlagshipFamilyGetsItsPresetsFolder)
{
    auto library = test::makeFolder ("library");
    storeLibraryFolder ("Tarsel", library);
    makeManager();
    load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return library.getChildFile ("Presets").isDirectory(); }));
}

TEST_F (ContentFoldersTest, AFolderThatCannotBeMadeIsReported)
{
    test::ScopedEnvironment launcher ("PELIO_ELEVATE", "/nonexistent/pelio-elevate");
    // A file in the way of the folder. (A file at the folder's own place is not
    // taken as a library folder at all: see ManagerLocations.)
    auto blocker = test::makeFolder ("library").getChildFile ("blocked");
    test::writeFile (blocker, "a file where a folder should be");
    auto blocked = blocker.getChildFile ("content");
    storeLibraryFolder ("Tarsel", blocked);
    makeManager();
    load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));
    test::runMessagesUntil ([this]
                            { return manager->getGeneralPool().getNumJobs() == 0; });
    actions.messages.clear();

    EXPECT_FALSE (manager->verifyContentFolders());
    EXPECT_TRUE (logHas ("Content folder " + blocked.getFullPathName() + " missing"));
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return ! actions.messages.isEmpty(); }));
    EXPECT_EQ (actions.messages, juce::StringArray ("verifycontent:fail: " + blocked.getFullPathName()));
    EXPECT_TRUE (blocker.existsAsFile());
}
