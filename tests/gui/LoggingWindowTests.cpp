/*
 * Drives the logging window against the real Logging singleton. The fixture builds a window and
 * hands it to the log, and deletes the log after each test, so every test starts with no entries
 * and no window. The tests cover filtering by the level in the settings file, Clear against the
 * desktop report, parsing saved bounds, and rejecting damaged or linked settings files. They also
 * check that the position is written only after a move, how rows render and are laid out, and
 * toggling the window from a component.
 */
#include "platform/Locations.h"
#include "platform/PrivateFile.h"
#include "services/Json.h"
#include "services/LoggingWindow.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

/*  The log's window: what it lists, "Clear", the report on the desktop, where it
    opens and what it remembers, and how its rows look.
*/

namespace
{
// Title given to every window that makeWindow builds; the row test checks the window name against
// it.
const juce::String pelioTitle ("Orvo Pelio logging window");

class LogWindow : public ::testing::Test
{
protected:
    // Deleting the singleton also destroys the window it owns. Messages are then run so that
    // nothing still queued reaches the next test.
    void TearDown() override
    {
        // The log owns the window; a new log for every test also drops its entries.
        Orvo::Logging::deleteInstance();
        test::runMessages (10);
    }

    /** Writes the window's settings file as another program might have left it. */
    static void writeSettings (const std::string& text)
    {
        // It must be written before makeWindow. The tests read getLogLevel and getBounds right
        // after construction and expect the file's values, so the window reads the file when it is
        // built.
        test::writeFile (Orvo::LoggingWindow::getSettingsFile(), text);
    }

    static nlohmann::json readSettings()
    {
        // The false argument makes parse return a discarded value instead of throwing on bad text,
        // so callers check is_object before using the result.
        return nlohmann::json::parse (Orvo::LoggingWindow::getSettingsFile().loadFileAsString().toStdString(), nullptr, false);
    }

    // Ownership goes to the log through setWindow. The returned reference is valid only until the
    // log's window is replaced by setWindow(nullptr) or another makeWindow, or the log is deleted
    // in TearDown.
    Orvo::LoggingWindow& makeWindow()
    {
        Orvo::LoggingWindow::Options options;
        options.title = pelioTitle;
        auto window = std::make_unique<Orvo::LoggingWindow> (*Orvo::Logging::getInstance(), options);
        auto& result = *window;
        Orvo::Logging::getInstance()->setWindow (std::move (window));
        return result;
    }

    // Logs one entry per level from 0 to 4, each message ending in its level; prefix "entry" gives
    // "entry 0" through "entry 4".
    static void logEveryLevel (const juce::String& prefix)
    {
        for (int level = 0; level <= 4; ++level)
            Orvo::log (prefix + " " + juce::String (level), level);
    }

    // Only what the window currently lists, which after level filtering or Clear can be fewer
    // entries than the log holds.
    static juce::StringArray listedMessages (const Orvo::LoggingWindow& window)
    {
        juce::StringArray messages;

        for (auto& entry : window.getListedEntries())
            messages.add (entry.message);

        return messages;
    }
};
} // namespace

//==============================================================================
TEST_F (LogWindow, TheLevelOfTheSettingsFileFiltersTheListButNotTheReport)
{
    // Level 3 should leave only levels 3 and 4 in the list, while the desktop report still holds
    // all five entries.
    writeSettings (R"({ "/log_level": 3, "/window_pos": "120 130 640 480" })");
    auto& window = makeWindow();
    logEveryLevel ("entry");
    // Messages are run before the list is checked, so that entries queued for the window are
    // shown.
    test::runMessages (20);

    EXPECT_EQ (window.getLogLevel(), 3);
    EXPECT_EQ (listedMessages (window), juce::StringArray ({ "entry 3", "entry 4" }));
    // The list box's model must agree with getListedEntries: two rows.
    EXPECT_EQ (window.getListBox().getModel()->getNumRows(), 2);

    auto report = window.saveToDesktop();
    ASSERT_TRUE (report.existsAsFile());

    for (int level = 0; level <= 4; ++level)
        EXPECT_TRUE (report.loadFileAsString().contains ("entry " + juce::String (level)));
}

