/*
 * Tests the checks the main component makes around sign-in: the licence agreement dialog, a family
 * library folder on a drive that is not there, and a version history request that must not block
 * the message loop. Each test starts a MainComponentHarness and waits through runMessagesUntil for
 * a dialog state. It then clicks dialog buttons by index and checks stored settings, the harness's
 * quit count and the requests the server saw. Only the harnesses built with false meet the licence
 * dialog here.
 */
#include "tests/app/AppTestSupport.h"

#include "platform/Locations.h"
#include "products/SettingsKeys.h"
#include "resources/LicenceTexts.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
// Succeeds only when, in one poll, the dialog is shown and both its title and its message match
// exactly.
bool waitForMessage (MainComponent& main, const juce::String& title, const juce::String& message)
{
    return runMessagesUntil ([&]
                             {
                                 auto& dialog = main.getMessageDialog();
                                 return dialog.isShown() && dialog.getTitleText() == title && dialog.getMessage() == message; });
}

// The licence dialog is recognised by its title and by the accept toggle among its extra
// components. This tells it apart from the reminder dialog, which has the same "EULA" title.
bool waitForLicence (MainComponent& main)
{
    return runMessagesUntil ([&]
                             {
                                 auto& dialog = main.getMessageDialog();
                                 return dialog.isShown() && dialog.getTitleText() == "EULA"
                                        && dialog.getExtraComponents().contains (&main.getAcceptButton()); });
}
} // namespace

//==============================================================================
TEST (LicenceAgreement, AcceptingStoresTheVersionAndGoesOnToSignIn)
{
    useContentServer();
    MainComponentHarness main (false);
    main.start();

    ASSERT_TRUE (waitForLicence (*main));
    saveScreenshot (*main, "licence-agreement");
    // The viewer shows the full agreement text.
    EXPECT_EQ (Orvo::getLicenceAgreement(), main->getTextViewer().getText());
    EXPECT_EQ (juce::String ("I accept the terms in the License Agreement"), main->getAcceptButton().getButtonText());
    EXPECT_FALSE (main->getAcceptButton().getToggleState());

    clickOn (main->getAcceptButton());
    ASSERT_TRUE (main->getAcceptButton().getToggleState());
    // Button 1 proceeds, and with the tick set it leads on to sign-in.
    clickOn (main->getMessageDialog().getDialogButton (1));

    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return main->getLoginDialog().isShown(); }));
    Orvo::JsonFile stored (main.settings.getFile());
    // Acceptance is stored as the agreement version under /eula_version. The default of 0 means
    // nothing was stored, as the other licence tests check.
    EXPECT_EQ (MainComponent::getLicenceAgreementVersion(), stored.get ("/eula_version", (juce::int32) 0));
    // quits counts quit requests, and accepting makes none.
    EXPECT_EQ (0, main.quits);
}

TEST (LicenceAgreement, DecliningQuitsWithoutSigningIn)
{
    useContentServer();
    MainComponentHarness main (false);
    main.start();
    ASSERT_TRUE (waitForLicence (*main));

    // Button 0 declines.
    clickOn (main->getMessageDialog().getDialogButton (0));

    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return main.quits > 0; }));
    // Further message rounds would catch a second quit request or a late login dialog.
    runMessages (300);
    EXPECT_EQ (1, main.quits);
    EXPECT_FALSE (main->getLoginDialog().isShown());
    EXPECT_TRUE (requestsTo ("/login/").empty());
    EXPECT_EQ (0, Orvo::JsonFile (main.settings.getFile()).get ("/eula_version", (juce::int32) 0));
}

