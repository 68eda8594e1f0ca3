/*
 * Drives the product manager through family-level folder work and checks its events, log, settings
 * and files. Moving a content folder runs as a job: each test calls moveContentFolder and waits
 * for the listener's closing taskState event, then compares file trees and the stored folder. The
 * first-run tests write a last-known state file and a cached file list before the manager is made.
 * They then read which products were verified from log lines and action messages. The user-content
 * tests load a product with a given version, which migrates or merges files between the shared and
 * user folders. The last tests make content folders usable directly or report one that cannot be
 * made.
 */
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

// The source library holds 63 files: 60 samples, Init.fxp, .hidden and top.bin.
class MoveContentTest : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        source = test::makeFolder ("old library");
        storeLibraryFolder ("Tarsel", source);

        // i / 10 spreads the samples over "Set 0" to "Set 5", ten each, so s59 lands in "Set 5".
        // Sample i has 1000 + i bytes of the value i.
        for (int i = 0; i < 60; ++i)
            test::writeFile (source.getChildFile ("Samples/Set " + juce::String (i / 10) + "/s" + juce::String (i) + ".tsl"),
                             std::string ((size_t) (1000 + i), (char) i));

        test::writeFile (source.getChildFile ("Presets/Init.fxp"), "preset");
        test::writeFile (source.getChildFile (".hidden"), "hidden");
        // 300000 bytes is more than a 200k tmpfs holds (204800 bytes), so the full-disk test fails
        // on this file.
        test::writeFile (source.getChildFile ("top.bin"), std::string (300000, 'x'));
        // A fixed time, so the move test can check that modification times are kept.
        ASSERT_TRUE (source.getChildFile ("top.bin").setLastModificationTime (juce::Time (1600000000000)));

        makeManager();
        load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
        ASSERT_EQ (manager->getFamilyFolder ("Tarsel"), source.getFullPathName());
        // Cleared so that later checks see only events caused by the move.
        listener.events.clear();
    }

    /** Runs the move and waits for its end. */
    void move (const juce::File& destination)
    {
        // The move runs as a job. "taskState 0 2 0.00" is the event these tests take as its end.
        manager->moveContentFolder ("Tarsel", destination.getFullPathName());
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return listener.events.contains ("taskState 0 2 0.00"); }));
        // A few more rounds, for events posted after the end state.
        test::runMessages (20);
    }

    // Takes the last space-separated field of each "taskState 0 1" event as a progress value.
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

        // Records relative path and size without following links. Two equal results mean the same
        // names and sizes.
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
    // The fixed time set in SetUp survives the move.
    EXPECT_EQ (destination.getChildFile ("top.bin").getLastModificationTime().toMilliseconds(), 1600000000000);
    // Both the stored setting and the resolved family folder now point at the destination.
    EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), destination.getFullPathName());
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), destination.getFullPathName());

    juce::StringArray taskStates;

    for (auto& e : listener.events)
        if (e.startsWith ("taskState"))
            taskStates.add (e);

    // At least a start event, one progress event and an end event.
    ASSERT_GE (taskStates.size(), 3);
    EXPECT_EQ (taskStates[0], "taskState 0 0 0.00");
    EXPECT_EQ (taskStates[taskStates.size() - 1], "taskState 0 2 0.00");
    auto fractions = progressFractions();
    ASSERT_FALSE (fractions.empty());

    // Each progress value is strictly greater than the one before.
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
    // The log names the source file that could not be copied.
    EXPECT_TRUE (logHas ("Failed to copy " + source.getChildFile ("top.bin").getFullPathName()));
    // On failure the source tree and both folder settings stay as they were.
    EXPECT_EQ (treeOf (source), before);
    EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), source.getFullPathName());
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), source.getFullPathName());

    // The other children were still copied, and stay where they were put.
    EXPECT_TRUE (destination.getChildFile ("Presets/Init.fxp").existsAsFile());
    // Children copied before or after the failure are not removed from the destination.
    EXPECT_TRUE (destination.getChildFile ("Samples/Set 5/s59.tsl").existsAsFile());
}

