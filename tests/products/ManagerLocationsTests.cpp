/*
 * Drives the product manager through its folder handling against real directories and, where root
 * allows, real mounted disks. Each test stores settings or a catalogue through the ManagerTest
 * fixture's helpers, loads it with load, then checks the family folders, the per-family settings
 * file, the log and the listener's event list. readSetting reads a family's stored settings, and
 * candidatesBelow narrows the machine's library candidates to disks the test created, so a test
 * sees only its own volumes. Tests that rebuild the manager call makeManager before load. The
 * state-file test resets manager, session and settings before mounting over the data folder, then
 * calls SetUp again.
 */
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "products/SettingsKeys.h"
#include "services/Logging.h"
#include "services/SafeJson.h"
#include "tests/products/ManagerTestSupport.h"
#include "tests/support/ScopedMount.h"
#include "tests/support/SystemCommand.h"

#include <gtest/gtest.h>

using test::logHas;

/*  Family folders, user folders, renaming content and the state file on real file systems. */

namespace
{
using test::catalogueDocument;
using test::productObject;

// Builds a new Orvo::JsonFile from the family's settings path on each call and returns the key's
// value, or an empty string when the key is absent.
juce::String readSetting (const juce::String& family, const juce::String& key)
{
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
    return familySettings.get (key, juce::String());
}

/** The candidates of the machine that lie below a folder: the test's own disks. */
std::function<juce::Array<Drives::Volume>()> candidatesBelow (const juce::File& folder)
{
    // Captures the folder by value, so the returned query outlives the caller's File. The scan
    // runs again on every call, so mounts and remounts made after the query was built are seen.
    return [folder]
    {
        juce::Array<Drives::Volume> found;

        // Keeps each candidate whose root lies inside the folder, in the order
        // getLibraryCandidates returns them. The disk test relies on that order when it expects
        // the big disk first.
        for (auto& volume : Drives::getLibraryCandidates())
            if (juce::File (volume.root).isAChildOf (folder))
                found.add (volume);

        return found;
    };
}

} // namespace

//==============================================================================
using ManagerLocations = test::ManagerTest;

// A library folder stored before load becomes the family's folder as is. The user folder instead
// is the default user content root plus the family name in lower case, created on disk and written
// to settings. The listener must hear familyAdded first and productsLoaded last.
TEST_F (ManagerLocations, RegisteringAFamilySetsUpItsFoldersAndLogsTheRights)
{
    auto library = test::makeFolder ("Tarsel library");
    storeLibraryFolder ("Tarsel", library);
    load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "main", "Tarsel") }));

    auto userFolder = juce::File (SettingsKeys::getDefaultUserContentRoot()).getChildFile ("tarsel");
    EXPECT_EQ (readSetting ("Tarsel", SettingsKeys::userFolder), userFolder.getFullPathName());
    EXPECT_TRUE (userFolder.isDirectory());
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), library.getFullPathName());
    EXPECT_TRUE (logHas ("Family: Tarsel @ \"" + library.getFullPathName() + "\" : normal"));
    EXPECT_EQ (listener.events.indexOf ("familyAdded Tarsel"), 0);
    EXPECT_EQ (listener.events.strings.getLast(), "productsLoaded");
    EXPECT_EQ (manager->getFamilies(), juce::StringArray ({ "Tarsel" }));
}

// For Tarsel, with no stored library folder, the folder comes from the registry's legacy content
// path and is copied into its settings. setLibraryFolder then writes the new path back to the
// registry and notifies listeners with pathsChanged.
TEST_F (ManagerLocations, TheFlagshipFamilyTakesItsFolderFromTheRegistryAndMirrorsItBack)
{
    auto legacy = test::makeFolder ("legacy content");
    ASSERT_TRUE (Registry::setValue (SettingsKeys::legacyContentPath, legacy.getFullPathName()));
    load (catalogueDocument ({ "Tarsel" }, {}));

    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), legacy.getFullPathName());
    EXPECT_EQ (readSetting ("Tarsel", SettingsKeys::libraryFolder), legacy.getFullPathName());

    auto moved = test::makeFolder ("moved content");
    manager->setLibraryFolder ("Tarsel", moved.getFullPathName(), true);
    EXPECT_EQ (Registry::getValue (SettingsKeys::legacyContentPath), moved.getFullPathName());
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), moved.getFullPathName());
    EXPECT_TRUE (listener.events.contains ("pathsChanged"));
}

