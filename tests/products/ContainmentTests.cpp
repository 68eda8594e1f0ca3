/*
 * Checks that the product manager's file work stays inside the folder a placeholder token names.
 * The fixture loads one product, with id 1 in family Tarsel, whose library is a fresh folder. It
 * builds a server file list through addName and applyList, and plants links from the library to a
 * separate outside folder. The tests run the clean-up, the delete job, renames and an uninstall,
 * then compare the outside tree with what was written. The last tests call ContainedFolder and
 * PartFile directly, with no manager.
 */
#include "platform/ContainedFolder.h"
#include "platform/Locations.h"
#include "platform/PartFile.h"
#include "products/jobs/DeleteFilesJob.h"
#include "products/jobs/Filesystem.h"
#include "services/Logging.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

/*  What the jobs write, rename and delete stays inside the folder of its
    placeholder token: links planted below a library folder are never followed,
    the stale-file clean-up keeps to the product's own folder, and part files in
    use are told from abandoned ones by their locks.
*/

namespace
{
using test::catalogueDocument;
using test::productObject;

// A fixed modification time in milliseconds, written as the MTIME of every listed entry.
constexpr juce::int64 listTime = 1700000000000;

// list and totalLength gather entries across addName calls until applyList sends them as one
// document.
class ContainmentTest : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        library = test::makeFolder ("library");
        outside = test::makeFolder ("outside");
        storeLibraryFolder ("Tarsel", library);
        makeManager();

        load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "core", "Tarsel Core") }));
        ASSERT_TRUE (manager->hasProduct (1));
        // Waits for the jobs started by loading the catalogue, so they cannot run during a test.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
    }

    // A reference to the manager's own record, so setting a field such as state changes what the
    // manager sees.
    product::Instance& record() { return manager->getProduct (1); }

    /** Lists a file under its full server name (token included). */
    void addName (const std::string& name, const std::string& content)
    {
        // The size and CRC32C come from content. For example, addName ("$tarsel$/Samples/a.tsl",
        // "aaaa") lists SIZE 4 and adds 4 to totalLength.
        list["files"].push_back ({ { "NAME", name },
                                   { "SIZE", content.size() },
                                   { "CRC32C", product::Filesystem::crc32c (content.data(), content.size()) },
                                   { "MTIME", juce::Time (listTime).toISO8601 (true).toStdString() } });
        totalLength += (juce::int64) content.size();
    }

    void applyList()
    {
        // Set just before sending, from the sizes addName summed: entries of 5 and 4 bytes give 9.
        list["total_length"] = totalLength;
        ASSERT_TRUE (manager->updateFileList (record(), juce::String (list.dump())));
        // fileListPending clearing marks the list as taken in by the record.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return ! record().fileListPending; }));
    }

    /** A link inside the library that leads to the folder outside it. */
    void plantLink (const juce::String& relative)
    {
        auto link = library.getChildFile (relative);
        ASSERT_TRUE (link.getParentDirectory().createDirectory());
        // After this, library/Sym/Samples/a.tsl names outside/Samples/a.tsl on disk. The parent is
        // made first so the link has a folder to live in.
        ASSERT_TRUE (outside.createSymbolicLink (link, true));
    }

    juce::StringArray outsideFiles() const
    {
        juce::StringArray names;

        // Recursive, as paths relative to outside, sorted case-sensitively so the result compares
        // with a fixed StringArray.
        for (auto& file : outside.findChildFiles (juce::File::findFiles, true))
            names.add (file.getRelativePathFrom (outside));

        names.sort (false);
        return names;
    }

    juce::File library, outside;
    nlohmann::json list = { { "files", nlohmann::json::array() } };
    juce::int64 totalLength = 0;
};
} // namespace

//==============================================================================
TEST_F (ContainmentTest, TheCleanUpNeverEmptiesATokensFolder)
{
    struct Case
    {
        const char* firstSample;
        juce::File folder;
    };

    // Each case pairs a token path with the folder the test expects that token to resolve to.
    const Case cases[] = {
        { "$tmp$/sweep.tsl", Locations::getTemporaryFolder() },
        { "$app$/sweep.tsl", Locations::getCommonApplicationDataFolder().getChildFile ("Orvo") },
        { "$tarsel$/sweep.tsl", library },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.firstSample);
        // Reset per case, or applyList would resend the entries of earlier cases.
        list = { { "files", nlohmann::json::array() } };
        totalLength = 0;

        // Not in the list: a clean-up that emptied the whole folder of the first entry would
        // remove it.
        auto bystander = c.folder.getChildFile ("bystander.dat");
        test::writeFile (bystander, "not the product's");
        test::writeFile (c.folder.getChildFile ("sweep.tsl"), "sweep");
        addName (c.firstSample, "sweep");
        addName ("$tarsel$/Samples/a.tsl", "aaaa");
        applyList();

        // Both checks below must hold after this run, for the unlisted bystander and for the
        // listed sweep.tsl.
        manager->verifyProductFiles (record(), false, true, {});

        EXPECT_TRUE (bystander.existsAsFile());
        EXPECT_TRUE (c.folder.getChildFile ("sweep.tsl").existsAsFile());
    }
}

