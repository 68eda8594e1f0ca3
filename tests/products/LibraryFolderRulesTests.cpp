#include "platform/Locations.h"
#include "products/LibraryFolderRules.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedMount.h"
#include "tests/support/SystemCommand.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

/*  Where a library folder may be, judged by real paths. The sandbox root stands
    for the home folder; the system folders outside it are the machine's own.
*/

namespace
{
juce::String home()
{
    return Locations::getHomeFolder().getFullPathName();
}
} // namespace

TEST (LibraryFolderRules, RefusesWhatIsNotTheUsersToGiveAndAcceptsTheRest)
{
    auto content = test::makeFolder ("content");
    auto linkToEtc = content.getChildFile ("to-etc");
    ASSERT_TRUE (juce::File ("/etc").createSymbolicLink (linkToEtc, true));
    auto linkToHome = content.getChildFile ("to-home");
    ASSERT_TRUE (Locations::getHomeFolder().createSymbolicLink (linkToHome, true));
    auto dangling = content.getChildFile ("dangling");
    ASSERT_TRUE (content.getChildFile ("nothing-here").createSymbolicLink (dangling, true));
    auto plainFile = content.getChildFile ("a file");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));

    struct Case
    {
        juce::String folder;
        const char* reason; // a part of the refusal; empty: accepted
    };

    const Case cases[] = {
        // Not a plain full path.
        { "", "no folder is given" },
        { "relative/folder", "not a full path" },
        { "~/Tarsel library", "not a full path" },
        { content.getFullPathName() + "/../../etc", "not a full path" },
        { content.getFullPathName() + "/./x", "not a full path" },
        // The user's own places, exactly.
        { home(), "the home folder itself" },
        { home() + "/", "the home folder itself" },
        { linkToHome.getFullPathName(), "the home folder itself" },
        { home() + "/Music", "the user folder" },
        { home() + "/Documents", "the user folder" },
        { home() + "/Downloads", "the user folder" },
        { home() + "/Pictures", "the user folder" },
        { home() + "/Videos", "the user folder" },
        { home() + "/Desktop/Tarsel", "inside the user folder" },
        // The application's own folders, and those around them.
        { Locations::getApplicationDataFolder().getChildFile ("cache").getFullPathName(), "the application's own folder" },
        { Locations::getMakerDataFolder().getFullPathName(), "the application's own folder" },
        { Locations::getCommonApplicationDataFolder().getChildFile ("Orvo/lib").getFullPathName(), "the application's own folder" },
        { Locations::getSharedDocumentsFolder().getChildFile ("tarsel").getFullPathName(), "the application's own folder" },
        { Locations::getVst2PluginFolder().getFullPathName(), "the application's own folder" },
        { home() + "/.config", "the folder of the applications' settings" },
        { home() + "/.local", "it holds the application's own folder" },
        { Locations::getTemporaryFolder().getChildFile ("x").getFullPathName(), "inside the temporary folder" },
        // The machine's folders.
        { "/", "the top of the file system" },
        { "/usr", "a system folder" },
        { "/usr/share/Tarsel library", "inside a system folder" },
        { "/etc", "a system folder" },
        { linkToEtc.getFullPathName(), "a system folder" },
        { linkToEtc.getFullPathName() + "/Tarsel library", "inside a system folder" },
        { "/dev/shm/Tarsel library", "inside a system folder" },
        { "/var/tmp/lib", "inside a system folder" },
        { "/home", "a system folder" },
        // What is there must be a folder that takes files.
        { plainFile.getFullPathName(), "a file, not a folder" },
        { dangling.getFullPathName(), "can not be looked into" },
        // Acceptable.
        { content.getFullPathName(), "" },
        { content.getChildFile ("Tarsel library").getFullPathName(), "" },
        { home() + "/Music/Tarsel library", "" },
        { home() + "/Orvo/Tarsel library", "" },
        { "/nonexistent-drive-of-the-test/Orvo/Tarsel library", "" },
    };

    for (auto& c : cases)
    {
        auto reason = LibraryFolderRules::whyRefused (c.folder);

        if (juce::String (c.reason).isEmpty())
        {
            EXPECT_TRUE (reason.isEmpty()) << c.folder << ": " << reason;
        }
        else
        {
            EXPECT_TRUE (reason.contains (c.reason)) << c.folder << ": \"" << reason << "\", expected " << c.reason;
            EXPECT_TRUE (reason.startsWith ("Not a suitable location for content: ")) << reason;
        }
    }

    EXPECT_FALSE (content.getChildFile ("Tarsel library").exists()) << "judging a folder creates nothing";
}

TEST (LibraryFolderRules, OutsideASandboxTheMachinesTemporaryFolderIsRefused)
{
    // Sandboxes are made in the machine's temporary folder, so only their own counts there.
    EXPECT_TRUE (LibraryFolderRules::whyRefused ("/tmp/pelio-test-nothing/Tarsel library").isEmpty());

    // Judging reads the folders' places and creates nothing.
    test::ScopedEnvironment noSandbox ("PELIO_ROOT", nullptr);
    ASSERT_EQ (Locations::getSandboxRoot(), juce::File());
    EXPECT_EQ (LibraryFolderRules::whyRefused ("/tmp/pelio-test-nothing/Tarsel library"),
               "Not a suitable location for content: it lies inside the temporary folder \"/tmp\".");
    EXPECT_EQ (LibraryFolderRules::whyRefused ("/usr/share/pelio-test-nothing"),
               "Not a suitable location for content: it lies inside a system folder \"/usr\".");
    EXPECT_FALSE (juce::File ("/tmp/pelio-test-nothing").exists());
}

TEST (LibraryFolderRules, AFolderThatTakesNoFilesIsRefused)
{
    ASSERT_TRUE (test::isRoot()) << "a read-only mount needs root";

    // Root writes anywhere; a folder on a read-only mount refuses it too.
    auto folder = test::makeFolder ("read-only");
    auto disk = test::ScopedMount::tmpfs (folder, "ro,size=64k");
    ASSERT_TRUE (disk != nullptr && disk->isMounted());

    EXPECT_EQ (LibraryFolderRules::whyRefused (folder.getFullPathName()), "Unable to write to folder.");

    // A folder chosen earlier keeps its place while it cannot be written: only where it is counts then.
    EXPECT_EQ (LibraryFolderRules::whyRefused (folder.getFullPathName(), false), "");
}

TEST (LibraryFolderRules, TheXdgUserFoldersCountWhereverTheyAre)
{
    // Outside a sandbox the desktop's own list names them; inside it they keep their usual names.
    auto music = Locations::getHomeFolder().getChildFile ("Music");
    EXPECT_TRUE (Locations::getUserFolders().contains (music));
    EXPECT_TRUE (Locations::getUserFolders().contains (Locations::getDesktopFolder()));
    EXPECT_EQ (Locations::getUserFolders().size(), 8);
}
