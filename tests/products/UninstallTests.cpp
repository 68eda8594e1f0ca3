/*
 * Drives ProductManager::deleteProduct against real files in a test library folder and in the
 * plug-in folders. The UninstallTest fixture registers the library for the family, makes the
 * manager and sets a plug-in folder on it. loadProduct loads a one-product catalogue, feeds it a
 * file list and marks it installed. uninstall() starts the job and runs the message loop until the
 * delete action has arrived and the general pool has drained. The tests then check which files and
 * folders remain, the record's state, errors reported to the listener, and log lines. Two tests
 * need root, because they remount folders read-only so that even root cannot delete from them.
 */
#include "platform/Locations.h"
#include "products/jobs/PluginFacts.h"
#include "tests/products/ManagerTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedMount.h"
#include "tests/support/SystemCommand.h"

#include <gtest/gtest.h>

/*  Uninstalling a product: its content, its emptied folders and its plug-in binaries. */

namespace
{
using test::catalogueDocument;
using test::logHas;
using test::productObject;

class UninstallTest : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        // The library folder is stored before the manager is made. The plug-in folder is set
        // afterwards, on the manager itself.
        test::ManagerTest::SetUp();
        library = test::makeFolder ("library");
        storeLibraryFolder ("Tarsel", library);
        makeManager();
        pluginFolder = test::makeFolder ("VST plug-ins");
        manager->setVst2Folder (pluginFolder.getFullPathName(), false);
    }

    /** Loads one Tarsel product with the listed files (names below "$tarsel$/", or
        starting with a token), marked installed.
    */
    void loadProduct (juce::int32 id, const std::string& name, const std::vector<std::string>& names)
    {
        productId = id;
        load (catalogueDocument ({ "Tarsel" }, { productObject (id, "Tarsel", "main", name) }));
        ASSERT_TRUE (manager->hasProduct (id));
        // Waits for the jobs the load itself starts, so they are done before the file list and the
        // uninstall begin.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));

        // Each entry claims 4 bytes, so total_length is 4 times the number of names. For example,
        // six names give 24.
        nlohmann::json list = { { "files", nlohmann::json::array() }, { "total_length", 4 * names.size() } };

        for (auto& n : names)
            list["files"].push_back ({ { "NAME", n[0] == '$' ? n : "$tarsel$/" + n }, { "SIZE", 4 }, { "CRC32C", 1 } });

        ASSERT_TRUE (manager->updateFileList (record(), juce::String (list.dump())));
        // The list is taken over through the message thread, and fileListPending clears only once
        // it has landed.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return ! record().fileListPending; }));
        // No check has run, so state and completion are set by hand. Listener events and actions
        // are cleared so that later assertions see only what the uninstall produced.
        record().state = product::installed;
        record().completion = 1.0;
        listener.events.clear();
        actions.messages.clear();
    }

    /** Writes the content files of the list below the library folder. */
    void writeContent (const std::vector<std::string>& names)
    {
        for (auto& n : names)
            test::writeFile (library.getChildFile (n), "data");
    }

    /** The plug-in binaries of the three formats, as the installer leaves them. */
    juce::Array<juce::File> writePlugins()
    {
        // One binary per plug-in format: a file in the plug-in folder, a binary inside a bundle in
        // the Vst3 plug-in folder, and one inside a bundle under the common program files folder.
        juce::Array<juce::File> binaries {
            pluginFolder.getChildFile ("Tarsel.dll"),
            Locations::getVst3PluginFolder().getChildFile ("Tarsel.vst3/Contents/x86_64-win/Tarsel.vst3"),
            Locations::getCommonProgramFilesFolder().getChildFile ("Avid/Audio/Plug-Ins/Tarsel.aaxplugin/Contents/x64/Tarsel.aaxplugin")
        };

        for (auto& binary : binaries)
            test::writeFile (binary, "binary");

        return binaries;
    }

    void uninstall()
    {
        // deleteProduct returns false when it refuses to start. Every caller here expects it to be
        // accepted.
        ASSERT_TRUE (manager->deleteProduct (productId));
        auto done = "flash:delete:" + juce::String (productId);
        // Waits for the "flash:delete:<id>" action, then gives posted messages 20 rounds. It waits
        // again for the pool to drain, because a follow-up check can still be running, and gives
        // its messages another 20 rounds.
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return actions.messages.contains (done); }));
        test::runMessages (20);
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
        test::runMessages (20);
    }

    // Collects the listener's "error <text>" events, with the prefix removed, in the order they
    // arrived.
    juce::StringArray errors() const
    {
        juce::StringArray found;

        for (auto& e : listener.events)
            if (e.startsWith ("error "))
                found.add (e.fromFirstOccurrenceOf ("error ", false, false));

        return found;
    }

    // The record is looked up anew through the manager on every call, never held.
    product::Instance& record() { return manager->getProduct (productId); }

    juce::File library, pluginFolder;
    juce::int32 productId = 0;
};