TEST_F (ContainmentTest, ALinkedFolderLeadsNoCleanUpOutsideTheLibrary)
{
    plantLink ("Sym");
    test::writeFile (outside.getChildFile ("Samples/a.tsl"), "aaaa");
    test::writeFile (outside.getChildFile ("Samples/victim.tsl"), "victim");
    // Reaches outside through the link. victim.tsl is unlisted, so following the link would make
    // it a stale file to remove.
    addName ("$tarsel$/Sym/Samples/a.tsl", "aaaa");
    applyList();

    manager->verifyProductFiles (record(), false, true, {});

    EXPECT_EQ (outsideFiles(), juce::StringArray ({ "Samples/a.tsl", "Samples/victim.tsl" }));
}

TEST_F (ContainmentTest, DeletionsAndRenamesDoNotFollowLinkedFolders)
{
    plantLink ("Sym");
    test::writeFile (outside.getChildFile ("Samples/a.tsl"), "aaaa");
    test::writeFile (outside.getChildFile ("Samples/b.tsl"), "bbbb");
    test::writeFile (outside.getChildFile ("Samples/c.tsl"), "cccc");
    test::writeFile (library.getChildFile ("Inside/d.tsl"), "dddd");
    const juce::StringArray everything { "Samples/a.tsl", "Samples/b.tsl", "Samples/c.tsl" };

    // The catalogue's delete list.
    {
        // runJob runs the job on this thread, so its effect is checked right after.
        ProductManager::DeleteFilesJob job (*manager, { "$tarsel$/Sym/Samples/a.tsl" });
        job.runJob();
        EXPECT_EQ (outsideFiles(), everything);
    }

    // The rename list, from and into the linked folder, files and folders.
    manager->renameContent ("$tarsel$/Sym/Samples/b.tsl", "$tarsel$/Moved/b.tsl");
    // The trailing slash makes this a folder rename.
    manager->renameContent ("$tarsel$/Sym/Samples/", "$tarsel$/Moved/");
    // A rename into the linked folder: d.tsl must neither leave the library nor land outside.
    manager->renameContent ("$tarsel$/Inside/d.tsl", "$tarsel$/Sym/Samples/d.tsl");
    EXPECT_EQ (outsideFiles(), everything);
    EXPECT_TRUE (library.getChildFile ("Inside/d.tsl").existsAsFile());
    // No target folder is made for a rename refused at the link.
    EXPECT_FALSE (library.getChildFile ("Moved").exists());

    // The uninstall of a product whose files lie behind the link.
    addName ("$tarsel$/Sym/Samples/c.tsl", "cccc");
    applyList();
    // Forced to installed so that deleteProduct runs an uninstall over the listed c.tsl.
    record().state = product::installed;
    ASSERT_TRUE (manager->deleteProduct (1));
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getGeneralPool().getNumJobs() == 0; }));
    // Extra message rounds, for messages posted as the last jobs finish.
    test::runMessages (20);
    EXPECT_EQ (outsideFiles(), everything);
    // The uninstall removes neither the files behind the link nor the link itself.
    EXPECT_TRUE (library.getChildFile ("Sym").isSymbolicLink());
}

// The same renames with no link in the path still move content.
TEST_F (ContainmentTest, RenamesInsideTheLibraryStillMoveFilesAndFolders)
{
    test::writeFile (library.getChildFile ("Old/Samples/a.tsl"), "aaaa");
    test::writeFile (library.getChildFile ("Old/Samples/Deep/b.tsl"), "bbbb");
    test::writeFile (library.getChildFile ("single.tsl"), "single");

    manager->renameContent ("$tarsel$/Old/", "$tarsel$/New/");
    // The target folder Renamed does not exist yet and is made by the rename.
    manager->renameContent ("$tarsel$/single.tsl", "$tarsel$/Renamed/single.tsl");

    EXPECT_TRUE (library.getChildFile ("New/Samples/a.tsl").existsAsFile());
    EXPECT_TRUE (library.getChildFile ("New/Samples/Deep/b.tsl").existsAsFile());
    EXPECT_TRUE (library.getChildFile ("Renamed/single.tsl").existsAsFile());
    EXPECT_FALSE (library.getChildFile ("Old").exists());
    EXPECT_FALSE (library.getChildFile ("single.tsl").exists());
}