TEST (LicenceAgreement, ProceedingWithoutTheTickExplainsAndAsksAgain)
{
    useContentServer();
    MainComponentHarness main (false);
    main.start();
    ASSERT_TRUE (waitForLicence (*main));

    // Proceeds without ticking the toggle first.
    clickOn (main->getMessageDialog().getDialogButton (1));

    ASSERT_TRUE (waitForMessage (*main, "EULA", "You must accept the EULA to continue"));
    // The reminder offers a single button, with its label padded by spaces as the dialog's labels
    // are.
    EXPECT_EQ (juce::StringArray (" OK "), main->getMessageDialog().getButtonLabels());
    saveScreenshot (*main, "licence-not-ticked");

    clickOn (main->getMessageDialog().getDialogButton (0));

    // Closing the reminder brings back the licence dialog rather than moving on.
    ASSERT_TRUE (waitForLicence (*main));
    EXPECT_EQ (0, Orvo::JsonFile (main.settings.getFile()).get ("/eula_version", (juce::int32) 0));
    EXPECT_FALSE (main->getLoginDialog().isShown());
    EXPECT_EQ (0, main.quits);
}

//==============================================================================
/** A signed-in account whose first family's library folder lies on a drive that is
    gone: the first load registers the families, then the folder is pointed away.
*/
class ContentDrive : public ::testing::Test
{
protected:
    // Runs a first harness to completion, so the families are registered and one family name is
    // known. It then writes a folder that is not there into that family's settings and starts the
    // fixture's own harness. Every test in this fixture begins at the resulting "Setup" dialog.
    void SetUp() override
    {
        useContentServer();
        ASSERT_TRUE (storeSession());
        {
            MainComponentHarness first;
            first.start();
            ASSERT_TRUE (waitForPages (*first));
            // The first family is taken. The settings change below applies to it alone.
            family = first->getProductManager().getFamilies()[0];
        }

        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
        familySettings.set (SettingsKeys::libraryFolder, missingFolder);
        ASSERT_TRUE (familySettings.save());

        main.start();
        ASSERT_TRUE (waitForDialog (*main, "Setup"));
    }

    juce::String getStoredFolder() const
    {
        return Orvo::JsonFile (SettingsKeys::getFamilySettingsFile (family)).get (SettingsKeys::libraryFolder, juce::String());
    }

    // This value is written into the family settings. Tests compare the stored folder with it to
    // see whether a button changed it.
    const juce::String missingFolder { "/pelio-unmounted-drive/Library" };
    juce::String family;
    MainComponentHarness main;
};

TEST_F (ContentDrive, AFamilyFolderOnAFileSystemThatIsNotMountedAsksToQuitOrReset)
{
    EXPECT_EQ (juce::String ("Content drive not available. Please reconnect external drive and restart or reset to default location?"),
               main->getMessageDialog().getMessage());
    EXPECT_EQ (juce::StringArray ({ " Quit ", " Reset " }), main->getMessageDialog().getButtonLabels());
    saveScreenshot (*main, "content-drive-missing");

    // Button 0 is Quit, in the order of the labels above, and it leaves the stored folder
    // untouched.
    clickOn (main->getMessageDialog().getDialogButton (0));
    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return main.quits == 1; }));
    EXPECT_EQ (missingFolder, getStoredFolder());
}

TEST_F (ContentDrive, ResetGivesTheFamilyItsDefaultFolder)
{
    // Button 1 is Reset. It replaces the stored folder and does not quit.
    clickOn (main->getMessageDialog().getDialogButton (1));

    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return getStoredFolder() != missingFolder; }));
    EXPECT_EQ (0, main.quits);
}

//==============================================================================
TEST (VersionHistory, TheAccountMenuEntryLeavesTheWindowResponsive)
{
    useContentServer();
    ASSERT_TRUE (storeSession());

    // A server that accepts the connection and never answers.
    SilentListener silent;
    // Only the auth address points at the silent listener. The pages still load from the content
    // server, as the wait below shows.
    ScopedEnvironment authServer ("PELIO_AUTH_URL", ("https://127.0.0.1:" + juce::String (silent.getPort())).toRawUTF8());

    MainComponentHarness main;
    main.start();
    ASSERT_TRUE (waitForPages (*main));

    // Starts a request to the silent listener, which never answers it.
    main->showVersionHistory();

    // The message loop goes on: a posted call runs while the request waits.
    bool ran = false;
    // The posted call can run only if showVersionHistory returned and the message loop still
    // dispatches messages.
    juce::MessageManager::callAsync ([&ran]
                                     { ran = true; });
    EXPECT_TRUE (runMessagesUntil ([&]
                                   { return ran; }));
}