// One file at the top and four in nested folders, so that emptied folders at several depths can be
// checked: Samples, Presets/Bass and Wavetables.
const std::vector<std::string> tarselFiles { "Tarsel Read Me.txt",
                                             "Tarsel Factory/Samples/Core 1.tsl",
                                             "Tarsel Factory/Samples/Core 2.tsl",
                                             "Tarsel Factory/Presets/Bass/Deep Bass.fxp",
                                             "Tarsel Factory/Wavetables/Init.tsw" };
} // namespace

//==============================================================================
TEST_F (UninstallTest, EverythingGoesAndTheProductIsNotInstalled)
{
    auto names = tarselFiles;
    // The installer is listed under "$tmp$", outside the library folder.
    names.push_back ("$tmp$/Tarsel Installer.exe");
    loadProduct (1001, "Tarsel", names);
    writeContent (tarselFiles);
    auto plugins = writePlugins();
    auto installer = juce::File (manager->resolvePlaceholders ("$tmp$/Tarsel Installer.exe"));
    // Written so the test can show that the job leaves it in place.
    test::writeFile (installer, "#!/bin/sh\n");

    uninstall();

    for (auto& n : tarselFiles)
        EXPECT_FALSE (library.getChildFile (n).exists()) << n;

    for (auto& plugin : plugins)
        EXPECT_FALSE (plugin.exists()) << plugin.getFullPathName();

    // The bundles go whole; the folders that held content go once empty; the library stays.
    EXPECT_FALSE (Locations::getVst3PluginFolder().getChildFile ("Tarsel.vst3").exists());
    // These folders held only listed files, so they go once those files are deleted.
    EXPECT_FALSE (library.getChildFile ("Tarsel Factory/Samples").exists());
    EXPECT_FALSE (library.getChildFile ("Tarsel Factory/Presets/Bass").exists());
    EXPECT_TRUE (library.isDirectory()) << "a file at the top took the library folder with it";
    EXPECT_TRUE (installer.existsAsFile()) << "the installer is not the job's to delete";

    // After a clean uninstall the record is not installed, has zero completion, is off the queue
    // and shows full check progress.
    EXPECT_EQ (record().state, product::notInstalled);
    EXPECT_EQ (record().completion, 0.0);
    EXPECT_EQ (record().queueState, product::none);
    EXPECT_EQ (record().checkProgress, 1.0);
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");
    EXPECT_EQ (actions.messages, juce::StringArray ("flash:delete:1001"));
    // Only lower bounds are set, because the number of updates the job and the follow-up check
    // post is not pinned.
    EXPECT_GE (listener.count ("progressUpdate 1001"), 2);
    EXPECT_GE (listener.count ("stateUpdate 1001"), 3);
    // The plug-in removal logs its request for admin rights here too.
    EXPECT_TRUE (logHas ("Requesting admin access to uninstall plugin"));
}

TEST_F (UninstallTest, FilesThatAreAlreadyGoneCountAsDeleted)
{
    // The files are listed but never written. Missing files count as deleted and raise no error.
    loadProduct (1101, "Glass Horizons", tarselFiles);

    uninstall();

    EXPECT_EQ (record().state, product::notInstalled);
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");
}

TEST_F (UninstallTest, FoldersWithTheUsersFilesStay)
{
    loadProduct (1101, "Glass Horizons", tarselFiles);
    writeContent (tarselFiles);
    // Two files of the user's own, a visible one and a dot file, sit in listed folders. Each keeps
    // its folder alive.
    test::writeFile (library.getChildFile ("Tarsel Factory/Presets/Bass/My Bass.fxp"), "mine");
    test::writeFile (library.getChildFile ("Tarsel Factory/Wavetables/.hidden"), "mine too");

    uninstall();

    EXPECT_EQ (library.getChildFile ("Tarsel Factory/Presets/Bass/My Bass.fxp").loadFileAsString(), "mine");
    EXPECT_TRUE (library.getChildFile ("Tarsel Factory/Wavetables/.hidden").existsAsFile());
    EXPECT_FALSE (library.getChildFile ("Tarsel Factory/Presets/Bass/Deep Bass.fxp").exists());
    // Samples held nothing but listed files, so it still goes.
    EXPECT_FALSE (library.getChildFile ("Tarsel Factory/Samples").exists());
    EXPECT_EQ (record().state, product::notInstalled);
}