// Loads one name that climbs out with ../ and one containing $, and the checks cover the first. It
// gets an empty folder, no lower-cased evil folder appears beside the shared documents or in home,
// and the refusal is logged with the name.
TEST_F (ManagerLocations, HostileFamilyNamesGetNoFolders)
{
    load (catalogueDocument ({ "../../Evil", "Ta$rsel" }, {}));

    EXPECT_EQ (manager->getFamilyFolder ("../../Evil"), "");
    EXPECT_FALSE (Locations::getSharedDocumentsFolder().getSiblingFile ("evil").exists());
    EXPECT_FALSE (Locations::getHomeFolder().getChildFile ("evil").exists());
    EXPECT_TRUE (logHas ("refused the name \"../../Evil\""));
}

// Needs root to mount two ext4 images of 512 MiB and 128 MiB. The larger is remounted read-only,
// so the default must skip it and use the smaller writable one, under Orvo/<family> library.
TEST_F (ManagerLocations, TheDefaultLibraryGoesToTheWritableDiskWithMostSpaceAndTheNextFamilyBesideIt)
{
    auto disks = test::makeFolder ("disks");
    auto bigReadOnly = test::ScopedMount::ext4 (disks.getChildFile ("big"), 512LL * 1024 * 1024, "BIG");
    auto small = test::ScopedMount::ext4 (disks.getChildFile ("small"), 128LL * 1024 * 1024, "SMALL");
    ASSERT_TRUE (bigReadOnly->isMounted() && small->isMounted()) << "mounting needs root";
    // Remounting after mounting keeps the volume listed as a candidate, which the next checks
    // confirm, so the choice rests on writability rather than presence.
    ASSERT_EQ (test::runCommand ({ "mount", "-o", "remount,ro", bigReadOnly->getFolder().getFullPathName() }), 0);

    // Limits the manager to the two test disks, so the machine's real drives cannot win on free
    // space.
    manager->setLibraryCandidatesQuery (candidatesBelow (disks));
    ASSERT_EQ (candidatesBelow (disks)().size(), 2);
    // Candidate roots end in a slash, so one is appended to the mount folder before comparing.
    EXPECT_EQ (candidatesBelow (disks)()[0].root, bigReadOnly->getFolder().getFullPathName() + "/");

    load (catalogueDocument ({ "Tarsel" }, {}));
    auto expected = small->getFolder().getChildFile ("Orvo/Tarsel library");
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), expected.getFullPathName());
    EXPECT_TRUE (expected.isDirectory()) << "created after loading";

    // A family that arrives later goes beside the first.
    load (catalogueDocument ({ "Tarsel", "Quenmark" }, {}));
    // Quenmark's folder is placed as a sibling of Tarsel's, named after the family, and the result
    // is saved in its own settings.
    EXPECT_EQ (manager->getFamilyFolder ("Quenmark"), small->getFolder().getChildFile ("Orvo/Quenmark library").getFullPathName());
    EXPECT_EQ (readSetting ("Quenmark", SettingsKeys::libraryFolder), manager->getFamilyFolder ("Quenmark"));

    // Without a usable disk there is no default.
    manager->setLibraryCandidatesQuery (candidatesBelow (bigReadOnly->getFolder()));
    // With only the read-only disk left as a candidate, the answer is an empty string.
    EXPECT_EQ (manager->defaultLibraryFolder ("Other", false), "");

    // Destroys the manager now, while the local mounts are still alive, rather than later with the
    // fixture after they leave scope.
    manager.reset();
}