TEST_F (MoveContentTest, AFullDiskFailsTheSameWayAndLeavesTheSourceWhole)
{
    auto before = treeOf (source);
    auto mountPoint = test::makeFolder ("small disk");
    // A 200k tmpfs mounted at the destination. Without root it is not mounted and the assertion
    // stops the test.
    auto disk = test::ScopedMount::tmpfs (mountPoint, "size=200k");
    ASSERT_TRUE (disk->isMounted()) << "mounting needs root";

    move (mountPoint);

    EXPECT_TRUE (listener.events.contains ("error Failed to move content folder"));
    EXPECT_EQ (treeOf (source), before);
    EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), source.getFullPathName());
    // top.bin does not fit, and no partial copy of it stays on the small disk.
    EXPECT_FALSE (mountPoint.getChildFile ("top.bin").existsAsFile()) << "no half file is left";
}

TEST_F (MoveContentTest, ADestinationInsideTheSourceIsRefused)
{
    auto before = treeOf (source);
    // A destination below the source folder is refused before any job is queued.
    manager->moveContentFolder ("Tarsel", source.getChildFile ("inner").getFullPathName());
    // A fixed number of rounds, since no end event is expected.
    test::runMessages (50);

    EXPECT_TRUE (listener.events.contains ("error Failed to move content folder"));
    EXPECT_EQ (treeOf (source), before);
    EXPECT_EQ (manager->getGeneralPool().getNumJobs(), 0);
}

TEST_F (MoveContentTest, CountingFilesDoesNotFollowLinks)
{
    auto outside = test::makeFolder ("outside");
    test::writeFile (outside.getChildFile ("a"), "a");
    test::writeFile (outside.getChildFile ("b"), "b");
    ASSERT_TRUE (outside.createSymbolicLink (source.getChildFile ("link"), true));

    // The link would add a and b, giving 65, if it were followed. The count is 63, with .hidden
    // counted.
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
        // Each entry has id, status and completion, in the form the state file is read back in.
        juce::Array<juce::var> entries;

        for (auto [id, state] : states)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("id", id);
            object->setProperty ("status", state);
            object->setProperty ("completion", 0.5);
            entries.add (juce::var (object));
        }

        // Written before makeManager, so the new manager starts from these states.
        ProductManager::getLastKnownStateFile().replaceWithText (juce::JSON::toString (juce::var (entries)));

        // Product 1 has a cached file list, product 2 none.
        ASSERT_TRUE (ProductManager::writeCachedFileList (1, R"({ "files": [ { "NAME": "$tarsel$/a.tsl", "SIZE": 1, "CRC32C": 0 } ], "total_length": 1 })"));

        // Both families get existing library folders.
        storeLibraryFolder ("Tarsel", test::makeFolder ("tarsel library"));
        storeLibraryFolder ("Quenmark", test::makeFolder ("quenmark library"));
        makeManager();

        // Automatic updates would download the incomplete products these tests look at.
        manager->setAutomaticUpdates (false);

        // Products 1 and 2 are in Tarsel and product 3 is in Quenmark.
        load (catalogueDocument ({ "Tarsel", "Quenmark" },
                                 { productObject (1, "Tarsel", "core", "Tarsel Core"),
                                   productObject (2, "Tarsel", "exp", "Tarsel Drums"),
                                   productObject (3, "Quenmark", "core", "Quenmark Core") }));

        // Waits for startup work and the general pool to finish, then runs more rounds for late
        // messages.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getPendingStartupWork() == 0
                                                      && manager->getGeneralPool().getNumJobs() == 0; }));
        test::runMessages (20);
    }

    // One "First run verify of: " log line per product checked.
    static juce::StringArray firstRunLog()
    {
        juce::StringArray lines;

        for (auto& entry : Orvo::Logging::getInstance()->getEntries())
            if (entry.message.startsWith ("First run verify of: "))
                lines.add (entry.message);

        return lines;
    }

    // Keeps only the start and end messages of the first run.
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
    // One file, taken from the cached list written in loadWithStates.
    EXPECT_EQ (manager->getProduct (1).files.size(), 1u) << "checked against its cached list";
    // a.tsl was never written, so the check finds nothing and the state becomes notInstalled.
    EXPECT_EQ (manager->getProduct (1).state, product::notInstalled) << "nothing on disk";
    EXPECT_EQ (firstRunActions(), juce::StringArray ({ "firstrun:start", "firstrun:end" })) << "only the family with work";
    EXPECT_TRUE (manager->isDeepVerified ("Tarsel"));
    // Quenmark is marked too, though none of its products were checked.
    EXPECT_TRUE (manager->isDeepVerified ("Quenmark"));

    // The mark is also saved in Quenmark's family settings file.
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

    // Collects the text after the status prefix of each message.
    for (auto& m : actions.messages)
        if (m.startsWith ("firstrun:status:"))
            texts.add (m.fromFirstOccurrenceOf ("firstrun:status:", false, false));

    ASSERT_FALSE (texts.isEmpty()) << actions.messages.joinIntoString (", ");
    double previous = 0.0;

    for (auto& text : texts)
    {
        // Each text is a bare number such as "0.5", with no percent sign or words.
        EXPECT_TRUE (text.isNotEmpty() && text.containsOnly ("0123456789.")) << text;

        auto value = text.getDoubleValue();
        EXPECT_LE (value, 1.0) << text;
        // Values may repeat but never fall.
        EXPECT_GE (value, previous) << "progress went back: " << texts.joinIntoString (", ");
        previous = value;
    }

    EXPECT_TRUE (firstRunActions().contains ("firstrun:end"));
}

