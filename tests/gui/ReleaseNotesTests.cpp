/*
 * Drives the controller's release-notes flow against the test content server and records what the
 * user would see. A request starts with versionHistory, showReleaseNotes or
 * showApplicationReleaseNotes; while it is out, a cover lies over the recording host and
 * isFetchingReleaseNotes is true. A good answer opens the controller's own modal dialog holding a
 * markdown viewer, while any failure leaves one Error dialog on the host with the connection
 * message instead. The fixture builds host, screen and controller in that order and tears them
 * down in reverse, and several tests point the auth URL at a silent or closed port.
 */
#include "products/Controller.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/RecordingDialogHost.h"
#include "tests/net/ServerTestSupport.h"
#include "tests/products/ManagerTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "toolkit/Cover.h"
#include "toolkit/MarkdownViewerComponent.h"
#include "toolkit/ModalDialog.h"
#include "toolkit/ModalWrapper.h"

#include <gtest/gtest.h>

#include <optional>

/*  Release notes from the content server's "/version/" route: fetched while the
    window goes on working, shown in their own dialog, and the connection error
    when no notes come.
*/

namespace
{
// Reads the expected notes straight from the server's data folder, as <family>.md, so the viewer
// text can be compared exactly.
juce::String notesOf (const char* family)
{
    return juce::File (PELIO_SOURCE_DIR).getChildFile ("server/data/notes").getChildFile (juce::String (family) + ".md").loadFileAsString();
}

/** Counts its ticks: the message thread is free while they go on. */
struct TickCounter : public juce::Timer
{
    TickCounter() { startTimer (10); }
    ~TickCounter() override { stopTimer(); }
    void timerCallback() override { ++ticks; }
    int ticks = 0;
};

class ReleaseNotes : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        server = &test::useContentServer();

        // The catalogue holds product 100 at version 2.4.1, the version later expected in the
        // request query.
        auto tarsel = test::productObject (100, "Tarsel", "main", "Tarsel");
        tarsel["VERSION"] = "2.4.1";
        load (test::catalogueDocument ({ "Tarsel" }, { tarsel }));
        ASSERT_EQ (manager->getProduct (100).version, "2.4.1");

        host = std::make_unique<test::RecordingDialogHost> (*settings, 1200, 900);
        screen = std::make_unique<juce::Component>();
        host->addAndMakeVisible (*screen);
        // The controller works on the screen, which sits inside the host, so the host is where
        // covers and dialogs land.
        controller = std::make_unique<Controller> (*screen, *manager);
    }

    void TearDown() override
    {
        // Teardown reverses construction: the controller goes before the screen it uses, and the
        // screen before the host that holds it.
        controller.reset();
        screen.reset();
        host.reset();
        test::ManagerTest::TearDown();
    }

    Orvo::Cover* findCover() const
    {
        // Covers are looked for among the host's direct children, not the screen's.
        for (auto* child : host->getChildren())
            if (auto* cover = dynamic_cast<Orvo::Cover*> (child))
                return cover;

        return nullptr;
    }

    Orvo::MarkdownViewerComponent* getViewer() const
    {
        auto* dialog = controller->getReleaseNotesDialog();

        // Returns null unless the dialog exists and holds exactly one extra component, the viewer.
        if (dialog == nullptr || dialog->getExtraComponents().size() != 1)
            return nullptr;

        return dynamic_cast<Orvo::MarkdownViewerComponent*> (dialog->getExtraComponents()[0]);
    }

    juce::String connectionError() const
    {
        // The expected message wraps the auth URL's domain in asterisks so that the dialog shows
        // it in the emphasis colour; the environment is read at call time, so an overriding
        // ScopedEnvironment must still be alive.
        return "Can not connect to *" + juce::URL (juce::String (std::getenv ("PELIO_AUTH_URL"))).getDomain() + "*.";
    }

    const test::ContentServer* server = nullptr;
    std::unique_ptr<test::RecordingDialogHost> host;
    std::unique_ptr<juce::Component> screen;
    std::unique_ptr<Controller> controller;
};
} // namespace

