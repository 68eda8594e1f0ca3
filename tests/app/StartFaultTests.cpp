/*
 * Starts the main window or the main component with something broken and checks what follows. The
 * faults are unreadable settings or state files, a server that refuses every request, a session
 * the server has ended, and a library folder deleted while the application was closed. Damaged
 * files must be moved aside, found again through DamagedFiles::findKeptCopies and replaced by
 * defaults, while readable files stay where they are. The server cases drive a
 * MainComponentHarness through its dialogs under Faults, then check what the user is shown and
 * that a later reload recovers.
 */
#include "tests/app/AppTestSupport.h"

#include "app/DamagedFiles.h"
#include "app/MainWindow.h"
#include "platform/Locations.h"
#include "products/SettingsKeys.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
// Returns a file directly in the application data folder, where the settings and state files are
// kept.
juce::File getDataFile (const juce::String& name)
{
    return Locations::getApplicationDataFolder().getChildFile (name);
}

/** A loopback address where nothing listens. */
juce::String getClosedServerUrl()
{
    // Binds a listener to an ephemeral loopback port, notes the port and closes the socket again.
    // Until something else takes that port, connections to it are refused.
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    auto port = socket.getBoundPort();
    socket.close();
    return "https://127.0.0.1:" + juce::String (port);
}
} // namespace

//==============================================================================
struct DamagedFileCase
{
    // Used by the name generator at the end of INSTANTIATE_TEST_SUITE_P as each case's test name.
    const char* name;
    const char* fileName;
    const char* contents;
};

class DamagedStartFiles : public ::testing::TestWithParam<DamagedFileCase>
{
};

TEST_P (DamagedStartFiles, TheWindowStartsWithDefaultsAndKeepsTheDamagedFileAside)
{
    auto& damage = GetParam();
    auto file = getDataFile (damage.fileName);
    writeFile (file, damage.contents);

    // In the empty case the file is created explicitly, so that a zero-length file exists at
    // start.
    if (juce::String (damage.contents).isEmpty())
    {
        ASSERT_TRUE (file.create());
    }

    ScopedApplicationLookAndFeel lookAndFeel;
    {
        // Points the server at the closed port so that the window's requests fail instead of
        // reaching a server. The variable is restored when the scope ends.
        ScopedEnvironment noServer ("PELIO_SERVER_URL", getClosedServerUrl().toRawUTF8());
        PelioApplication::MainWindow window ("Orvo Pelio 3.0.19", *lookAndFeel);
        runMessages (200);

        auto kept = DamagedFiles::findKeptCopies (file);
        // There must be exactly one kept copy, and it holds the damaged bytes unchanged.
        ASSERT_EQ (1, kept.size());
        EXPECT_EQ (juce::String (damage.contents), kept[0].loadFileAsString());

        // Defaults: a first start's place and the move of old files done.
        EXPECT_EQ (window.getMinimumWidth(), window.getWidth());
        EXPECT_TRUE (window.getSettings().get ("/movedUserContent", false));
    }
}

INSTANTIATE_TEST_SUITE_P (Faults,
                          DamagedStartFiles,
                          ::testing::Values (DamagedFileCase { "TruncatedSettings", "settings.json", "{ \"windowPos\": \"10 10 12" },
                                             DamagedFileCase { "GarbledSettings", "settings.json", "\x01\x02 not json" },
                                             DamagedFileCase { "EmptySettings", "settings.json", "" },
                                             DamagedFileCase { "TruncatedState", "lastKnownState.json", "{ \"products\": { \"1104\": { \"state\": 3" },
                                             DamagedFileCase { "UnclosedState", "lastKnownState.json", "[[[[[[" }),
                          [] (const ::testing::TestParamInfo<DamagedFileCase>& caseInfo)
                          { return std::string (caseInfo.param.name); });

TEST (DamagedStartFiles, ReadableFilesStayWhereTheyAre)
{
    auto file = getDataFile ("settings.json");
    writeFile (file, "{ \"windowPos\": \"\" }");
    // An empty File from keepAsideIfDamaged means nothing was moved. An empty windowPos string is
    // still valid JSON, so the file counts as readable.
    EXPECT_EQ (juce::File(), DamagedFiles::keepAsideIfDamaged (file));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (DamagedFiles::findKeptCopies (file).isEmpty());
}