TEST_F (FirstRunTest, AnIncompleteProductWithoutAnyFileListKeepsItsState)
{
    // Product 2 has no cached list, so it is neither checked nor changed, yet Tarsel is still
    // marked.
    loadWithStates ({ { 2, product::incomplete } });

    EXPECT_TRUE (firstRunLog().isEmpty());
    EXPECT_EQ (manager->getProduct (2).state, product::incomplete);
    EXPECT_TRUE (manager->isDeepVerified ("Tarsel"));
}

TEST_F (FirstRunTest, CompleteFamiliesAreMarkedWithoutStartOrEnd)
{
    // No product is incomplete: no checks, no start or end, and both families are marked.
    loadWithStates ({ { 1, product::installed }, { 3, product::notInstalled } });

    EXPECT_TRUE (firstRunLog().isEmpty());
    EXPECT_TRUE (firstRunActions().isEmpty());
    EXPECT_TRUE (manager->isDeepVerified ("Tarsel"));
    EXPECT_TRUE (manager->isDeepVerified ("Quenmark"));
}

TEST_F (FirstRunTest, ADeepVerifiedFamilyHasNoFirstRun)
{
    // Both families carry the mark before the manager is made.
    for (auto family : { "Tarsel", "Quenmark" })
    {
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
        familySettings.set (SettingsKeys::deepVerified, true);
        ASSERT_TRUE (familySettings.save());
    }

    loadWithStates ({ { 1, product::incomplete } });

    EXPECT_TRUE (firstRunLog().isEmpty());
    EXPECT_TRUE (firstRunActions().isEmpty());
    // With the mark already set, product 1 keeps its incomplete state.
    EXPECT_EQ (manager->getProduct (1).state, product::incomplete);
}

//==============================================================================
namespace
{
// The tests pass family names in lower case to these folder helpers.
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
    // Gives "(missing)" for an absent file, so expectations compare text in every case.
    return file.existsAsFile() ? file.loadFileAsString() : juce::String ("(missing)");
}

class UserContentTest : public test::ManagerTest
{
protected:
    // The VERSION field decides whether migration and merge run, as the tests below show.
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
    // An existing target file of 12 bytes ("my bookmarks") that must be kept.
    test::writeFile (target.getChildFile ("bookmarks.csv"), "my bookmarks");
    // An existing but empty target, which migration may replace.
    test::writeFile (target.getChildFile ("favorites.csv"), "");

    // Version 4.5.0 moves files; the next test shows 4.4.9 does not.
    loadProduct (230447, "Tarsel", "4.5.0");

    EXPECT_EQ (textOf (target.getChildFile ("likes.csv")), "likes");
    EXPECT_FALSE (source.getChildFile ("likes.csv").exists());
    EXPECT_EQ (textOf (target.getChildFile ("User presets/Pad.fxp")), "pad");
    EXPECT_EQ (textOf (target.getChildFile ("favorites.csv")), "favorites") << "an empty target is replaced";

    EXPECT_EQ (textOf (target.getChildFile ("bookmarks.csv")), "my bookmarks") << "never overwritten";
    EXPECT_EQ (textOf (source.getChildFile ("bookmarks.csv")), "old bookmarks") << "left in place";
    // 12 is the length of "my bookmarks", the target that was kept.
    EXPECT_TRUE (logHas ("Destination already exists with size 12 and date "));

