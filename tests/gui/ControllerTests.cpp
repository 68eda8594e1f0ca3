/*
 * Exercises the Controller's product actions against a ProductManager, through a recording dialog
 * host that stores each question and lets a test press one of its buttons. The fixture loads a
 * two-family catalogue, forces known install states, sizes and free space, and then builds the
 * host, the screen and the controller in that order. A test calls a controller action, reads the
 * recorded dialog's title, message, buttons and replacements, answers it, and then checks the
 * manager's queue, pause state or log. Between cases the tests stop all work and block the pools
 * again, so every case starts from an empty queue.
 */
#include "platform/Locations.h"
#include "products/Controller.h"
#include "products/SettingsKeys.h"
#include "services/Logging.h"
#include "tests/gui/RecordingDialogHost.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

/*  The product actions: which questions are asked, with which texts, and what
    each answer does to the manager's queue. The pools are kept busy so that the
    queued jobs stay queued.
*/

namespace
{
using test::catalogueDocument;
using test::productObject;

// Counts the entries of the shared log whose message contains the text anywhere. The log keeps
// growing across cases, so callers compare the count with one taken earlier rather than with zero.
int countLogLines (const juce::String& text)
{
    int count = 0;

    for (auto& entry : Orvo::Logging::getInstance()->getEntries())
        if (entry.message.contains (text))
            ++count;

    return count;
}

class ProductActions : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        // Each family in the catalogue gets a library folder of its own.
        storeLibraryFolder ("Tarsel", test::makeFolder ("tarsel library"));
        storeLibraryFolder ("Quenmark", test::makeFolder ("quenmark library"));
        manager->setAutomaticUpdates (false);

        // expansion builds a Tarsel product of kind "exp". inDevelopment returns a copy of a
        // product with its STATUS set to IN DEVELOPMENT, which the questions below treat
        // differently.
        auto expansion = [] (int id, const char* name)
        { return productObject (id, "Tarsel", "exp", name); };
        auto inDevelopment = [] (nlohmann::json product)
        {
            product["STATUS"] = "IN DEVELOPMENT";
            return product;
        };

        // Tarsel has main product 100, expansions 101 to 106 with 104 in development, and a second
        // main product 107 in development. Quenmark has main product 200 and expansion 201. The
        // Install All count depends on this layout.
        load (catalogueDocument ({ "Tarsel", "Quenmark" },
                                 { productObject (100, "Tarsel", "main", "Tarsel"),
                                   expansion (101, "Glass Horizons"),
                                   expansion (102, "Dust"),
                                   expansion (103, "Installed One"),
                                   inDevelopment (expansion (104, "Draft")),
                                   expansion (105, "Cold Air"),
                                   expansion (106, "Queued One"),
                                   inDevelopment (productObject (107, "Tarsel", "main", "Tarsel Next")),
                                   productObject (200, "Quenmark", "main", "Quenmark"),
                                   productObject (201, "Quenmark", "exp", "Quen Sounds") }));

        // Every product starts as not installed, whatever state loading gave it; the lines below
        // then set the exceptions.
        for (auto id : manager->getProductOrder())
            manager->getProduct (id).state = product::notInstalled;

        manager->getProduct (103).state = product::installed;
        // The three expansions that can be offered add up to 1,200,000 + 2,000,000 + 300,000 =
        // 3,500,000 bytes, shown as "3.5 MB". 104 and 201 get large sizes, so wrongly including
        // either would change that text.
        manager->getProduct (101).totalLength = 1200000;
        manager->getProduct (102).totalLength = 2000000;
        manager->getProduct (105).totalLength = 300000;
        manager->getProduct (104).totalLength = 7000000;
        manager->getProduct (201).totalLength = 9000000;
        // 106 counts as already queued, so Install All leaves it out.
        manager->getProduct (106).queueState = product::queued;
        // Any folder reports 10^12 bytes free, far beyond the sizes above.
        manager->setFreeSpaceQuery ([] (const juce::File&)
                                    { return (juce::int64) 1000 * 1000 * 1000 * 1000; });

