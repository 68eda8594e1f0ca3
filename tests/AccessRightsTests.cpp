/*
 * Checks AccessRights, which turns a path into a bit mask of what the running process may do there
 * and names that mask in words. It also checks the write tests for plain folders, library folders
 * and the shared documents folder. Root passes every permission check, so cases that need ordinary
 * permissions run a separate probe program as a created user through AccessRightsAsUser; the probe
 * prints one answer per line. Files are made and chmodded as root first, ownership is handed over
 * where a case needs it, and only then is the probe run. The other cases call AccessRights
 * directly as root.
 */
#include "platform/AccessRights.h"
#include "platform/Locations.h"
#include "tests/support/ScopedMount.h"
#include "tests/support/ScopedUser.h"
#include "tests/support/SystemCommand.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
    // Sets the permission bits of a path from an octal number such as 0555; as root this works on
    // paths the user owns too.
    void setMode (const juce::File& path, int mode)
    {
        chmod (path.getFullPathName().toRawUTF8(), (mode_t) mode);
    }

    /** Root may do anything, so what a user may do is asked by a probe running as one. */
    class AccessRightsAsUser  : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Ends each case at once when no user could be made, since every probe needs one.
            ASSERT_TRUE (user.isValid()) << "these cases create a user and need root";
            // Working folder for the case, made as root; its children get owners and modes case by
            // case.
            folder = test::makeFolder ("as-user");
        }

        // Runs the probe program as the user with the given arguments and extra environment
        // entries. A non-zero exit fails the case and shows the output. The trimmed output comes
        // back split into lines, one answer per line.
        juce::StringArray probe (const juce::StringArray& arguments, const juce::StringArray& environment = {}) const
        {
            juce::StringArray command { PELIO_TEST_PROBE };
            command.addArray (arguments);

            juce::String output;
            auto exitCode = user.run (command, environment, &output);
            EXPECT_EQ (exitCode, 0) << output;
            return juce::StringArray::fromLines (output.trim());
        }

        // The user made for the fixture; its isValid decides whether the cases can run at all.
        test::ScopedUser user;
        juce::File folder;
    };
}

//==============================================================================
TEST (AccessRights, TextNamesTheThreeLowBits)
{
    // Indexed by the three low bits: 1 is list, 2 is write and 4 is read, so 5 is list / read and
    // 7 is normal.
    const char* const expected[] = {
        "no access at all",
        "list only (no read or write access)",
        "write only (no list or read)",
        "list / write (no read access)",
        "read only (no list or write)",
        "list / read (no write access)",
        "read / write (no list access)",
        "normal"
    };

    // Masks 8 to 15 repeat 0 to 7 with the 8 bit set, so 13 and 5 must give the same text; the 8
    // bit never changes the words.
    for (unsigned int mask = 0; mask < 16; ++mask)
        EXPECT_EQ (AccessRights::accessRightsText (mask), expected[mask & 7]) << mask;
}

TEST (AccessRights, MissingPathsGiveNothingAndRootHasFullAccess)
{
    auto folder = test::makeFolder ("root");
    test::writeFile (folder.getChildFile ("file"), "x");

    // A path that does not exist and a default-constructed File both give 0, without even the 8
    // bit set.
    EXPECT_EQ (AccessRights::getAccessRights (folder.getChildFile ("missing")), 0u);
    EXPECT_EQ (AccessRights::getAccessRights (juce::File()), 0u);
    // Root gets all four bits on its own folder: 15, whose low bits 7 read as normal.
    EXPECT_EQ (AccessRights::getAccessRights (folder), 15u);
    EXPECT_EQ (AccessRights::accessRightsText (AccessRights::getAccessRights (folder)), "normal");
}

TEST (AccessRights, AReadOnlyFileSystemIsReadOnlyEvenForRoot)
{
    // A read-only tmpfs of one megabyte, mounted over a fresh folder; the mount object holds it
    // for the case.
    auto mount = test::ScopedMount::tmpfs (test::makeFolder ("read-only"), "ro,size=1m");
    ASSERT_TRUE (mount->isMounted()) << "mounting needs root";

    auto mask = AccessRights::getAccessRights (mount->getFolder());
    // 13 is 8 + 4 + 1: the folder exists and may be read and listed, but the write bit stays clear
    // even though root would pass the permission check.
    EXPECT_EQ (mask, 13u);
    EXPECT_EQ (AccessRights::accessRightsText (mask), "list / read (no write access)");
    EXPECT_FALSE (AccessRights::canWriteTo (mount->getFolder()));
    EXPECT_FALSE (AccessRights::isLibraryFolderUsable (mount->getFolder()));
}