    // Deep.fxp is one level too deep, and notes.txt is not moved at all.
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

TEST_F (UserContentTest, MergeCopiesAccountFoldersOnceWithoutOverwriting)
{
    auto shared = sharedFolder ("quenmark");
    // account has 32 characters, mixing lower and upper case. notAnAccount has 31, so the merge
    // skips it.
    auto account = shared.getChildFile ("0123456789abcdef0123456789ABCDEF");
    auto notAnAccount = shared.getChildFile ("0123456789abcdef0123456789abcde");
    test::writeFile (account.getChildFile ("history.csv"), "history");
    test::writeFile (account.getChildFile ("Presets/Lead.fxp"), "lead");
    test::writeFile (account.getChildFile ("mine.csv"), "account copy");
    // The account copy is an hour newer than the user's own file, yet must not replace it.
    ASSERT_TRUE (account.getChildFile ("mine.csv").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)));
    test::writeFile (shared.getChildFile ("mine.csv"), "the user's own");
    test::writeFile (notAnAccount.getChildFile ("skip.csv"), "skip");

    // An account folder already in the user folder; its file must stay.
    auto userAccount = userFolderOf ("quenmark").getChildFile ("fedcba9876543210fedcba9876543210");
    test::writeFile (userAccount.getChildFile ("User presets/Bass.fxp"), "bass");

    // Family "QUENMARK" is upper case while the folders are lower case.
    loadProduct (227757, "QUENMARK", "2.0.5");

    EXPECT_EQ (textOf (shared.getChildFile ("history.csv")), "history");
    EXPECT_EQ (textOf (shared.getChildFile ("Presets/Lead.fxp")), "lead");
    EXPECT_EQ (textOf (shared.getChildFile ("mine.csv")), "the user's own") << "never overwritten, even by a newer copy";
    EXPECT_FALSE (shared.getChildFile ("skip.csv").exists()) << "not a 32-character folder";
    EXPECT_EQ (textOf (userFolderOf ("quenmark").getChildFile ("User presets/Bass.fxp")), "bass");
    EXPECT_TRUE (account.getChildFile ("history.csv").existsAsFile()) << "sources stay";
    // The merge records itself per family in the settings.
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

    // 4.5.4 merges nothing and leaves merged unset; the reload with 4.5.5 merges.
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
    // The stored folder "not yet" does not exist when the manager starts.
    storeLibraryFolder ("Tarsel", test::makeFolder ("library").getChildFile ("not yet"));
    makeManager();
    load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));
    test::runMessagesUntil ([this]
                            { return manager->getGeneralPool().getNumJobs() == 0; });

    // verifyContentFolders makes the folder itself and queues no job in the pool.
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

    // The Presets folder appears only after loading, so the test waits for it.
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return library.getChildFile ("Presets").isDirectory(); }));
}

TEST_F (ContentFoldersTest, AFolderThatCannotBeMadeIsReported)
{
    // Sets PELIO_ELEVATE to a path that does not exist, for this test's scope.
    test::ScopedEnvironment launcher ("PELIO_ELEVATE", "/nonexistent/pelio-elevate");
    // A file in the way of the folder. (A file at the folder's own place is not
    // taken as a library folder at all: see ManagerLocations.)
    auto blocker = test::makeFolder ("library").getChildFile ("blocked");
    // A file named blocked, so the folder blocked/content can never be made.
    test::writeFile (blocker, "a file where a folder should be");
    auto blocked = blocker.getChildFile ("content");
    storeLibraryFolder ("Tarsel", blocked);
    makeManager();
    load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));
    test::runMessagesUntil ([this]
                            { return manager->getGeneralPool().getNumJobs() == 0; });
    // Cleared so that only messages from verifyContentFolders are seen.
    actions.messages.clear();

    // Returns false and logs the folder as missing, then posts one fail message naming it.
    EXPECT_FALSE (manager->verifyContentFolders());
    EXPECT_TRUE (logHas ("Content folder " + blocked.getFullPathName() + " missing"));
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return ! actions.messages.isEmpty(); }));
    EXPECT_EQ (actions.messages, juce::StringArray ("verifycontent:fail: " + blocked.getFullPathName()));
    // The blocking file is left in place.
    EXPECT_TRUE (blocker.existsAsFile());
}
