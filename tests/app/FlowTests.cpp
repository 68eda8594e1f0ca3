/*
 * Runs the application's start-up, sign-in, reload and quit flows end to end against the test
 * content server. It uses MainComponentHarness on the real desktop and real input events from
 * xdotool. Each test waits on component state through runMessagesUntil, then checks what is on
 * screen and how many requests reached the owned-products path. The QuitQuestion fixture signs in,
 * starts one slowed download and replaces the quit handler, so both answers to the quit dialog can
 * be checked without the process ending.
 */
#include "tests/app/AppTestSupport.h"

#include "platform/Locations.h"
#include "services/QuitRequest.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
size_t countRequests (const juce::String& pathPart)
{
    // The number of logged requests whose path contains pathPart.
    return requestsTo (pathPart).size();
}

juce::String getErrorText (Orvo::ModalLogin& login)
{
    // Returns empty text when the error box is hidden, so text left in a hidden box is not read as
    // an error.
    return login.errorBox.isVisible() ? login.errorBox.getText() : juce::String();
}

/** Fills the login form with real key presses and submits it with Return. */
void signInThroughDialog (MainComponent& main, const juce::String& email, const juce::String& password)
{
    auto& login = main.getLoginDialog();
    clickOn (login.emailField.getEditor());
    // Selects any text already in the field so the typed address replaces it.
    pressKey ("ctrl+a");
    typeText (email);
    clickOn (login.passwordField.getEditor());
    typeText (password);
    pressKey ("Return");
}
} // namespace

//==============================================================================
TEST (ApplicationFlow, WithoutAStoredSessionTheLoginDialogShowsAndNothingIsFetched)
{
    useContentServer();
    MainComponentHarness main;
    main.start();

    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return main->getLoginDialog().isShown(); }));
    saveScreenshot (*main, "login-dialog");

    // With no session, no owned-products list has been requested yet.
    EXPECT_EQ (0u, countRequests ("/products/owned/"));
    EXPECT_TRUE (main->getFamilyPages().isEmpty());
    EXPECT_TRUE (main->getLoadingScreen().isVisible());
}

TEST (ApplicationFlow, AWrongPasswordShowsTheServersMessageAndEmptiesThePasswordField)
{
    auto& server = useContentServer();
    MainComponentHarness main;
    main.start();
    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return main->getLoginDialog().isShown(); }));

    signInThroughDialog (*main, server.user, "not-the-password-1");

    auto& login = main->getLoginDialog();
    // Waits until an error shows and the dialog is enabled again, so the checks below see the
    // finished attempt.
    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return getErrorText (login).isNotEmpty() && login.isEnabled(); }));
    saveScreenshot (*main, "login-wrong-password");

    EXPECT_EQ (juce::String ("Wrong e-mail address or password."), getErrorText (login));
    // The password field is cleared while the address is kept.
    EXPECT_TRUE (login.passwordField.getEditor().getText().isEmpty());
    EXPECT_EQ (server.user, login.emailField.getEditor().getText());
    EXPECT_TRUE (login.isShown());
    EXPECT_TRUE (main->getFamilyPages().isEmpty());
}

TEST (ApplicationFlow, SigningInLoadsTheCatalogueAndBuildsOnePagePerFamily)
{
    auto& server = useContentServer();
    MainComponentHarness main;
    main.start();
    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return main->getLoginDialog().isShown(); }));

    signInThroughDialog (*main, server.user, server.password);

    ASSERT_TRUE (waitForPages (*main));
    EXPECT_TRUE (runMessagesUntil ([&]
                                   { return ! main->getLoginDialog().isShown(); }));
    saveScreenshot (*main, "signed-in");

    auto& families = main->getProductManager().getFamilies();
    ASSERT_EQ (families.size(), main->getFamilyPages().size());

    // Pages follow the manager's order of families and carry their names.
    for (int i = 0; i < families.size(); ++i)
        EXPECT_EQ (families[i], main->getFamilyPages()[i]->getName());

    auto* firstPage = main->getFamilyPages().getFirst();
    ASSERT_NE (nullptr, firstPage);
    EXPECT_TRUE (firstPage->isVisible());
    EXPECT_FALSE (main->getLoadingScreen().isVisible());
    // Signing in fetched the owned products exactly once.
    EXPECT_EQ (1u, countRequests ("/products/owned/"));
}

TEST (ApplicationFlow, AStoredSessionResumesWithoutTheDialog)
{
    useContentServer();
    ASSERT_TRUE (storeSession());
    // The log is cleared after the session is stored, so the count below covers only this start.
    ContentServer::get().clearRequestLog();

    MainComponentHarness main;
    main.start();

    ASSERT_TRUE (waitForPages (*main));
    EXPECT_FALSE (main->getLoginDialog().isShown());
    EXPECT_EQ (1u, countRequests ("/products/owned/"));
}

