/*
 * Checks where Locations puts the program's folders. With a sandbox root, every folder sits under
 * it. Without one, they come from HOME, the XDG variables and TMPDIR, and the documents and
 * desktop folders are also read from the desktop's user-dirs.dirs file. Each test sets or unsets
 * the variables it relies on through ScopedEnvironment objects that last for their scope.
 */
#include "platform/Locations.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using test::ScopedEnvironment;

TEST (Locations, EveryFolderLiesInsideTheSandboxRoot)
{
    // A set XDG_CONFIG_HOME must not move the config folders out of the root: the table still
    // expects them at .config below it.
    ScopedEnvironment config ("XDG_CONFIG_HOME", "/should/be/ignored");
    auto root = Locations::getSandboxRoot();
    // A default File means there is no root, and the comparisons below would then say nothing.
    ASSERT_NE (root, juce::File());

    const std::pair<juce::File, const char*> expected[] = {
        { Locations::getUserApplicationDataFolder(), ".config" },
        { Locations::getApplicationDataFolder(), ".config/Orvo/pelio" },
        { Locations::getMakerDataFolder(), ".config/Orvo" },
        { Locations::getCommonDocumentsFolder(), "Documents" },
        { Locations::getSharedDocumentsFolder(), "Documents/Orvo" },
        { Locations::getCommonApplicationDataFolder(), ".local/share" },
        { Locations::getTemporaryFolder(), "tmp" },
        { Locations::getDesktopFolder(), "Desktop" },
        { Locations::getVst2PluginFolder(), ".vst" },
        { Locations::getVst3PluginFolder(), ".vst3" },
        { Locations::getGlobalApplicationsFolder(), ".local/lib" },
        { Locations::getRuntimeFolder(), "run" },
    };

    // Each entry is a path relative to the root, joined with getChildFile, and is streamed on
    // failure so the mismatching folder is named.
    for (auto& [folder, below] : expected)
        EXPECT_EQ (folder, root.getChildFile (below)) << below;
}

TEST (Locations, WithoutASandboxTheXdgFoldersCount)
{
    // Passing nullptr unsets PELIO_ROOT, so the folders come from the variables below and not from
    // a root.
    ScopedEnvironment noRoot ("PELIO_ROOT", nullptr);
    ScopedEnvironment home ("HOME", "/home/someone");
    ScopedEnvironment config ("XDG_CONFIG_HOME", "/xdg/config");
    // A relative XDG_DATA_HOME is not used: the common data folder falls back to
    // HOME/.local/share, as the third expectation shows.
    ScopedEnvironment data ("XDG_DATA_HOME", "relative/is/ignored");
    ScopedEnvironment temp ("TMPDIR", "/var/tmp");

    // The config folder follows XDG_CONFIG_HOME with Orvo/pelio below it, while the VST folder
    // still sits under HOME.
    EXPECT_EQ (Locations::getApplicationDataFolder(), juce::File ("/xdg/config/Orvo/pelio"));
    EXPECT_EQ (Locations::getSharedDocumentsFolder(), juce::File ("/home/someone/Documents/Orvo"));
    EXPECT_EQ (Locations::getCommonApplicationDataFolder(), juce::File ("/home/someone/.local/share"));
    EXPECT_EQ (Locations::getTemporaryFolder(), juce::File ("/var/tmp"));
    EXPECT_EQ (Locations::getVst2PluginFolder(), juce::File ("/home/someone/.vst"));
}

TEST (Locations, TheSharedDocumentsAreNeverWhereTheAppTokenLeads)
{
    // The "$app$" token of server names leads to the common application-data folder +
    // "Orvo"; the families' settings files live in the shared documents folder.
    auto app = Locations::getCommonApplicationDataFolder().getChildFile ("Orvo");
    auto shared = Locations::getSharedDocumentsFolder();

    EXPECT_NE (shared, app);
    // Both directions are checked, because nesting either way counts as the two folders
    // overlapping.
    EXPECT_FALSE (shared.isAChildOf (app));
    EXPECT_FALSE (app.isAChildOf (shared));
}

TEST (Locations, TheDocumentsFolderFollowsTheDesktopsUserFolders)
{
    // HOME and XDG_CONFIG_HOME both point into this folder, so user-dirs.dirs is read from config
    // below it.
    auto home = test::makeFolder ("home");
    auto config = home.getChildFile ("config");
    auto userDirs = config.getChildFile ("user-dirs.dirs");

    ScopedEnvironment noRoot ("PELIO_ROOT", nullptr);
    ScopedEnvironment homeVariable ("HOME", home.getFullPathName().toRawUTF8());
    ScopedEnvironment configVariable ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());

    struct Case
    {
        const char* what;
        const char* documentsVariable; // nullptr: unset
        const char* dataVariable; // XDG_DATA_HOME, nullptr: unset
        const char* userDirsText; // nullptr: no file
        juce::String expected; // below home unless absolute
    };

    // "$HOME" in the file is replaced by the home folder. The two "never the application data"
    // cases expect the default Documents when the documents path equals the common application
    // data folder, whether the file names it or XDG_DOCUMENTS_DIR equals XDG_DATA_HOME.
    const Case cases[] = {
        { "nothing said", nullptr, nullptr, nullptr, "Documents" },
        { "user-dirs.dirs below home", nullptr, nullptr, "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente" },
        { "user-dirs.dirs absolute", nullptr, nullptr, "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs" },
        { "relative is ignored", nullptr, nullptr, "XDG_DOCUMENTS_DIR=\"docs\"\n", "Documents" },
        { "the variable wins", "/var/docs", nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/var/docs" },
        { "never the application data", nullptr, nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/.local/share\"\n", "Documents" },
        { "never the application data, named", "/x/share", "/x/share", nullptr, "Documents" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedEnvironment documents ("XDG_DOCUMENTS_DIR", c.documentsVariable);
        ScopedEnvironment dataHome ("XDG_DATA_HOME", c.dataVariable);
        // The file is removed first, so the cases with no text see no file at all and nothing
        // carries over from the case before.
        userDirs.deleteFile();

        if (c.userDirsText != nullptr)
            test::writeFile (userDirs, c.userDirsText);

        // For example, "Dokumente" becomes home/Dokumente, while "/srv/docs" is used as it stands.
        auto expected = c.expected.startsWithChar ('/') ? juce::File (c.expected) : home.getChildFile (c.expected);
        EXPECT_EQ (Locations::getCommonDocumentsFolder(), expected);
        // In every case, the shared documents folder is Orvo below whatever common documents
        // folder was chosen.
        EXPECT_EQ (Locations::getSharedDocumentsFolder(), expected.getChildFile ("Orvo"));
    }

    // The desktop is read from the same file.
    test::writeFile (userDirs, "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // By now the documents and data variables of the loop are gone, so only the file decides.
    EXPECT_EQ (Locations::getDesktopFolder(), home.getChildFile ("Schreibtisch"));
}