//==============================================================================
TEST_F (ReleaseNotes, AProductsNotesOpenInTheirOwnDialogThatFollowsTheWindowSize)
{
    test::ScopedApplicationLookAndFeel lf;
    host->sendLookAndFeelChange();
    controller->versionHistory (100);

    // The cover spans the host's whole area while the request is out; once the dialog arrives the
    // cover is gone, and nothing went through the host's showDialog.
    EXPECT_TRUE (controller->isFetchingReleaseNotes());
    auto* cover = findCover();
    ASSERT_NE (cover, nullptr) << "the cover shows while the notes are on their way";
    EXPECT_TRUE (cover->isVisible());
    EXPECT_EQ (cover->getBounds(), host->getLocalBounds());

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return controller->getReleaseNotesDialog() != nullptr; }));
    EXPECT_FALSE (controller->isFetchingReleaseNotes());
    EXPECT_EQ (findCover(), nullptr);
    EXPECT_TRUE (host->dialogs.empty()) << "not the host's message dialog";

    auto* dialog = controller->getReleaseNotesDialog();
    EXPECT_EQ (dialog->getTitleText(), "Version History");
    EXPECT_EQ (dialog->getButtonLabels(), juce::StringArray ("OK"));
    EXPECT_EQ (dialog->getParentForModal(), host.get());

    auto* viewer = getViewer();
    ASSERT_NE (viewer, nullptr);
    EXPECT_EQ (viewer->getText(), notesOf ("tarsel"));
    // The viewer is the host size less 400 in each direction: 1200 × 900 gives 800 × 500, and 1400
    // × 1000 gives 1000 × 600.
    EXPECT_EQ (viewer->getBounds().getWidth(), 800);
    EXPECT_EQ (viewer->getBounds().getHeight(), 500);

    auto requests = test::requestsTo ("/version/");
    ASSERT_EQ (requests.size(), 1u);
    // The family goes in lower case, and the product's version travels with it.
    EXPECT_NE (requests[0].query.find ("family=tarsel"), std::string::npos) << requests[0].query;
    EXPECT_NE (requests[0].query.find ("version=2.4.1"), std::string::npos) << requests[0].query;

    // Resizing the host resizes the wrapper, re-centres the dialog and grows the viewer.
    host->setSize (1400, 1000);
    EXPECT_EQ (viewer->getWidth(), 1000);
    EXPECT_EQ (viewer->getHeight(), 600);
    EXPECT_LE (dialog->getBounds().getCentre().getDistanceFrom (dialog->getWrapper().getLocalBounds().getCentre()), 1) << "centred";
    EXPECT_EQ (dialog->getWrapper().getBounds(), host->getLocalBounds());

    // Kept for a person to look at.
    auto screenshot = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots/version-history.png");
    screenshot.getParentDirectory().createDirectory();
    screenshot.deleteFile();
    juce::FileOutputStream out (screenshot);

    // If the stream failed to open, the screenshot is skipped without failing the test.
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (test::render (*host), out);

    // Clicking OK clears the controller's dialog pointer once messages have run.
    dialog->getDialogButton (0).triggerClick();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return controller->getReleaseNotesDialog() == nullptr; }));
}

TEST_F (ReleaseNotes, TheApplicationsOwnNotesComeTheSameWay)
{
    // The application's own notes take the same route, with its own family and version in the
    // query.
    controller->showApplicationReleaseNotes();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return controller->getReleaseNotesDialog() != nullptr; }));
    ASSERT_NE (getViewer(), nullptr);
    EXPECT_EQ (getViewer()->getText(), notesOf ("pelio"));

    auto requests = test::requestsTo ("/version/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_NE (requests[0].query.find ("family=pelio"), std::string::npos);
    EXPECT_NE (requests[0].query.find ("version=3.0.19"), std::string::npos);
}