        // The host is created from the settings and holds the screen; the controller is built on
        // that screen afterwards. TearDown undoes this in reverse.
        host = std::make_unique<test::RecordingDialogHost> (*settings);
        host->addAndMakeVisible (screen);
        controller = std::make_unique<Controller> (screen, *manager);
        holdPools();
    }

    void TearDown() override
    {
        // The controller goes before the host that contains its screen, and both go before the
        // manager fixture tears down.
        controller.reset();
        host.reset();
        test::ManagerTest::TearDown();
    }

    /** Keeps the download and general pools busy, so that queued jobs wait. */
    void holdPools()
    {
        test::runMessages (20);
        // The second argument asks the pool to delete each busy job when it finishes.
        manager->getDownloadPool().addJob (new test::BusyJob(), true);
        manager->getGeneralPool().addJob (new test::BusyJob(), true);
    }

    void setConfirmations (bool on)
    {
        // With this setting off, skippable questions are still recorded but marked skipped, as the
        // confirmation test checks.
        settings->set ("/confirmDestructive", on);
    }

    // Looks for a queue item of the given kind, which is a download unless verifyItem is passed.
    bool isQueued (juce::int32 id, int kind = ProductManager::downloadItem) const
    {
        return manager->hasQueueItem (id, kind);
    }

    std::unique_ptr<test::RecordingDialogHost> host;
    juce::Component screen; // a screen below the host, as the cards are
    std::unique_ptr<Controller> controller;
    // Count of "Deleting product: " log lines taken before each case acts; the uninstall cases'
    // done checks compare against it.
    int deletionsBefore = 0;
};
} // namespace

//==============================================================================
TEST_F (ProductActions, InstallAllOffersTheReleasedUninstalledExpansionsOfTheFamily)
{
    // Main product 100 is not installed while released expansions of its family are missing, so
    // download asks before queuing anything.
    controller->download (100);

    auto shown = host->getShown();
    ASSERT_EQ (shown.size(), 1u);
    EXPECT_EQ (shown[0].title, "Install All?");
    // The message keeps its {name}, {size} and {num} placeholders; their values arrive in
    // replacements.
    EXPECT_EQ (shown[0].message, "Do you want to install all expansions for *{name}*?\n\nThis would require an additoinal *{size}* of space for *{num}* expansions.");
    EXPECT_EQ (shown[0].buttons, juce::StringArray ({ "Install required", "Install all" }));
    EXPECT_EQ (shown[0].replacements["name"], "Tarsel");
    // Only 101, 102 and 105 are counted: 103 is installed, 104 is in development, 106 is queued
    // and 201 is a Quenmark product.
    EXPECT_EQ (shown[0].replacements["num"], "3") << "not installed, in development, queued or of another family";
    EXPECT_EQ (shown[0].replacements["size"], "3.5 MB");
    EXPECT_FALSE (isQueued (100)) << "nothing before the answer";

    // Button 0, "Install required", queues the main product alone.
    host->press (0);
    EXPECT_TRUE (isQueued (100));
    EXPECT_FALSE (isQueued (101));
    EXPECT_FALSE (isQueued (102));

    // stopAll empties the queue, and holdPools blocks the pools again before the next action.
    manager->stopAll();
    holdPools();
    controller->download (100);
    // Button 1, "Install all", queues the main product and every offered expansion.
    host->press (1);

    for (auto id : { 100, 101, 102, 105 })
        EXPECT_TRUE (isQueued (id)) << id;

    for (auto id : { 103, 104, 201 })
        EXPECT_FALSE (isQueued (id)) << id;
    // Not a destructive question: asked also with those confirmations off.
    manager->stopAll();
    holdPools();
    setConfirmations (false);
    // Recorded dialogs are cleared so that only this action's question is counted.
    host->dialogs.clear();
    controller->download (100);
    ASSERT_EQ (host->getShown().size(), 1u);
    EXPECT_EQ (host->getShown()[0].title, "Install All?");
}

TEST_F (ProductActions, DownloadsThatNeedNoQuestionStartAtOnce)
{
    struct Case
    {
        juce::int32 id;
        juce::int32 state;
    };

    // A main product already installed or incomplete, a released expansion, and an
    // expansion in development that is not installed yet.
    const Case cases[] = { { 100, product::incomplete }, { 100, product::installed }, { 102, product::notInstalled }, { 102, product::incomplete }, { 104, product::notInstalled } };

    // Each case resets the queue and the state of one product, then expects no dialog, and a queue
    // item unless the product is already installed.
    for (auto& c : cases)
    {
        manager->stopAll();
        holdPools();
        manager->getProduct (c.id).state = c.state;
        host->dialogs.clear();

        controller->download (c.id);

        EXPECT_TRUE (host->dialogs.empty()) << c.id << " " << c.state;
        // An installed main product gets neither a dialog nor a queue item.
        EXPECT_EQ (isQueued (c.id), c.state != product::installed) << c.id << " " << c.state;
    }

    // A main product with no expansion left to offer.
    manager->stopAll();
    holdPools();
    manager->getProduct (100).state = product::notInstalled;

    // Once 101, 102 and 105 are installed, only 103, 104 and 106 remain, and none of them is
    // offered, so product 100 is queued with no question.
    for (auto id : { 101, 102, 105 })
        manager->getProduct (id).state = product::installed;

    host->dialogs.clear();
    controller->download (100);
    EXPECT_TRUE (host->dialogs.empty());
    EXPECT_TRUE (isQueued (100));
}