TEST_F (LogWindow, ClearHidesWhatWasListedAndTheReportKeepsEverything)
{
    auto& window = makeWindow();
    Orvo::log ("before one", Orvo::logInfo);
    Orvo::log ("before two", Orvo::logError);
    test::runMessages (20);
    ASSERT_EQ (listedMessages (window), juce::StringArray ({ "before one", "before two" }));

    // Clear empties what is listed but not the log itself; the save below still expects the
    // entries logged before Clear.
    window.getClearButton().triggerClick();
    test::runMessages (20);
    EXPECT_TRUE (window.getListedEntries().isEmpty());

    Orvo::log ("after", Orvo::logWarning);
    test::runMessages (20);
    EXPECT_EQ (listedMessages (window), juce::StringArray ("after")) << "entries of the same second after Clear still show";

    // An older report on the desktop is replaced.
    auto expected = Locations::getDesktopFolder().getChildFile ("Orvo Pelio Support Info.txt");
    // A 100000-byte file of x's at the report's path must be overwritten, not appended to, hence
    // the check that no "xxxx" survives.
    test::writeFile (expected, std::string (100000, 'x'));

    window.getSaveButton().triggerClick();
    test::runMessages (20);

    auto text = expected.loadFileAsString();
    // The report begins with the first line of the log header, including its CR LF.
    EXPECT_TRUE (text.startsWith (Orvo::Logging::getInstance()->getHeader().upToFirstOccurrenceOf ("\r\n", true, false)));
    EXPECT_FALSE (text.contains ("xxxx"));

    for (auto* message : { "before one", "before two", "after" })
        EXPECT_TRUE (text.contains (message)) << message;

    // Once every CR LF pair is removed, no lone LF or CR may remain, so each line break in the
    // report is CR LF.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line ends in CR LF";
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\r'), -1);
    EXPECT_TRUE (text.contains (": ERR  - before two\r\n"));
}

TEST_F (LogWindow, BoundsFromTheSavedState)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    ASSERT_NE (displays.getPrimaryDisplay(), nullptr);
    // Off-display expectations are relative to the primary display's top-left, which need not be
    // 0,0.
    auto origin = displays.getPrimaryDisplay()->totalArea.getTopLeft();
    const juce::Rectangle<int> fallback (100, 100, 800, 800);
    const juce::Rectangle<int> offDisplay (origin.x + 100, origin.y + 100, 800, 800);

    // States are "x y w h", optionally preceded by fs. Height 199 and width 150 fall back to 100
    // 100 800 800, while 200 by 200 is accepted. An empty state, a bare fs or non-numbers also
    // fall back. A position far off every display is replaced by an 800 by 800 rectangle at the
    // primary display's top-left plus 100 on each axis.
    const std::pair<const char*, juce::Rectangle<int>> cases[] = {
        { "fs 10 20 150 400", fallback },
        { "30 40 640 480", { 30, 40, 640, 480 } },
        { "fs 30 40 640 480", { 30, 40, 640, 480 } },
        { "30 40 640 199", fallback },
        { "30 40 200 200", { 30, 40, 200, 200 } },
        { "", fallback },
        { "fs", fallback },
        { "a b c d", fallback },
        { "-20000 -20000 640 480", offDisplay },
        { "90000 10 640 480", offDisplay },
    };

    for (auto& [state, bounds] : cases)
        EXPECT_EQ (Orvo::LoggingWindow::getBoundsFromState (state), bounds) << state;
}