//==============================================================================
TEST (StartFaults, WithTheServerDownTheUserIsToldAndCheckForUpdatesTriesAgain)
{
    useContentServer();
    ASSERT_TRUE (storeSession());

    MainComponentHarness main;
    {
        // Every request is turned away before it reaches the service: the server is down.
        Faults faults (answering ("/", 503));

        // Started inside the Faults scope, so the first load meets only 503 answers.
        main.start();

        ASSERT_TRUE (waitForDialog (*main, "Error"));
        // startsWith compares literally, so the "*" belongs to the expected message text.
        EXPECT_TRUE (main->getMessageDialog().getMessage().startsWith ("Unable to connect to *"));
        EXPECT_FALSE (main->getLoginDialog().isShown());
        EXPECT_TRUE (main->getFamilyPages().isEmpty());
        saveScreenshot (*main, "server-down");

        // Button 0 dismisses the error. The Faults scope ends only after the dialog has closed, so
        // the reload below meets a working server.
        clickOn (main->getMessageDialog().getDialogButton (0));
        ASSERT_TRUE (runMessagesUntil ([&]
                                       { return ! main->getMessageDialog().isShown(); }));
    }

    // The server is back: the account menu's "Check for updates".
    main->sendActionMessage ("load_data");
    // The streamed values go into the failure message to tell a login prompt, its error text and
    // an error dialog apart.
    ASSERT_TRUE (waitForPages (*main)) << main->getLoginDialog().isShown() << " " << main->getLoginDialog().errorBox.getText()
                                       << " " << main->getMessageDialog().isShown() << main->getMessageDialog().getMessage();
    EXPECT_FALSE (main->getLoginDialog().isShown());
}

TEST (StartFaults, AnEndedSessionShowsTheLoginDialogWithTheReason)
{
    auto& server = useContentServer();
    ASSERT_TRUE (storeSession());
    // Ending every session on the server after storing one makes the stored session stale before
    // the start.
    ASSERT_TRUE (server.endAllSessions());

    MainComponentHarness main;
    main.start();

    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return main->getLoginDialog().isShown(); }));
    // The login dialog comes prefilled with the account's e-mail address and shows a non-empty
    // reason.
    EXPECT_EQ (server.user, main->getLoginDialog().emailField.getEditor().getText());
    EXPECT_TRUE (main->getLoginDialog().errorBox.getText().isNotEmpty());
    EXPECT_TRUE (main->getFamilyPages().isEmpty());
}

TEST (StartFaults, ALibraryFolderDeletedWhileClosedIsMadeAgain)
{
    useContentServer();
    ASSERT_TRUE (storeSession());
    auto library = makeFolder ("library");

    juce::String family;
    {
        // The first harness stores the family's library folder. Its destruction at the end of the
        // scope closes the first run before the folder is deleted.
        MainComponentHarness first;
        first.start();
        ASSERT_TRUE (waitForPages (*first));
        family = first->getProductManager().getFamilies()[0];
        first->getProductManager().setLibraryFolder (family, library.getFullPathName(), true);
    }

    // The folder is deleted between the two runs, as if it had been removed while the application
    // was closed.
    ASSERT_TRUE (library.deleteRecursively());

    MainComponentHarness main;
    main.start();
    ASSERT_TRUE (waitForPages (*main));
    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return library.isDirectory(); }));

    // The stored setting still names the same path, so the folder was made again rather than
    // replaced by a default.
    EXPECT_EQ (library.getFullPathName(), Orvo::JsonFile (SettingsKeys::getFamilySettingsFile (family)).get (SettingsKeys::libraryFolder, juce::String()));
    // Extra message rounds give a late error dialog time to appear before the check that none did.
    runMessages (300);
    EXPECT_FALSE (main->getMessageDialog().isShown() && main->getMessageDialog().getTitleText() == "Error");
}