// Tarsel's stored folder, Tarsel stuff, does not follow the <family> library pattern. Quenmark
// still lands in the same parent as Quenmark library, and that folder is created.
TEST_F (ManagerLocations, TheSiblingRuleFollowsAnExistingLibraryFolder)
{
    auto mine = test::makeFolder ("my content");
    storeLibraryFolder ("Tarsel", mine.getChildFile ("Tarsel stuff"));
    // Created after storing but before load, so the folder exists when the manager reads it.
    mine.getChildFile ("Tarsel stuff").createDirectory();
    load (catalogueDocument ({ "Tarsel", "Quenmark" }, {}));

    EXPECT_EQ (manager->getFamilyFolder ("Quenmark"), mine.getChildFile ("Quenmark library").getFullPathName());
    EXPECT_TRUE (mine.getChildFile ("Quenmark library").isDirectory());
}

// A stored folder on an absent drive stays the family's folder, so placeholders still point at it.
// ensureLibraryFolders(false) reports failure and must not create the missing root.
TEST_F (ManagerLocations, ALibraryFolderOnAMissingDriveStillSetsThePlaceholder)
{
    const juce::String missing = "/nonexistent-drive-of-the-test/Orvo/Tarsel library";
    storeLibraryFolder ("Tarsel", juce::File (missing));
    load (catalogueDocument ({ "Tarsel" }, {}));

    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), missing);
    EXPECT_FALSE (manager->ensureLibraryFolders (false));
    EXPECT_FALSE (juce::File ("/nonexistent-drive-of-the-test").exists());
}

// Each pass stores one value and runs a fresh manager. The value must be refused, logged with the
// stored text and replaced in settings by the default on the single test disk, and $tarsel$ must
// then resolve inside that default.
TEST_F (ManagerLocations, ALibraryFolderFromTheSettingsFileThatTheUserCouldNotPickIsNeverUsed)
{
    // Another program (or a server's file in the wrong place) may have written the shared file.
    // The system folders here are ones where nothing can be made, should the rule break.
    auto disk = test::makeFolder ("disk");
    // The only candidate's root is this folder, so Tarsel's default is Orvo/Tarsel library below
    // it.
    auto expected = disk.getChildFile ("Orvo/Tarsel library").getFullPathName();
    auto links = test::makeFolder ("links");
    auto toData = links.getChildFile ("data");
    ASSERT_TRUE (Locations::getApplicationDataFolder().createDirectory());
    // Makes links/data a symbolic link to the application data folder, so a stored path through
    // the link reaches that folder under another name.
    ASSERT_TRUE (Locations::getApplicationDataFolder().createSymbolicLink (toData, true));
    // A home file that a stored home folder would reach as $tarsel$/.bashrc; after the loop its
    // content must be unchanged.
    auto victim = Locations::getHomeFolder().getChildFile (".bashrc");
    test::writeFile (victim, "mine");

    // The stored values are the home folder itself, kernel file systems, a path through the link,
    // the shared documents tarsel folder, a desktop folder and a relative path.
    for (auto stored : { Locations::getHomeFolder().getFullPathName(),
                         juce::String ("/proc"),
                         juce::String ("/sys/Tarsel library"),
                         toData.getFullPathName(),
                         Locations::getSharedDocumentsFolder().getChildFile ("tarsel").getFullPathName(),
                         Locations::getHomeFolder().getChildFile ("Desktop/Tarsel").getFullPathName(),
                         juce::String ("relative/Tarsel library") })
    {
        {
            // The inner block ends this JsonFile's life before makeManager runs.
            Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Tarsel"));
            familySettings.set (SettingsKeys::libraryFolder, stored);
            ASSERT_TRUE (familySettings.save());
        }

        makeManager();
        manager->setLibraryCandidatesQuery ([disk]
                                            {
                                                Drives::Volume volume;
                                                volume.root = disk.getFullPathName() + "/";
                                                return juce::Array<Drives::Volume> { volume }; });
        load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "main", "Tarsel") }));

        EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), expected) << stored;
        // The placeholder resolves against the default folder, so this path points into the test
        // disk, not at the home file.
        EXPECT_EQ (manager->resolvePlaceholders ("$tarsel$/.bashrc"), expected + "/.bashrc") << stored;
        EXPECT_EQ (readSetting ("Tarsel", SettingsKeys::libraryFolder), expected) << "the default takes its place: " << stored;
        EXPECT_TRUE (logHas ("Library folder of Tarsel refused: \"" + stored + "\". Not a suitable location for content: ")) << stored;
        EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), expected);
    }

    EXPECT_EQ (victim.loadFileAsString(), "mine");

    // Without a default the family has no folder at all, rather than the refused one.
    storeLibraryFolder ("Tarsel", juce::File ("/proc"));
    makeManager();
    // An empty candidate list leaves no default, so the refused /proc is not kept either, and
    // verify finds product 1 not installed.
    manager->setLibraryCandidatesQuery ([]
                                        { return juce::Array<Drives::Volume>(); });
    load (catalogueDocument ({ "Tarsel" }, { productObject (1, "Tarsel", "main", "Tarsel") }));
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), "");
    EXPECT_EQ (manager->readLibraryFolder ("Tarsel"), "");
    manager->verify (1, false, false);
    EXPECT_EQ (manager->getProduct (1).state, product::notInstalled);
}