TEST_F (ReleaseNotes, NoNotesShowTheConnectionError)
{
    // A port that nobody listens on any more.
    int closedPort = 0;
    {
        // The listener is destroyed at the end of this block, leaving a port that nothing listens
        // on.
        test::SilentListener socket;
        closedPort = socket.getPort();
    }

    struct Case
    {
        const char* name;
        std::optional<test::FaultRule> fault;
        bool serverDown;
        const char* family;
    };

    test::FaultRule empty;
    empty.pathContains = "/version/";
    empty.emptyOk = true;

    // An empty body, a 500 status, a family with no notes and an unreachable server must all end
    // the same way.
    const Case cases[] = {
        { "empty answer", empty, false, "tarsel" },
        { "server error", test::answering ("/version/", 500), false, "tarsel" },
        { "unknown family", std::nullopt, false, "nosuchfamily" },
        { "server down", std::nullopt, true, "tarsel" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Faults and the environment override are scoped to one iteration, so each case starts
        // against a normal server.
        test::Faults faults;

        if (c.fault.has_value())
            faults.add (*c.fault);

        std::optional<test::ScopedEnvironment> down;

        if (c.serverDown)
            down.emplace ("PELIO_AUTH_URL", ("https://127.0.0.1:" + juce::String (closedPort)).toRawUTF8());

        // Cleared per case so that the single expected dialog belongs to this case only.
        host->dialogs.clear();
        controller->showReleaseNotes (c.family, "1.0.0");

        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return ! controller->isFetchingReleaseNotes(); }));
        // The error dialog may be posted after fetching ends, hence the extra message runs before
        // counting.
        test::runMessages (20);

        ASSERT_EQ (host->dialogs.size(), 1u);
        EXPECT_EQ (host->dialogs[0].title, "Error");
        // connectionError runs while the override is alive, so in the server-down case the
        // expected domain is 127.0.0.1.
        EXPECT_EQ (host->dialogs[0].message, connectionError());
        EXPECT_EQ (host->dialogs[0].buttons, juce::StringArray ("OK"));
        EXPECT_EQ (controller->getReleaseNotesDialog(), nullptr);
        EXPECT_EQ (findCover(), nullptr);
    }
}

TEST_F (ReleaseNotes, TheWindowGoesOnWorkingWhileTheServerDoesNotAnswer)
{
    // The silent listener accepts the connection but never answers, which keeps the request
    // pending.
    auto silent = std::make_unique<test::SilentListener>();
    test::ScopedEnvironment auth ("PELIO_AUTH_URL", ("https://127.0.0.1:" + juce::String (silent->getPort())).toRawUTF8());

    controller->versionHistory (100);
    ASSERT_TRUE (controller->isFetchingReleaseNotes());

    TickCounter timer;
    bool posted = false;
    // Both the timer ticks and a posted callback must get through while the request is out,
    // showing that the fetch does not block the message thread.
    juce::MessageManager::callAsync ([&]
                                     { posted = true; });

    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return timer.ticks >= 5 && posted; }));
    EXPECT_TRUE (controller->isFetchingReleaseNotes()) << "the server has not answered yet";
    EXPECT_NE (findCover(), nullptr);

    // The server goes away: the request fails, and the error follows.
    silent.reset();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return host->dialogs.size() == 1; }));
    EXPECT_EQ (host->dialogs[0].message, connectionError());
    EXPECT_EQ (findCover(), nullptr);
}

TEST_F (ReleaseNotes, AnAnswerForAControllerOrScreenThatWentIsDropped)
{
    // The first pass destroys the controller mid-request, and the second destroys the screen but
    // keeps the controller; either way the late failure must produce no dialog.
    for (bool controllerGoes : { true, false })
    {
        SCOPED_TRACE (controllerGoes ? "controller gone" : "screen gone");
        auto silent = std::make_unique<test::SilentListener>();
        test::ScopedEnvironment auth ("PELIO_AUTH_URL", ("https://127.0.0.1:" + juce::String (silent->getPort())).toRawUTF8());

        // Whatever the previous pass destroyed is rebuilt here; on the second pass that is the
        // controller, since the screen survived the first.
        if (screen == nullptr)
        {
            screen = std::make_unique<juce::Component>();
            host->addAndMakeVisible (*screen);
        }

        if (controller == nullptr)
            controller = std::make_unique<Controller> (*screen, *manager);

        host->dialogs.clear();
        controller->versionHistory (100);
        ASSERT_NE (findCover(), nullptr);

        if (controllerGoes)
        {
            controller.reset();
            // Destroying the controller removes its cover at once.
            EXPECT_EQ (findCover(), nullptr);
        }
        else
        {
            screen.reset();
        }

        silent.reset();
        // The wait's result is ignored: with the controller gone nothing reports the end, so the
        // following message runs give any late answer time to arrive.
        test::runMessagesUntil ([&]
                                { return controller == nullptr || ! controller->isFetchingReleaseNotes(); });
        test::runMessages (50);

        EXPECT_TRUE (host->dialogs.empty());
        EXPECT_TRUE (controller == nullptr || controller->getReleaseNotesDialog() == nullptr);
    }
}