TEST_F (LogWindow, ADamagedOrForeignSettingsFileGivesTheDefaults)
{
    // Every text must give level 0 and the default width of 800: a truncated object, a JSON array,
    // values of the wrong types, and 200000 opening brackets nested deep.
    const std::string damaged[] = { "{ \"/log_level\": 3, \"/window_pos\": \"120 130 6", "[1, 2, 3]", "{ \"/log_level\": \"3\", \"/window_pos\": 5 }", std::string (200000, '[') };

    for (auto& text : damaged)
    {
        writeSettings (text);
        auto& window = makeWindow();
        EXPECT_EQ (window.getLogLevel(), 0) << text.substr (0, 40);
        EXPECT_EQ (window.getBounds().getWidth(), 800) << text.substr (0, 40);
        // Dropping the window between cases makes the next makeWindow read the file again.
        Orvo::Logging::getInstance()->setWindow (nullptr);
    }

    // A link in the settings file's place is neither read nor written through.
    auto elsewhere = test::makeFolder ("elsewhere").getChildFile ("other.json");
    test::writeFile (elsewhere, R"({ "/log_level": 4 })");
    auto settingsFile = Orvo::LoggingWindow::getSettingsFile();
    settingsFile.deleteFile();
    // The settings path becomes a symbolic link to a file that sets level 4. The window must still
    // report level 0, and after the move and close below, the link's target is unchanged and the
    // path is no longer a link.
    ASSERT_TRUE (elsewhere.createSymbolicLink (settingsFile, true));

    auto& window = makeWindow();
    EXPECT_EQ (window.getLogLevel(), 0);
    // A move makes the closing window write its settings, so this step exercises the write path as
    // well as the read.
    window.setTopLeftPosition (150, 160);
    Orvo::Logging::getInstance()->setWindow (nullptr);

    EXPECT_EQ (elsewhere.loadFileAsString(), R"({ "/log_level": 4 })");
    EXPECT_FALSE (settingsFile.isSymbolicLink());
}

TEST_F (LogWindow, ThePositionIsSavedOnlyWhenTheWindowMoved)
{
    // The unknown key "other" must survive a rewrite of the file.
    writeSettings (R"({ "/log_level": 2, "/window_pos": "120 130 640 480", "other": true })");
    auto before = Orvo::LoggingWindow::getSettingsFile().loadFileAsString();

    makeWindow();
    // Closing a window that was never moved must leave the file exactly as it was.
    Orvo::Logging::getInstance()->setWindow (nullptr);
    EXPECT_EQ (Orvo::LoggingWindow::getSettingsFile().loadFileAsString(), before) << "not moved: not written";

    auto& window = makeWindow();
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (120, 130, 640, 480));
    // Changing the bounds counts as a move, so closing writes "200 210 700 500" while keeping
    // level 2 and the unknown key.
    window.setBounds (200, 210, 700, 500);
    Orvo::Logging::getInstance()->setWindow (nullptr);

    auto text = Orvo::LoggingWindow::getSettingsFile().loadFileAsString();
    auto saved = readSettings();
    ASSERT_TRUE (saved.is_object()) << text;
    EXPECT_EQ (saved.value ("/window_pos", ""), "200 210 700 500");
    EXPECT_EQ (saved.value ("/log_level", 0), 2);
    EXPECT_EQ (saved.value ("other", false), true);
    // A rewritten file uses CR LF line ends, is private, and lives in the user application data
    // folder under a name that begins with logging_window_.
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1);
    EXPECT_TRUE (PrivateFile::isPrivate (Orvo::LoggingWindow::getSettingsFile()));
    EXPECT_TRUE (Orvo::LoggingWindow::getSettingsFile().getFileName().startsWith ("logging_window_"));
    EXPECT_EQ (Orvo::LoggingWindow::getSettingsFile().getParentDirectory(), Locations::getUserApplicationDataFolder().getChildFile ("Orvo"));
}