TEST_F (ProductActions, EveryConfirmationWithDestructiveConfirmationsOnAndOff)
{
    // Each case sets up a product, runs one controller action and describes the question it must
    // raise; skippable marks a question that is skipped when destructive confirmations are off.
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> act;
        juce::String title, message;
        juce::StringArray buttons;
        bool skippable;
        std::function<bool()> done; // whether the action happened
    };

    // Copied so that the verify case's lambda can capture it by value.
    auto verifyItem = ProductManager::verifyItem;
    const std::vector<Case> cases = {
        { "update in development",
          [this]
          { manager->getProduct (104).state = product::incomplete; },
          [this]
          { controller->download (104); },
          "Update",
          "\"Draft\" is in development. Are you sure you want to update? This may overwrite files you are working on.",
          { " Stop ", " I understand " },
          false,
          [this]
          { return isQueued (104); } },
        { "uninstall released",
          [this]
          { manager->getProduct (103).state = product::installed; },
          [this]
          { controller->deleteProduct (103); },
          "Uninstall",
          "Are you sure you want to uninstall \"Installed One\"?",
          { " Keep ", " Uninstall " },
          true,
          [this]
          { return countLogLines ("Deleting product: ") > deletionsBefore; } },
        { "uninstall in development",
          [this]
          { manager->getProduct (104).state = product::installed; },
          [this]
          { controller->deleteProduct (104); },
          "Uninstall",
          "This product is under development. Are you sure you want to uninstall \"Draft\"? This will delete files you are working on.",
          { " Stop ", " I understand " },
          false,
          [this]
          { return countLogLines ("Deleting product: ") > deletionsBefore; } },
        { "verify in development",
          [this]
          { manager->getProduct (104).state = product::installed; },
          [this]
          { controller->deepVerify (104); },
          "Verify",
          "\"Draft\" is in development. Are you sure you want to verify? This may overwrite files you are working on.",
          { " Stop ", " I understand " },
          false,
          [this, verifyItem]
          { return isQueued (104, verifyItem); } },
        { "cancel a download",
          [this]
          {
              manager->getProduct (102).state = product::notInstalled;
              // An ASSERT inside this lambda leaves only the lambda on failure; the failure is
              // still recorded against the test.
              ASSERT_TRUE (manager->download (102, false));
              ASSERT_EQ (manager->getProduct (102).queueState, product::queued);
          },
          [this]
          { controller->cancelDownload (102); },
          "Cancel",
          "Stop downloading \"Dust\"?",
          { " Continue ", " Stop " },
          true,
          [this]
          { return ! manager->getDownloadPool().getNamesOfAllJobs (false).contains ("DownloadJob"); } },
    };

    // Each case runs with confirmations on and off and with each button, every time from a fresh
    // queue.
    for (auto& c : cases)
    {
        for (bool confirmationsOn : { true, false })
        {
            for (int button : { 0, 1 })
            {
                // A skipped question needs no press, so for a skippable case with confirmations
                // off only the button-1 pass runs.
                if (! confirmationsOn && button == 0 && c.skippable)
                    continue; // nothing to press

                SCOPED_TRACE (juce::String (c.name) + (confirmationsOn ? ", confirmations on" : ", confirmations off") + ", button " + juce::String (button));

                manager->stopAll();
                holdPools();
                setConfirmations (confirmationsOn);
                c.prepare();
                host->dialogs.clear();
                // The snapshot is taken after prepare and before act, so only a deletion caused by
                // act raises the count.
                deletionsBefore = countLogLines ("Deleting product: ");

                c.act();

                // A skipped question is still recorded by the host and marked as skipped.
                ASSERT_EQ (host->dialogs.size(), 1u);
                auto& dialog = host->dialogs[0];
                EXPECT_EQ (dialog.title, c.title);
                EXPECT_EQ (dialog.message, c.message);
                EXPECT_EQ (dialog.buttons, c.buttons);

                // When the question is skipped, the action has already happened and nothing is
                // paused.
                if (c.skippable && ! confirmationsOn)
                {
                    EXPECT_TRUE (dialog.skipped);
                    EXPECT_TRUE (c.done());
                    EXPECT_FALSE (manager->isPaused());
                    continue;
                }

                EXPECT_FALSE (dialog.skipped);
                EXPECT_FALSE (c.done()) << "nothing before the answer";
                // Only the cancel question pauses the manager while it is open.
                EXPECT_EQ (manager->isPaused(), c.title == "Cancel") << "a download waits while the user decides";

                // Button 1 confirms in every case and button 0 declines; either answer lifts the
                // pause.
                host->press (button);
                EXPECT_EQ (c.done(), button == 1);
                EXPECT_FALSE (manager->isPaused());
            }
        }
    }
}