TEST_F (UninstallTest, ALinkIsRemovedButNotWhatItPointsTo)
{
    loadProduct (1101, "Glass Horizons", tarselFiles);
    writeContent (tarselFiles);
    auto outside = test::makeFolder ("outside").getChildFile ("keep.tsl");
    test::writeFile (outside, "keep");
    // The first listed file is replaced by a link to a file outside the library.
    auto linked = library.getChildFile (tarselFiles[0]);
    linked.deleteFile();
    ASSERT_TRUE (outside.createSymbolicLink (linked, true));

    uninstall();

    // The link itself is removed, and the file it pointed to keeps its content.
    EXPECT_FALSE (linked.isSymbolicLink());
    EXPECT_EQ (outside.loadFileAsString(), "keep");
    EXPECT_EQ (record().state, product::notInstalled);
}

TEST_F (UninstallTest, AFileThatCannotBeDeletedLeavesTheProductIncomplete)
{
    ASSERT_TRUE (test::isRoot()) << "a read-only mount needs root";

    auto names = tarselFiles;
    // An extra listed file that will sit on a read-only mount.
    names.push_back ("Locked/Kept.tsl");
    loadProduct (1101, "Glass Horizons", names);
    writeContent (tarselFiles);

    auto locked = library.getChildFile ("Locked");
    locked.createDirectory();
    // A tmpfs is mounted over Locked and the file written into it. The mount is then switched to
    // read-only, so the file cannot be deleted even by root.
    auto mount = test::ScopedMount::tmpfs (locked, "size=1m");
    ASSERT_TRUE (mount->isMounted());
    test::writeFile (locked.getChildFile ("Kept.tsl"), "data");
    ASSERT_EQ (test::runCommand ({ "mount", "-o", "remount,ro", locked.getFullPathName() }), 0);

    uninstall();

    // A single error names the product, and the deletion goes on with the other files.
    EXPECT_EQ (errors(), juce::StringArray ("Unable to delete all files in \"Glass Horizons\""));
    EXPECT_TRUE (locked.getChildFile ("Kept.tsl").existsAsFile());

    for (auto& n : tarselFiles)
        EXPECT_FALSE (library.getChildFile (n).exists()) << "the other files are still tried: " << n;

    // The check that follows keeps it incomplete: one file is still there.
    EXPECT_EQ (record().state, product::incomplete);
    // The failure adds no action beyond the delete.
    EXPECT_EQ (actions.messages, juce::StringArray ("flash:delete:1101"));
}

TEST_F (UninstallTest, PluginBinariesThatNeedRightsGoInOneElevatedStep)
{
    ASSERT_TRUE (test::isRoot()) << "read-only mounts need root";

    loadProduct (1001, "Tarsel", { "$tmp$/Tarsel Installer.exe" });
    auto plugins = writePlugins();

    // The VST2 and VST3 binaries sit where even root cannot delete them; the AAX bundle does not.
    std::vector<std::unique_ptr<test::ScopedMount>> mounts;

    // For each of the two folders, the contents are copied aside, a tmpfs is mounted over the
    // folder, the contents are copied back and the mount is switched to read-only. The binaries
    // stay at their paths but become undeletable.
    for (auto folder : { pluginFolder, Locations::getVst3PluginFolder() })
    {
        auto kept = test::makeFolder ("kept");
        ASSERT_TRUE (folder.copyDirectoryTo (kept));
        mounts.push_back (test::ScopedMount::tmpfs (folder, "size=1m"));
        ASSERT_TRUE (mounts.back()->isMounted());
        ASSERT_TRUE (kept.copyDirectoryTo (folder));
        ASSERT_EQ (test::runCommand ({ "mount", "-o", "remount,ro", folder.getFullPathName() }), 0);
    }

    // ScopedEnvironment points the elevation at the test launcher named by PELIO_TEST_ELEVATE for
    // this test only. The launcher's log file is read back as one line per call.
    auto log = test::makeFolder ("launcher").getChildFile ("launcher.log");
    test::ScopedEnvironment launcher ("PELIO_ELEVATE", PELIO_TEST_ELEVATE);
    test::ScopedEnvironment launcherLog ("PELIO_TEST_ELEVATE_LOG", log.getFullPathName().toRawUTF8());

    uninstall();

    juce::StringArray calls;
    calls.addLines (log.loadFileAsString().trim());
    // Both undeletable binaries go through one elevated call, carrying "--elevatedfilecopy".
    ASSERT_EQ (calls.size(), 1) << calls.joinIntoString ("\n");
    EXPECT_TRUE (calls[0].contains ("--elevatedfilecopy"));

    // The binary that was not on a mount is deleted directly. The two mounted ones survive.
    EXPECT_FALSE (plugins[2].exists());
    EXPECT_TRUE (plugins[0].existsAsFile());
    EXPECT_TRUE (plugins[1].existsAsFile());

    // The job does not report binaries that stayed; the next check shows them.
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");
}