// Moving with the flag true merges the old user folder into the new one. Identical files stay
// once, and a clash with different content keeps the target's file and renames the moved one with
// a (2) suffix. Nested folders, dot files and names starting with a tilde come along, and the
// emptied old folder is deleted.
TEST_F (ManagerLocations, MovingTheUserRootKeepsOneCopyOfIdenticalFilesAndBothOfDifferentOnes)
{
    load (catalogueDocument ({ "Tarsel" }, {}));
    auto oldFolder = juce::File (readSetting ("Tarsel", SettingsKeys::userFolder));
    ASSERT_TRUE (oldFolder.isDirectory());

    auto newRoot = test::makeFolder ("new root");
    auto newFolder = newRoot.getChildFile ("tarsel");
    test::writeFile (oldFolder.getChildFile ("likes.csv"), "same");
    test::writeFile (newFolder.getChildFile ("likes.csv"), "same");
    test::writeFile (oldFolder.getChildFile ("User presets/Pad.fxp"), "mine");
    test::writeFile (newFolder.getChildFile ("User presets/Pad.fxp"), "theirs");
    test::writeFile (oldFolder.getChildFile ("User presets/Deep/Lead.fxp"), "lead");
    test::writeFile (oldFolder.getChildFile ("User presets/.DS_Store"), "junk");
    // getChildFile would read a leading ~ as the home folder, so the path is joined by hand to
    // keep the tilde as part of the name.
    test::writeFile (juce::File (oldFolder.getFullPathName() + "/~notes.txt"), "tilde");
    // An empty sibling folder checks that removal stops at the old user folder and leaves its
    // neighbours alone.
    auto neighbour = oldFolder.getSiblingFile ("unrelated");
    neighbour.createDirectory();

    manager->setUserContentRoot (newRoot.getFullPathName(), true);

    EXPECT_EQ (readSetting ("Tarsel", SettingsKeys::userFolder), newFolder.getFullPathName());
    EXPECT_EQ (newFolder.getChildFile ("likes.csv").loadFileAsString(), "same");
    EXPECT_EQ (test::getChildNames (newFolder.getChildFile ("User presets")),
               juce::StringArray ({ ".DS_Store", "Deep", "Pad(2).fxp", "Pad.fxp" }))
        << test::getChildNames (newFolder.getChildFile ("User presets")).joinIntoString ("|");
    EXPECT_EQ (newFolder.getChildFile ("User presets/Pad.fxp").loadFileAsString(), "theirs");
    EXPECT_EQ (newFolder.getChildFile ("User presets/Pad(2).fxp").loadFileAsString(), "mine");
    EXPECT_EQ (newFolder.getChildFile ("User presets/Deep/Lead.fxp").loadFileAsString(), "lead");
    EXPECT_EQ (juce::File (newFolder.getFullPathName() + "/~notes.txt").loadFileAsString(), "tilde");
    EXPECT_FALSE (oldFolder.exists()) << "emptied and removed";
    EXPECT_TRUE (neighbour.isDirectory()) << "an empty folder beside it is not ours to remove";
}