TEST (ApplicationFlow, LoadDataResetsAndReloadsTheCatalogue)
{
    useContentServer();
    ASSERT_TRUE (storeSession());

    MainComponentHarness main;
    main.start();
    ASSERT_TRUE (waitForPages (*main));

    // The SafePointer turns null once the old page is deleted, which shows the pages were rebuilt
    // and not reused.
    juce::Component::SafePointer<juce::Component> firstPage (main->getFamilyPages()[0]);
    auto requestsBefore = countRequests ("/products/owned/");

    main->sendActionMessage ("load_data");

    // Waits first for the reload's single new request, then for the old page to be gone and a full
    // new set of pages.
    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return countRequests ("/products/owned/") == requestsBefore + 1; }));
    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return firstPage == nullptr && ! main->getFamilyPages().isEmpty()
                                            && main->getFamilyPages().size() == main->getProductManager().getFamilies().size(); }));
}

//==============================================================================
class QuitQuestion : public ::testing::Test
{
protected:
    // Builds a state in which a download is queued and slowed when the quit question is asked.
    void SetUp() override
    {
        useContentServer();
        ASSERT_TRUE (storeSession());
        main.start();
        ASSERT_TRUE (waitForPages (*main));

        auto& manager = main->getProductManager();

        // Each family gets a fresh library folder before any download is requested.
        for (auto& family : manager.getFamilies())
            manager.setLibraryFolder (family, makeFolder ("library " + family).getFullPathName(), true);

        // A download that takes its time keeps the queue busy while the question is asked:
        // with the catalogue loaded, every answer from now on comes slowly.
        faults.add (throttled ("/", 500));

        // Starts the first product, in the manager's order, that the manager agrees to download,
        // and only that one.
        for (auto id : manager.getProductOrder())
            if (manager.download (id, false))
                break;

        ASSERT_GT (manager.getQueueSize(), 0);
        manager.addActionListener (&messages);

        // Replaces the real quit with a counter and records the queue size at the moment quitting
        // is asked for.
        Orvo::QuitRequest::setHandler ([this]
                                       {
                                           ++quitRequests;
                                           queueSizeAtQuit = main->getProductManager().getQueueSize(); });
    }

    void TearDown() override
    {
        // Restores an empty handler so nothing calls back into this fixture once it is gone.
        Orvo::QuitRequest::setHandler ({});
        main->getProductManager().removeActionListener (&messages);
    }

    /** The manager's messages: a cancelled download says "flash:cancel:". */
    struct Messages : public juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override { received.add (message); }
        juce::StringArray received;
    };

    Messages messages;

    // Members are destroyed in reverse order, so faults goes before the harness and messages goes
    // last.
    MainComponentHarness main;
    Faults faults;
    int quitRequests = 0;
    // Stays -1 until the handler runs.
    int queueSizeAtQuit = -1;
};

TEST_F (QuitQuestion, ContinueKeepsEverythingRunning)
{
    main->askUserToQuit();
    ASSERT_TRUE (waitForDialog (*main, "Quit"));
    EXPECT_EQ (juce::String ("Downloads are currently in progress. Would you like to cancel and exit?"), main->getMessageDialog().getMessage());
    saveScreenshot (*main, "quit-question");

    // The first button, which this test treats as the answer that keeps everything running.
    clickOn (main->getMessageDialog().getDialogButton (0));

    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return ! main->getMessageDialog().isShown(); }));
    // Extra rounds give any late cancellation or quit a chance to show up.
    runMessages (300);
    EXPECT_EQ (0, quitRequests);
    EXPECT_FALSE (messages.received.joinIntoString ("\n").contains ("flash:cancel:")) << messages.received.joinIntoString ("\n");
}

TEST_F (QuitQuestion, ExitCancelsAndQuitsOnceTheGeneralPoolHasDrained)
{
    main->askUserToQuit();
    ASSERT_TRUE (waitForDialog (*main, "Quit"));

    // The second button, the answer that cancels and exits.
    clickOn (main->getMessageDialog().getDialogButton (1));

    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return quitRequests > 0; }));
    EXPECT_EQ (1, quitRequests);
    // Quitting was asked for only once the queue was empty, and the general pool holds no jobs.
    EXPECT_EQ (0, queueSizeAtQuit);
    EXPECT_EQ (0, main->getProductManager().getGeneralPool().getNumJobs());
}
