/*
 * Checks how the main window places and sizes itself, and how it moves user content on its first
 * start. saveWindowPosition can first store bounds in the sandbox settings; WindowHarness then
 * builds a real window with the server address pointed at a closed local port. The window reads
 * the stored bounds, checks them against the displays and saves them again when it is destroyed.
 * The UserContentMove tests seed an account-named subfolder and the data folder with files of
 * chosen ages, run the move directly or through the window, and then check the copies and the log.
 */
#include "tests/app/AppTestSupport.h"

#include "app/MainWindow.h"
#include "app/UserContentMove.h"
#include "platform/Locations.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
juce::Rectangle<int> getPrimaryUserArea()
{
    // The primary display's usable area.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

void saveWindowPosition (const juce::String& position)
{
    Orvo::JsonFile settings (Locations::getApplicationDataFolder().getChildFile ("settings.json"));
    // Stored as x, y, width and height separated by spaces.
    settings.set ("/windowPos", position);
    ASSERT_TRUE (settings.save());
}

/** The window over a server that is not there: nothing but the window is looked at. */
struct WindowHarness
{
    // Members are built in declaration order: the environment variable is set first, and the look
    // and feel exists before the window takes it. Requests go to port 9 on the local machine
    // instead of the content server.
    WindowHarness()
        : noServer ("PELIO_SERVER_URL", "https://127.0.0.1:9"),
          window ("Orvo Pelio 3.0.19", *lookAndFeel)
    {
        // Lets the window finish starting up.
        runMessages (100);
    }

    ScopedEnvironment noServer;
    ScopedApplicationLookAndFeel lookAndFeel;
    PelioApplication::MainWindow window;
};
} // namespace

//==============================================================================
TEST (MainWindow, TheFirstStartIsCentredAtTheMinimumWidthAndMostOfTheScreensHeight)
{
    WindowHarness harness;
    auto& window = harness.window;
    auto area = getPrimaryUserArea();

    // The content is 1113 pixels wide when the window is at its minimum width.
    EXPECT_EQ (1113, window.getContentComponent()->getWidth());
    EXPECT_EQ (window.getMinimumWidth(), window.getWidth());
    // For example, a user area 1000 pixels high gives a window 900 pixels high.
    EXPECT_EQ (juce::roundToInt (area.getHeight() * 0.9), window.getHeight());
    EXPECT_EQ (area.getCentre(), window.getBounds().getCentre());
    EXPECT_EQ (juce::String ("Orvo Pelio 3.0.19"), window.getName());
    EXPECT_FALSE (window.isUsingNativeTitleBar());
    EXPECT_EQ (26, window.getTitleBarHeight());
    saveScreenshot (window, "first-start");
}

TEST (MainWindow, APositionOffEveryDisplayIsReplacedByTheCentredDefault)
{
    auto area = getPrimaryUserArea();
    // An x position 3000 pixels past the right edge lies on no display.
    saveWindowPosition (juce::String (area.getRight() + 3000) + " 200 1300 800");

    WindowHarness harness;
    EXPECT_EQ (area.getCentre(), harness.window.getBounds().getCentre());
    EXPECT_EQ (harness.window.getMinimumWidth(), harness.window.getWidth());
}

TEST (MainWindow, APositionOnTheDisplayIsRestoredAndSavedAgainOnClose)
{
    saveWindowPosition ("30 40 1300 800");
    {
        WindowHarness harness;
        EXPECT_EQ (juce::Rectangle<int> (30, 40, 1300, 800), harness.window.getBounds());
        // Destroying the harness at the closing brace saves these bounds for the next window.
        harness.window.setBounds (60, 70, 1250, 820);
    }

    WindowHarness again;
    EXPECT_EQ (juce::Rectangle<int> (60, 70, 1250, 820), again.window.getBounds());
}

TEST (MainWindow, DraggingTheCornerStopsAtTheSizeLimits)
{
    saveWindowPosition ("100 100 1300 800");
    WindowHarness harness;
    auto& window = harness.window;
    ASSERT_EQ (juce::Rectangle<int> (100, 100, 1300, 800), window.getBounds());

    // A real drag of the bottom-right corner far up and to the left.
    auto corner = window.getScreenBounds().getBottomRight() - juce::Point<int> (2, 2);
    // Presses 2 pixels inside the bottom-right corner, drags up and to the left past the minimum
    // size, then releases.
    EXPECT_EQ (0, runTool ({ "xdotool", "mousemove", juce::String (corner.x), juce::String (corner.y), "mousedown", "1" }));
    EXPECT_EQ (0, runTool ({ "xdotool", "mousemove", "300", "300" }));
    EXPECT_EQ (0, runTool ({ "xdotool", "mousemove", "200", "200", "mouseup", "1" }));
    runMessages (200);
    saveScreenshot (window, "smallest");

    // The drag stops at the minimum width and at minimumHeight.
    EXPECT_EQ (window.getMinimumWidth(), window.getWidth());
    EXPECT_EQ (PelioApplication::MainWindow::minimumHeight, window.getHeight());
    EXPECT_EQ (1113, window.getContentComponent()->getWidth());

    // An oversized request is limited to at most 10000 pixels each way.
    window.setBoundsConstrained ({ 0, 0, 20000, 20000 });
    EXPECT_LE (window.getWidth(), 10000);
    EXPECT_LE (window.getHeight(), 10000);
}