//==============================================================================
TEST (ContainedFolderTest, AWalkStopsAtALinkAndStaysBelowItsRoot)
{
    auto root = test::makeFolder ("root");
    auto elsewhere = test::makeFolder ("elsewhere");
    ASSERT_TRUE (elsewhere.createSymbolicLink (root.getChildFile ("link"), true));

    // The third argument allows missing folders to be made, yet a path through the link is
    // refused.
    EXPECT_FALSE (ContainedFolder::openParentOf (root, root.getChildFile ("link/file"), true).isValid());
    EXPECT_FALSE (ContainedFolder::openParentOf (root, root.getChildFile ("link/deeper/file"), true).isValid());
    EXPECT_FALSE (elsewhere.getChildFile ("deeper").exists()) << "nothing made behind the link";
    EXPECT_FALSE (ContainedFolder::openParentOf (root, root, true).isValid()) << "the root is never a target";
    // A target wholly outside the root.
    EXPECT_FALSE (ContainedFolder::openParentOf (root, elsewhere.getChildFile ("file"), true).isValid());

    // Inside the root, the missing parents a and b are made.
    auto made = ContainedFolder::openParentOf (root, root.getChildFile ("a/b/file"), true);
    EXPECT_TRUE (made.isValid());
    EXPECT_TRUE (root.getChildFile ("a/b").isDirectory());
}

TEST (ContainedFolderTest, RealPathsSeeThroughLinks)
{
    auto source = test::makeFolder ("source");
    auto links = test::makeFolder ("links");
    ASSERT_TRUE (source.createSymbolicLink (links.getChildFile ("to source"), true));
    test::writeFile (source.getChildFile ("file"), "x");

    EXPECT_TRUE (ContainedFolder::isSameOrInside (source, links.getChildFile ("to source")));
    // Holds for a path that does not exist, since inner and deeper are never created.
    EXPECT_TRUE (ContainedFolder::isSameOrInside (source, links.getChildFile ("to source/inner/deeper")));
    EXPECT_FALSE (ContainedFolder::isSameOrInside (source, links));
    EXPECT_TRUE (ContainedFolder::isSameFile (source.getChildFile ("file"), links.getChildFile ("to source/file")));
}

TEST (PartFileTest, OnlyPartFilesNobodyHoldsAreRemoved)
{
    auto root = test::makeFolder ("root");
    auto target = root.getChildFile ("Samples/a.tsl");

    // Two writers for the same target, each writing to its own part file.
    PartFile first (root, target), second (root, target);
    ASSERT_TRUE (first.write ("first", 5));
    ASSERT_TRUE (second.write ("second", 6));
    EXPECT_NE (first.getPartFile(), second.getPartFile()) << "each writer has a name of its own";

    // Left by a run that was killed: nobody holds it.
    auto abandoned = target.getSiblingFile (".a.tsl.00000000deadbeef" + juce::String (PartFile::suffix));
    test::writeFile (abandoned, "old");
    auto otherTarget = target.getSiblingFile (".b.tsl.00000000deadbeef" + juce::String (PartFile::suffix));
    test::writeFile (otherTarget, "other");

    auto folder = ContainedFolder::open (root, target.getParentDirectory(), false);
    // removeUnused is asked only about a.tsl and returns an empty array in this case.
    EXPECT_TRUE (PartFile::removeUnused (folder, { "a.tsl" }).isEmpty());

    EXPECT_FALSE (abandoned.exists());
    EXPECT_TRUE (otherTarget.exists()) << "not a part file of the named targets";
    EXPECT_TRUE (first.getPartFile().existsAsFile());
    EXPECT_TRUE (second.getPartFile().existsAsFile());

    // Both commits succeed. second commits last, so its content is what the target holds.
    EXPECT_EQ (first.commit (0), PartFile::CommitResult::done);
    EXPECT_EQ (second.commit (0), PartFile::CommitResult::done);
    EXPECT_EQ (target.loadFileAsString(), "second");
}