TEST_F (ProductActions, CancellingACheckOrAnIdleProductAsksNothing)
{
    setConfirmations (true);
    // Queues a verify item for installed product 103.
    manager->verify (103, true, true);
    ASSERT_TRUE (isQueued (103, ProductManager::verifyItem));
    ASSERT_NE (manager->getProduct (103).queueState, product::none);

    // A verify item is removed with no question and no pause.
    controller->cancelDownload (103);
    EXPECT_TRUE (host->dialogs.empty());
    EXPECT_FALSE (isQueued (103, ProductManager::verifyItem));
    EXPECT_FALSE (manager->isPaused());

    // 101 has nothing queued, so there is nothing to cancel or ask about.
    controller->cancelDownload (101);
    EXPECT_TRUE (host->dialogs.empty()) << "nothing queued";

    // 4242 is not in the catalogue, and none of the four actions raises a question for it.
    controller->cancelDownload (4242);
    controller->download (4242);
    controller->deleteProduct (4242);
    controller->deepVerify (4242);
    EXPECT_TRUE (host->dialogs.empty()) << "unknown products";
}

TEST_F (ProductActions, AnAnswerAfterTheControllerWentDoesNothing)
{
    // The cancel question is left open, the controller is destroyed, and the confirming button is
    // pressed afterwards; the download must stay queued.
    setConfirmations (true);
    ASSERT_TRUE (manager->download (102, false));
    controller->cancelDownload (102);
    ASSERT_EQ (host->getShown().size(), 1u);
    ASSERT_TRUE (manager->isPaused());

    controller.reset();
    host->press (1);
    EXPECT_TRUE (isQueued (102));
}

TEST_F (ProductActions, FamilyTextsAndFolderTexts)
{
    // The family is the text before the colon; text without a colon is taken whole, and empty text
    // gives an empty family.
    const std::pair<const char*, const char*> families[] = { { "Tarsel", "Tarsel" }, { "Tarsel: /media/disk (12 GB free)", "Tarsel" }, { "Quenmark:", "Quenmark" }, { "", "" } };

    for (auto [text, family] : families)
        EXPECT_EQ (Controller::getFamilyOfText (text), family) << text;

    // Backslashes become forward slashes, runs of trailing slashes collapse to one and a slash is
    // always appended, so empty text becomes "/".
    const std::pair<const char*, const char*> folders[] = { { "C:\\Sounds\\Tarsel\\", "C:/Sounds/Tarsel/" }, { "/srv/lib", "/srv/lib/" }, { "/srv/lib///", "/srv/lib/" }, { "D:\\", "D:/" }, { "", "/" } };

    for (auto [text, folder] : folders)
        EXPECT_EQ (Controller::normaliseFolder (text), folder) << text;

    auto library = test::makeFolder ("new library");
    // The first argument is a family text in the "family: path (free space)" form, and the second
    // is a folder with a doubled trailing slash. The family is read from the first, and the folder
    // is normalised before it is stored.
    controller->changeLibraryFolder ("Tarsel: " + library.getFullPathName() + " (0 GB free)", library.getFullPathName() + "//");

    EXPECT_EQ (juce::File (manager->readLibraryFolder ("Tarsel")), library);
    // The log line shows the normalised folder, with a single trailing slash, and appears once.
    EXPECT_EQ (countLogLines ("Family: Tarsel @ " + library.getFullPathName() + "/ : RW"), 1);
    EXPECT_EQ (manager->getQueueSize(), 0) << "all work stopped first";
}