//==============================================================================
namespace
{
// 32 hex digits, the form the move treats as an account folder; the "short" folder below has a
// different form.
const juce::String accountFolderName ("0123456789abcdef0123456789abcdef");

void writeWithTime (const juce::File& file, const std::string& text, juce::Time time)
{
    writeFile (file, text);
    // The modification times decide which of two files is newer.
    ASSERT_TRUE (file.setLastModificationTime (time));
}
} // namespace

TEST (UserContentMove, NewerFilesAreCopiedUpAndOlderOnesLeftAlone)
{
    auto data = Locations::getApplicationDataFolder();
    auto account = data.getChildFile (accountFolderName);
    auto now = juce::Time::getCurrentTime();
    auto earlier = now - juce::RelativeTime::hours (2);

    writeWithTime (account.getChildFile ("cache/products/1104.json"), "newer", now);
    writeWithTime (data.getChildFile ("cache/products/1104.json"), "older", earlier);
    writeWithTime (account.getChildFile ("avatar.png"), "old picture", earlier);
    writeWithTime (data.getChildFile ("avatar.png"), "new picture", now);
    writeWithTime (account.getChildFile ("only-here.txt"), "only", earlier);
    writeWithTime (data.getChildFile ("short/deep.txt"), "not an account folder", now);
    // A symbolic link inside the account folder, which the move must not copy.
    ASSERT_TRUE (juce::File ("/etc/hostname").createSymbolicLink (account.getChildFile ("link.txt"), true));

    // Copies from the account folder into the data folder and keeps the newer of each pair by
    // time.
    UserContentMove::run (data);

    EXPECT_EQ (juce::String ("newer"), data.getChildFile ("cache/products/1104.json").loadFileAsString());
    EXPECT_EQ (juce::String ("new picture"), data.getChildFile ("avatar.png").loadFileAsString());
    EXPECT_EQ (juce::String ("only"), data.getChildFile ("only-here.txt").loadFileAsString());
    // Neither the link nor a file from a folder with another name appears at the top level.
    EXPECT_FALSE (data.getChildFile ("link.txt").exists());
    EXPECT_FALSE (data.getChildFile ("deep.txt").exists());
    // The source stays where it was: files are copied, not moved away.
    EXPECT_TRUE (account.getChildFile ("avatar.png").existsAsFile());

    auto messages = logMessages();
    EXPECT_TRUE (messages.contains ("No need to copy " + account.getChildFile ("avatar.png").getFullPathName()
                                    + " to " + data.getChildFile ("avatar.png").getFullPathName()));
    EXPECT_TRUE (messages.contains ("Copy " + account.getChildFile ("cache/products/1104.json").getFullPathName()
                                    + " to " + data.getChildFile ("cache/products/1104.json").getFullPathName()));
}

TEST (UserContentMove, TheWindowMovesOnceAndRecordsItWhateverHappened)
{
    auto data = Locations::getApplicationDataFolder();
    auto account = data.getChildFile (accountFolderName);
    writeFile (account.getChildFile ("history.txt"), "first");

    // A folder where the copy must go makes that copy fail.
    writeFile (account.getChildFile ("blocked.txt"), "cannot go");
    // A directory where blocked.txt would land makes that single copy fail.
    ASSERT_TRUE (data.getChildFile ("blocked.txt").createDirectory());

    {
        WindowHarness harness;
        // The move is marked done even though one copy failed.
        EXPECT_TRUE (harness.window.getSettings().get ("/movedUserContent", false));
        EXPECT_TRUE (logMessages().contains ("Copy failed " + account.getChildFile ("blocked.txt").getFullPathName()
                                             + " to " + data.getChildFile ("blocked.txt").getFullPathName()));
    }

    EXPECT_EQ (juce::String ("first"), data.getChildFile ("history.txt").loadFileAsString());

    // Never again, even with newer files waiting.
    writeFile (account.getChildFile ("history.txt"), "second");
    // Dated an hour ahead so it is clearly newer than the copy already made.
    ASSERT_TRUE (account.getChildFile ("history.txt").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)));
    {
        WindowHarness harness;
    }
    // The flag set by the first window stops any second move.
    EXPECT_EQ (juce::String ("first"), data.getChildFile ("history.txt").loadFileAsString());
}