TEST_F (LogWindow, RowsShowTimeMessageAndTheBadgeOfTheirLevel)
{
    // Sets the application's look-and-feel as the default for the rendering checks; it is reset to
    // none when lf goes out of scope.
    test::ScopedApplicationLookAndFeel lf;
    auto& window = makeWindow();
    window.setBounds (100, 100, 700, 400);
    window.setVisible (true);
    logEveryLevel ("row");
    test::runMessages (50);

    ASSERT_EQ (window.getListedEntries().size(), 5);
    auto& first = window.getListedEntries().getReference (0);
    // Row text is the entry's time, held in seconds and multiplied by 1000 for juce::Time,
    // formatted as hours:minutes:seconds, followed by " - " and the message.
    EXPECT_EQ (Orvo::LoggingWindow::getRowText (first), juce::Time (first.time * 1000).formatted ("%H:%M:%S") + " - row 0");
    EXPECT_EQ (window.getName(), pelioTitle);
    EXPECT_EQ (window.getClearButton().getButtonText(), "Clear");
    EXPECT_EQ (window.getSaveButton().getButtonText(), "Save to Desktop");

    // Layout of the strip above the list.
    auto* content = window.getContentComponent();
    ASSERT_NE (content, nullptr);
    const int width = content->getWidth();
    // The strip above the list is 40 high with 7-pixel insets. Clear is 56 wide at the left; Save
    // is 116 wide and starts at width - 123, which is width - 7 - 116. The list fills everything
    // below the strip.
    EXPECT_EQ (window.getClearButton().getBounds(), juce::Rectangle<int> (7, 7, 56, 26));
    EXPECT_EQ (window.getSaveButton().getBounds(), juce::Rectangle<int> (width - 123, 7, 116, 26));
    EXPECT_EQ (window.getListBox().getBounds(), juce::Rectangle<int> (0, 40, width, content->getHeight() - 40));

    auto image = test::render (*content);
    const int rowHeight = 22;

    struct Expected
    {
        juce::Colour badge;
        bool hasBadge;
    };

    // Expected badge per row, by level: level 1 has none, and each other level has its own colour.
    const Expected rows[] = { { juce::Colour (0xffebfd5a), true }, { {}, false }, { juce::Colour (0xff43a047), true }, { juce::Colour (0xffecbf54), true }, { juce::Colour (0xfffc5454), true } };
    // Every badge colour is checked in every row, so a row must show its own colour and none of
    // the others.
    const juce::Colour badgeColours[] = { juce::Colour (0xffebfd5a), juce::Colour (0xff43a047), juce::Colour (0xffecbf54), juce::Colour (0xfffc5454) };

    for (int row = 0; row < 5; ++row)
    {
        // Rows are 22 high and start below the 40-pixel strip, so row 2 spans y 84 to 105.
        auto rowImage = image.getClippedImage ({ 0, 40 + row * rowHeight, width, rowHeight });

        for (auto colour : badgeColours)
        {
            const int pixels = test::countPixels (rowImage, colour, 2);

            // With a tolerance of 2 per channel, more than 500 matching pixels counts as the row's
            // badge; any pixel in another row's badge colour fails.
            if (rows[row].hasBadge && colour == rows[row].badge)
                EXPECT_GT (pixels, 500) << "row " << row;
            else
                EXPECT_EQ (pixels, 0) << "row " << row << " colour " << colour.toString();
        }

        // The badge ends a little after the text; the rest of the row is the list's background.
        EXPECT_TRUE (test::isNear (rowImage.getPixelAt (width - 20, rowHeight / 2), juce::Colour (Orvo::LoggingWindow::listBackgroundColour))) << row;
    }

    // Row 1 (level 1) has white text on the background; row 0 black text on its badge.
    EXPECT_GT (test::countPixels (image.getClippedImage ({ 0, 40 + rowHeight, width, rowHeight }), juce::Colours::white, 40), 10);
    EXPECT_GT (test::countPixels (image.getClippedImage ({ 0, 40, width, rowHeight }), juce::Colours::black, 40), 10);

    // The strip's background: the list colour lightened by white at 5 %.
    auto strip = juce::Colour (Orvo::LoggingWindow::listBackgroundColour).overlaidWith (juce::Colours::white.withAlpha (0.05f));
    // Sampled at y 3, which lies inside the strip but above the buttons that start at y 7.
    EXPECT_TRUE (test::isNear (image.getPixelAt (width / 2, 3), strip)) << image.getPixelAt (width / 2, 3).toString();

    // A PNG of the rendering goes to screenshots under the working directory; if the file cannot
    // be opened, the write is skipped without failing the test.
    auto screenshot = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots/logging-window.png");
    screenshot.getParentDirectory().createDirectory();
    juce::FileOutputStream out (screenshot);

    if (out.openedOk())
    {
        // FileOutputStream appends to an existing file, so the stream is rewound and truncated to
        // replace any older screenshot.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

TEST_F (LogWindow, TheAccountMenuTogglesTheWindow)
{
    // The toggle functions are given a component that is on the desktop and showing.
    test::DesktopBoard board (300, 200);
    EXPECT_FALSE (Orvo::isLogWindowShowing());

    Orvo::toggleLogWindow (board);
    EXPECT_TRUE (Orvo::isLogWindowShowing());
    // getLogWindow hands back the window the log already owns rather than a second one.
    EXPECT_EQ (&Orvo::getLogWindow (board), Orvo::Logging::getInstance()->getWindowIfExists());

    Orvo::toggleLogWindow (board);
    EXPECT_FALSE (Orvo::isLogWindowShowing());
}
