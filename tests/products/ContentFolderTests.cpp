#include "products/SettingsKeys.h"
#include "products/jobs/MoveContentFolderJob.h"
#include "services/JsonFile.h"
#include "services/Logging.h"
#include "tests/products/ManagerTestSupport.h"
#include "tests/support/ScopedMount.h"

#include <gtest/gtest.h>

/*  Moving a family's content folder. */

namespace
{
using test::catalogueDocument;
using test::productObject;

bool logHas (const juce::String& text)
{
    for (auto& entry : Orvo::Logging::getInstance()->getEntries())
        if (entry.message.contains (text))
            return true;

    return false;
}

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
    EXPECT_EQ (manager->getProduct (1).files.size(), 1u) << "checked against its cached list";
    EXPECT_EQ (manager->getProduct (1).state, product::notInstalled) << "nothing on disk";
    EXPECT_EQ (firstRunActions(), juce::StringArray ({ "firstrun:start", "firstrun:end" })) << "only the family with work";
    EXPECT_TRUE (manager->isDeepVerified ("Tarsel"));
    EXPECT_TRUE (manager->isDeepVerified ("Quenmark"));

    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Quenmark"));
    EXPECT_TRUE (familySettings.get (SettingsKeys::deepVerified, false));
    EXPECT_EQ (manager->getProduct (2).state, product::installed) << "complete products are not checked";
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