TEST_F (UninstallTest, TheCompanionToolTakesOnlyItsOwnExecutable)
{
    // Loads the product under the companion tool's own id, with only an installer listed.
    loadProduct (product::PluginFacts::companionToolId, "Dovrel", { "$tmp$/Dovrel Setup.exe" });
    auto plugins = writePlugins();
    auto tool = product::PluginFacts::getCompanionToolExecutable();
    test::writeFile (tool, "tool");

    uninstall();

    // The tool's executable is removed, but the family's plug-in binaries from writePlugins all
    // stay.
    EXPECT_FALSE (tool.exists());

    for (auto& plugin : plugins)
        EXPECT_TRUE (plugin.existsAsFile()) << "the family's plug-in went with the tool: " << plugin.getFullPathName();

    EXPECT_EQ (record().state, product::notInstalled);
}

TEST_F (UninstallTest, AFamilyHoldingAPathSteersNoPluginRemoval)
{
    // Where the binary names made from these families would lead.
    auto sandbox = Locations::getHomeFolder();
    // Files placed where a binary name built from one of these families could lead: the home
    // folder and the plug-in folder.
    const juce::File victims[] = { sandbox.getChildFile ("victim.dll"),
                                   sandbox.getChildFile ("victim.vst3"),
                                   pluginFolder.getChildFile ("Victim.dll") };

    // Each family carries parent-folder steps or is an absolute path.
    for (auto* family : { "../victim", "Sub/../../victim", "/victim" })
    {
        SCOPED_TRACE (family);

        for (auto& victim : victims)
            test::writeFile (victim, "someone else's");

        // Each family is loaded fresh as both the catalogue family and the product's family.
        load (catalogueDocument ({ family }, { productObject (1001, family, "main", "Victim") }));
        ASSERT_TRUE (manager->hasProduct (1001));
        productId = 1001;

        nlohmann::json list = { { "files", { { { "NAME", "$tmp$/Victim Installer.exe" }, { "SIZE", 4 }, { "CRC32C", 1 } } } },
                                { "total_length", 4 } };
        ASSERT_TRUE (manager->updateFileList (record(), juce::String (list.dump())));
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return ! record().fileListPending && manager->getGeneralPool().getNumJobs() == 0; }));
        record().state = product::installed;

        uninstall();

        for (auto& victim : victims)
            EXPECT_TRUE (victim.existsAsFile()) << victim.getFullPathName();

        // PluginLocations::make gives an empty binary name for such a family. That leaves
        // getPluginFiles empty and isPluginInstalled false, which is why nothing outside is
        // touched.
        auto locations = product::PluginLocations::make (family, "Victim", pluginFolder.getFullPathName());
        EXPECT_TRUE (locations.binaryName.isEmpty());
        EXPECT_TRUE (product::PluginFacts::getPluginFiles (locations).isEmpty());
        EXPECT_FALSE (product::PluginFacts::isPluginInstalled (1001, locations));
    }
}

TEST_F (UninstallTest, OnlyKnownIdleProductsCanBeUninstalled)
{
    loadProduct (1101, "Glass Horizons", tarselFiles);
    writeContent (tarselFiles);

    struct Case
    {
        juce::int32 state, queueState;
        bool accepted;
    };

    // Every case is either not in a deletable state or still busy on the queue. None is accepted,
    // and none may start a job.
    const Case cases[] = {
        { product::unknown, product::none, false },
        { product::notAvailable, product::none, false },
        { product::installed, product::queued, false },
        { product::incomplete, product::downloading, false },
        { product::installed, product::verifying, false },
    };

    for (auto& c : cases)
    {
        record().state = c.state;
        record().queueState = c.queueState;
        EXPECT_EQ (manager->deleteProduct (1101), c.accepted) << c.state << " " << c.queueState;
        EXPECT_EQ (manager->getGeneralPool().getNumJobs(), 0);
    }

    record().queueState = product::none;
    // An id that is not in the catalogue is refused, and the content stays on disk.
    EXPECT_FALSE (manager->deleteProduct (4242));
    EXPECT_TRUE (library.getChildFile (tarselFiles[0]).existsAsFile());
}

TEST_F (UninstallTest, TheLibraryFolderStaysWhenItEmpties)
{
    loadProduct (1101, "Glass Horizons", { "Top 1.tsl", "Top 2.tsl" });
    library.getChildFile ("Presets").deleteRecursively(); // made for the family at load
    writeContent ({ "Top 1.tsl", "Top 2.tsl" });

    uninstall();

    // Only top-level files were listed. Once they are deleted the library is empty but stays a
    // folder.
    EXPECT_TRUE (test::getChildNames (library).isEmpty()) << test::getChildNames (library).joinIntoString (", ");
    EXPECT_TRUE (library.isDirectory());
    EXPECT_EQ (record().state, product::notInstalled);
}