// With the flag false, the new <root>/tarsel folder is recorded and created, but the old folder's
// files stay where they were.
TEST_F (ManagerLocations, AChangedUserRootWithoutMovingStillUpdatesTheFolder)
{
    load (catalogueDocument ({ "Tarsel" }, {}));
    auto oldFolder = juce::File (readSetting ("Tarsel", SettingsKeys::userFolder));
    test::writeFile (oldFolder.getChildFile ("likes.csv"), "kept");

    auto newRoot = test::makeFolder ("other root");
    manager->setUserContentRoot (newRoot.getFullPathName(), false);

    EXPECT_EQ (readSetting ("Tarsel", SettingsKeys::userFolder), newRoot.getChildFile ("tarsel").getFullPathName());
    EXPECT_TRUE (newRoot.getChildFile ("tarsel").isDirectory());
    EXPECT_EQ (oldFolder.getChildFile ("likes.csv").loadFileAsString(), "kept");
}

// Moving with the flag true carries a family's .dll only when the new folder has none of that
// name. On a clash, both files stay in place unchanged.
TEST_F (ManagerLocations, Vst2PluginsMoveOnlyWhereTheTargetHasNone)
{
    load (catalogueDocument ({ "Tarsel", "Quenmark" }, {}));
    auto oldFolder = test::makeFolder ("old vst");
    auto newFolder = test::makeFolder ("new vst");
    manager->setVst2Folder (oldFolder.getFullPathName(), false);

    test::writeFile (oldFolder.getChildFile ("Tarsel.dll"), "old tarsel");
    test::writeFile (oldFolder.getChildFile ("Quenmark.dll"), "old quenmark");
    test::writeFile (newFolder.getChildFile ("Quenmark.dll"), "new quenmark");

    manager->setVst2Folder (newFolder.getFullPathName(), true);

    EXPECT_EQ (manager->getVst2Folder(), newFolder.getFullPathName());
    EXPECT_EQ (newFolder.getChildFile ("Tarsel.dll").loadFileAsString(), "old tarsel");
    EXPECT_FALSE (oldFolder.getChildFile ("Tarsel.dll").exists());
    EXPECT_EQ (newFolder.getChildFile ("Quenmark.dll").loadFileAsString(), "new quenmark");
    EXPECT_TRUE (oldFolder.getChildFile ("Quenmark.dll").exists());
    // The argument's case does not carry over: tARSEL gives Tarsel.dll.
    EXPECT_EQ (ProductManager::getVst2PluginName ("tARSEL"), "Tarsel.dll");
}

// Deep verification is a per-family flag. Setting it for Tarsel leaves Quenmark unset, and it
// works before any catalogue is loaded.
TEST_F (ManagerLocations, DeepVerificationIsRememberedPerFamily)
{
    EXPECT_FALSE (manager->isDeepVerified ("Tarsel"));
    manager->setDeepVerified ("Tarsel");
    EXPECT_TRUE (manager->isDeepVerified ("Tarsel"));
    EXPECT_FALSE (manager->isDeepVerified ("Quenmark"));
}