TEST_F (AccessRightsAsUser, MaskFollowsWhatTheUserMayDo)
{
    // One path per case: whether it is a folder, its octal mode, whether the user owns it, and the
    // mask the probe must print.
    struct Case
    {
        const char* name;
        bool isFolder;
        int mode;
        bool ownedByUser;
        unsigned int expected;
    };

    // The execute bit sets the 1 bit. An owned folder at 0311 gives write and list, 8 + 2 + 1 =
    // 11. A program at 0755 not owned by the user gives read plus that bit, 8 + 4 + 1 = 13. A
    // closed folder only exists, giving 8.
    const Case cases[] = {
        { "own folder",           true,  0755, true,  15 },
        { "read-only folder",     true,  0555, true,  13 },
        { "write and list only",  true,  0311, true,  11 },
        { "list-only folder",     true,  0111, true,  9 },
        { "closed folder",        true,  0000, true,  8 },
        { "root's folder",        true,  0755, false, 13 },
        { "readable file",        false, 0644, false, 12 },
        { "writable file",        false, 0666, false, 14 },
        { "program",              false, 0755, false, 13 },
        { "write-only file",      false, 0222, false, 10 },
    };

    juce::StringArray paths;

    for (auto& c : cases)
    {
        auto path = folder.getChildFile (c.name);

        if (c.isFolder)
            path.createDirectory();
        else
            test::writeFile (path, "x");

        // Ownership goes over before the mode is set, so the owner part of the mode, such as the 3
        // in 0311, is what the user gets.
        if (c.ownedByUser)
        {
            ASSERT_TRUE (user.giveOwnership (path));
        }

        setMode (path, c.mode);
        paths.add (path.getFullPathName());
    }

    // A folder that only root may enter, 0700; the file inside exists, but the user cannot reach
    // it.
    auto hidden = folder.getChildFile ("root only");
    test::writeFile (hidden.getChildFile ("inside"), "x");
    setMode (hidden, 0700);

    // These two are added after the cases, so their answers are the last two lines.
    paths.add (folder.getChildFile ("missing").getFullPathName());
    paths.add (hidden.getChildFile ("inside").getFullPathName());

    juce::StringArray arguments { "access" };
    arguments.addArray (paths);
    auto masks = probe (arguments);
    // One line per path, in the order given; the joined output shows what came back when the count
    // differs.
    ASSERT_EQ (masks.size(), paths.size()) << masks.joinIntoString ("|");

    for (int i = 0; i < (int) std::size (cases); ++i)
        EXPECT_EQ ((unsigned int) masks[i].getIntValue(), cases[i].expected) << cases[i].name;

    EXPECT_EQ (masks[(int) std::size (cases)], "0") << "missing path";
    EXPECT_EQ (masks[(int) std::size (cases) + 1], "0") << "a path the user cannot reach does not exist for the user";

    // The read-only folder of a user who may read and list it.
    EXPECT_EQ (AccessRights::accessRightsText (13), "list / read (no write access)");
}

TEST_F (AccessRightsAsUser, WriteTestPassesOnlyWithFullAccessAndLeavesNothingBehind)
{
    auto own = folder.getChildFile ("own");
    auto readOnly = folder.getChildFile ("read-only");
    auto roots = folder.getChildFile ("roots");

    // The roots folder stays root's, with the mode createDirectory gives it; only own and
    // read-only go to the user.
    for (auto f : { own, readOnly, roots })
        f.createDirectory();

    test::writeFile (own.getChildFile ("kept.txt"), "kept");
    ASSERT_TRUE (user.giveOwnership (own));
    ASSERT_TRUE (user.giveOwnership (readOnly));
    setMode (readOnly, 0555);

    // Only the user's own writable folder passes; a read-only folder, root's folder and a missing
    // path all give 0.
    EXPECT_EQ (probe ({ "can-write", own.getFullPathName() }), juce::StringArray ("1"));
    EXPECT_EQ (probe ({ "can-write", readOnly.getFullPathName() }), juce::StringArray ("0"));
    EXPECT_EQ (probe ({ "can-write", roots.getFullPathName() }), juce::StringArray ("0"));
    EXPECT_EQ (probe ({ "can-write", folder.getChildFile ("missing").getFullPathName() }), juce::StringArray ("0"));

    // After the probes each folder holds just what it held before, so the write test removes
    // whatever it creates and leaves kept.txt alone.
    EXPECT_EQ (test::getChildNames (own), juce::StringArray ("kept.txt"));
    EXPECT_TRUE (test::getChildNames (readOnly).isEmpty());
    EXPECT_TRUE (test::getChildNames (roots).isEmpty());
}

TEST_F (AccessRightsAsUser, LibraryFolderTestStopsAtTheFirstUnwritableSubFolderAndRemovesWhatItMade)
{
    auto usable = folder.getChildFile ("usable");
    auto blocked = folder.getChildFile ("blocked");
    usable.createDirectory();
    blocked.getChildFile ("Samples").createDirectory();
    ASSERT_TRUE (user.giveOwnership (usable));
    ASSERT_TRUE (user.giveOwnership (blocked));
    // Blocked already holds Samples, owned by the user but read-only, so the library test cannot
    // write inside it.
    setMode (blocked.getChildFile ("Samples"), 0555);

    EXPECT_EQ (probe ({ "library-usable", usable.getFullPathName() }), juce::StringArray ("1"));
    EXPECT_EQ (probe ({ "library-usable", blocked.getFullPathName() }), juce::StringArray ("0"));

    // The usable folder ends empty again, and blocked keeps only its Samples.
    EXPECT_TRUE (test::getChildNames (usable).isEmpty()) << test::getChildNames (usable).joinIntoString (", ");
    EXPECT_EQ (test::getChildNames (blocked), juce::StringArray ("Samples"));
}

TEST_F (AccessRightsAsUser, PublicDocumentsNeedAWritableSharedFolder)
{
    auto ownRoot = folder.getChildFile ("own-root");
    auto rootsRoot = folder.getChildFile ("roots-root");
    ownRoot.createDirectory();
    rootsRoot.createDirectory();
    ASSERT_TRUE (user.giveOwnership (ownRoot));

    // PELIO_ROOT goes into the probe's environment. With a root the user owns, the shared folder
    // Documents/Orvo is made beneath it and the answer is 1.
    EXPECT_EQ (probe ({ "public-documents" }, { "PELIO_ROOT=" + ownRoot.getFullPathName() }), juce::StringArray ("1"));
    EXPECT_TRUE (ownRoot.getChildFile ("Documents/Orvo").isDirectory());

    // A root owned by root cannot take the shared folder, so the answer is 0.
    EXPECT_EQ (probe ({ "public-documents" }, { "PELIO_ROOT=" + rootsRoot.getFullPathName() }), juce::StringArray ("0"));
}

//==============================================================================
TEST (LibraryFolder, UsableFolderKeepsItsOwnSubFoldersAndGainsNone)
{
    auto empty = test::makeFolder ("library-empty");
    auto withPresets = test::makeFolder ("library-presets");
    test::writeFile (withPresets.getChildFile ("Presets/mine.fxp"), "preset");

    // Run as root, both an empty folder and one already holding Presets/mine.fxp count as usable.
    EXPECT_TRUE (AccessRights::isLibraryFolderUsable (empty));
    EXPECT_TRUE (AccessRights::isLibraryFolderUsable (withPresets));

    // The check adds no folders and removes none of the folders or files already there.
    EXPECT_TRUE (test::getChildNames (empty).isEmpty());
    EXPECT_EQ (test::getChildNames (withPresets), juce::StringArray ("Presets"));
    EXPECT_EQ (test::getChildNames (withPresets.getChildFile ("Presets")), juce::StringArray ("mine.fxp"));
}

TEST (LibraryFolder, PublicDocumentsFolderIsCreatedWhenMissing)
{
    auto shared = Locations::getSharedDocumentsFolder();
    // The shared folder is removed first, so the call must make it again, and it must be left
    // empty.
    shared.deleteRecursively();

    EXPECT_TRUE (AccessRights::canWriteToPublicDocuments());
    EXPECT_TRUE (shared.isDirectory());
    EXPECT_TRUE (test::getChildNames (shared).isEmpty());
}