// Files in the old per-family folder under the shared documents move into the user folder when a
// manager is created, with no catalogue loaded. Files outside the move, such as other.txt, stay
// behind.
TEST_F (ManagerLocations, LegacyUserFilesMoveIntoTheUserFolder)
{
    auto old = Locations::getSharedDocumentsFolder().getChildFile ("tarsel");
    test::writeFile (old.getChildFile ("likes.csv"), "likes");
    test::writeFile (old.getChildFile ("User presets/a.fxp"), "preset");
    test::writeFile (old.getChildFile ("settings.json"), "{ \"user_folder\": \"" + test::makeFolder ("users").getChildFile ("tarsel").getFullPathName().toStdString() + "\" }");
    test::writeFile (old.getChildFile ("other.txt"), "stays");

    makeManager();

    auto userFolder = juce::File (readSetting ("Tarsel", SettingsKeys::userFolder));
    EXPECT_EQ (userFolder.getChildFile ("likes.csv").loadFileAsString(), "likes");
    EXPECT_EQ (userFolder.getChildFile ("User presets/a.fxp").loadFileAsString(), "preset");
    EXPECT_FALSE (old.getChildFile ("likes.csv").exists());
    EXPECT_TRUE (old.getChildFile ("other.txt").exists());
}

//==============================================================================
using ManagerRename = test::ManagerTest;

// Renaming a file also rewrites its quoted entries in likes.csv and bookmarks.csv, and entries
// naming other presets are untouched. Renaming a folder merges it into an existing target, keeping
// the target's file on a clash, and removes the old folder even though it still held Thumbs.db.
TEST_F (ManagerRename, RenamedPresetsKeepTheirPlaceInTheUsersLists)
{
    auto library = test::makeFolder ("library");
    storeLibraryFolder ("Tarsel", library);
    load (catalogueDocument ({ "Tarsel" }, {}));

    auto userFolder = juce::File (readSetting ("Tarsel", SettingsKeys::userFolder));
    test::writeFile (library.getChildFile ("Factory/Presets/Leads/Old Lead.fxp"), "lead");
    // Entries are the preset's path below Factory/Presets without the .fxp extension, which is the
    // form the rename must rewrite.
    test::writeFile (userFolder.getChildFile ("likes.csv"), "\"Leads/Old Lead\",1\n\"Pads/Soft\",1\n");
    test::writeFile (userFolder.getChildFile ("history.csv"), "\"Pads/Soft\",2\n");
    test::writeFile (userFolder.getChildFile ("bookmarks.csv"), "x;\"Leads/Old Lead\";y");

    test::writeFile (library.getChildFile ("Glass/Old Presets/a.fxp"), "a");
    test::writeFile (library.getChildFile ("Glass/Old Presets/Sub/b.fxp"), "b");
    test::writeFile (library.getChildFile ("Glass/Old Presets/Thumbs.db"), "junk");
    test::writeFile (library.getChildFile ("Glass/Presets/a.fxp"), "already there");

    manager->renameContent ("$tarsel$/Factory/Presets/Leads/Old Lead.fxp", "$tarsel$/Factory/Presets/Leads/Bright Lead.fxp");
    // Both paths end in a slash and name folders.
    manager->renameContent ("$tarsel$/Glass/Old Presets/", "$tarsel$/Glass/Presets/");

    EXPECT_FALSE (library.getChildFile ("Factory/Presets/Leads/Old Lead.fxp").exists());
    EXPECT_EQ (library.getChildFile ("Factory/Presets/Leads/Bright Lead.fxp").loadFileAsString(), "lead");
    EXPECT_EQ (userFolder.getChildFile ("likes.csv").loadFileAsString(), "\"Leads/Bright Lead\",1\n\"Pads/Soft\",1\n");
    EXPECT_EQ (userFolder.getChildFile ("history.csv").loadFileAsString(), "\"Pads/Soft\",2\n");
    EXPECT_EQ (userFolder.getChildFile ("bookmarks.csv").loadFileAsString(), "x;\"Leads/Bright Lead\";y");

    EXPECT_EQ (library.getChildFile ("Glass/Presets/a.fxp").loadFileAsString(), "already there");
    EXPECT_EQ (library.getChildFile ("Glass/Presets/Sub/b.fxp").loadFileAsString(), "b");
    EXPECT_FALSE (library.getChildFile ("Glass/Old Presets").exists());

    // Names that would leave the library are refused.
    auto outside = test::makeFolder ("outside");
    test::writeFile (outside.getChildFile ("victim.fxp"), "victim");
    // The source climbs out of the library with ..; neither file may change.
    manager->renameContent ("$tarsel$/../outside/victim.fxp", "$tarsel$/stolen.fxp");
    EXPECT_TRUE (outside.getChildFile ("victim.fxp").exists());
    EXPECT_FALSE (library.getChildFile ("stolen.fxp").exists());
}

// When the target already exists, the target keeps its content and the source is deleted.
TEST_F (ManagerRename, AFileRenamedOntoAnExistingOneIsRemoved)
{
    auto library = test::makeFolder ("library");
    storeLibraryFolder ("Tarsel", library);
    load (catalogueDocument ({ "Tarsel" }, {}));

    test::writeFile (library.getChildFile ("old.fxp"), "old");
    test::writeFile (library.getChildFile ("new.fxp"), "new");
    manager->renameContent ("$tarsel$/old.fxp", "$tarsel$/new.fxp");

    EXPECT_FALSE (library.getChildFile ("old.fxp").exists());
    EXPECT_EQ (library.getChildFile ("new.fxp").loadFileAsString(), "new");
}

//==============================================================================
using ManagerStateFile = test::ManagerTest;

// Needs root. The application data folder becomes a 64 KiB tmpfs, so the state written when the
// manager is destroyed cannot fit. The earlier file must survive intact, and the failed write must
// be logged.
TEST_F (ManagerStateFile, AWriteThatFailsOnAFullDiskKeepsThePreviousState)
{
    // Tears down the fixture's objects before the data folder is mounted over; SetUp below
    // rebuilds them on the small disk.
    manager.reset();
    session.reset();
    settings.reset();

    auto dataFolder = Locations::getApplicationDataFolder();
    auto disk = test::ScopedMount::tmpfs (dataFolder, "size=64k");
    ASSERT_TRUE (disk->isMounted()) << "mounting needs root";

    // load below must report product 1 as installed from this earlier state.
    const juce::String previous = "[ { \"id\": 1, \"status\": 3, \"completion\": 1.0 } ]";
    ASSERT_TRUE (ProductManager::getLastKnownStateFile().replaceWithText (previous));

    SetUp();
    std::vector<nlohmann::json> many;

    // 400 products make the state written at teardown too large for the room the filler leaves.
    for (int id = 1; id <= 400; ++id)
        many.push_back (productObject (id, "Tarsel", "exp", "Product " + std::to_string (id)));

    storeLibraryFolder ("Tarsel", test::makeFolder ("library"));
    load (catalogueDocument ({ "Tarsel" }, many));
    EXPECT_EQ (manager->getProduct (1).state, product::installed);

    // Fill the disk, leaving less room than the new state needs.
    juce::MemoryBlock filler (1024, true);
    juce::FileOutputStream out (dataFolder.getChildFile ("filler"));

    // Writes 1 KiB blocks until a write or the stream status fails, flushing each block so the
    // disk is full now rather than when the stream closes.
    while (out.write (filler.getData(), filler.getSize()) && out.getStatus().wasOk())
        out.flush();

    // Destroying the manager is what writes the state file, now onto the full disk.
    manager.reset();

    EXPECT_EQ (ProductManager::getLastKnownStateFile().loadFileAsString(), previous);
    EXPECT_TRUE (logHas ("Write failed: " + ProductManager::getLastKnownStateFile().getFullPathName()));

    // Reset while the tmpfs is still mounted, before the local disk is destroyed at the end of the
    // test.
    session.reset();
    settings.reset();
}
