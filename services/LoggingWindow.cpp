/*
 * Shows the process-wide log in a resizable window that Logging owns and refreshes on the message
 * thread. Content holds the list and its two buttons and reads its rows from listed. refresh()
 * rebuilds listed from Logging::getEntries(), skipping entries before the last clear() and entries
 * below the level read from the settings file. The window's bounds come from that per-executable
 * settings file when it opens and are written back on destruction, but only if the window was
 * moved or resized. The free functions keep one window per process: getLogWindow() creates it on
 * first use and hands it to Logging, and the others look it up there.
 */
#include "services/LoggingWindow.h"

#include "platform/Locations.h"
#include "platform/PrivateFile.h"
#include "services/SafeJson.h"
#include "toolkit/LookAndFeel.h"

namespace Orvo
{

namespace
{
    // These are used as literal member names of the settings object, slash included, not as JSON
    // Pointers.
    const char* const windowPositionKey = "/window_pos";
    const char* const logLevelKey = "/log_level";

    juce::Colour getWindowBackground()
    {
        // The list colour under a faint white layer, so the window frame and the button strip are
        // slightly lighter than the list.
        return juce::Colour (LoggingWindow::listBackgroundColour).overlaidWith (juce::Colours::white.withAlpha (0.05f));
    }

    juce::String withWindowsLineEnds (const juce::String& text)
    {
        // Normalising to LF first keeps an existing CRLF from doubling: "a\r\nb\n" becomes
        // "a\r\nb\r\n".
        return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    }
} // namespace

//==============================================================================
/** The list of entries with the two buttons above it. Message thread only. */
class LoggingWindow::Content : public juce::Component,
                               public juce::ListBoxModel
{
public:
    explicit Content (LoggingWindow& ownerWindow)
        : window (ownerWindow)
    {
        for (auto* button : { &clearButton, &saveButton })
        {
            button->setColour (juce::TextButton::textColourOffId, juce::Colour (buttonTextColour));
            button->setColour (juce::TextButton::textColourOnId, juce::Colour (buttonTextColour));
            addAndMakeVisible (button);
        }

        clearButton.onClick = [this]
        { window.clear(); };
        saveButton.onClick = [this]
        { window.saveToDesktop(); };

        list.setModel (this);
        list.setRowHeight (window.options.rowHeight);
        list.setColour (juce::ListBox::backgroundColourId, juce::Colour (listBackgroundColour));
        list.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
        list.setOutlineThickness (0);
        addAndMakeVisible (list);
    }

    ~Content() override
    {
        // Detaches the model before the members are destroyed, so the list never calls into a
        // Content that is being torn down.
        list.setModel (nullptr);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getWindowBackground());
    }

    void resized() override
    {
        auto bounds = getLocalBounds();
        // The buttons get a strip of up to 40 px, and the list takes the rest.
        auto strip = bounds.removeFromTop (juce::jmin (bounds.getHeight(), 40));
        auto buttons = strip.reduced (5);
        // With the full strip, reduced(5) leaves 30 px, so the buttons are 26 px high; jmax keeps
        // the height from going negative in a very short window.
        const int buttonHeight = juce::jmax (4, buttons.getHeight()) - 4;

        // Clear takes up to 60 px on the left and Save up to 120 px on the right, each inset by 2
        // px.
        auto clearArea = buttons.removeFromLeft (juce::jmin (buttons.getWidth(), 60));
        clearButton.setBounds (clearArea.getX() + 2, clearArea.getY() + 2, clearArea.getWidth() - 4, buttonHeight);

        auto saveArea = buttons.removeFromRight (juce::jmin (buttons.getWidth(), 120));
        saveButton.setBounds (saveArea.getX() + 2, saveArea.getY() + 2, juce::jmax (0, saveArea.getWidth() - 4), buttonHeight);

        list.setBounds (bounds);
    }

    //==============================================================================
    int getNumRows() override
    {
        return window.listed.size();
    }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool) override
    {
        // After a refresh, the list may still ask for a row that listed no longer has.
        if (! juce::isPositiveAndBelow (row, window.listed.size()))
            return;

        const auto& entry = window.listed.getReference (row);
        const auto text = getRowText (entry);
        const auto colours = getLevelColours (entry.level);
        const auto& font = window.options.font;

        if (! colours.badge.isTransparent())
        {
            g.setColour (colours.badge);
            // The badge spans the text width plus 4 px on each side, matching the 4 px inset of
            // the text below.
            g.fillRoundedRectangle (0.0f, 1.5f, (float) font.getStringWidth (text) + 8.0f, (float) height - 3.0f, 3.0f);
        }

        g.setColour (colours.text);
        g.setFont (font);
        g.drawText (text, 4, 0, width - 8, height, juce::Justification::centredLeft, true);
    }

    LoggingWindow& window;
    juce::TextButton clearButton { "Clear" }, saveButton { "Save to Desktop" };
    juce::ListBox list;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};

//==============================================================================
LoggingWindow::LoggingWindow (Logging& loggingToUse, const Options& optionsToUse)
    : juce::DocumentWindow (optionsToUse.title, getWindowBackground(), juce::DocumentWindow::closeButton, true),
      logging (loggingToUse),
      settingsFile (getSettingsFile()),
      options (optionsToUse)
{
    // The window owns its look and feel; the destructor detaches it before this member is
    // destroyed.
    if (options.createLookAndFeel != nullptr)
        lookAndFeel = options.createLookAndFeel();

    if (lookAndFeel != nullptr)
        setLookAndFeel (lookAndFeel.get());

    setUsingNativeTitleBar (true);
    setResizable (true, false);

    // The window deletes the Content itself; the raw pointer stays for direct access to the list
    // and buttons. false keeps the window from resizing to fit the content.
    content = new Content (*this);
    setContentOwned (content, false);

    juce::String windowState;
    readSettings (windowState);
    placedBounds = getBoundsFromState (windowState);
    setBounds (placedBounds);

    // Set only after the initial placement, so moved() and resized() calls caused by setBounds()
    // above do not count as a move.
    placed = true;
    // Fills the list with entries logged before the window existed.
    refresh();
}

LoggingWindow::~LoggingWindow()
{
    if (hasMoved)
        saveSettings();

    // Content holds a reference to this window, so it is deleted while the window is still whole.
    clearContentComponent();
    setLookAndFeel (nullptr);
}

//==============================================================================
void LoggingWindow::refresh()
{
    // Works on a copy taken under the log's lock; from here on the list reads only listed.
    const auto entries = logging.getEntries();
    listed.clearQuick();

    // jmin keeps the start index in range. For example, with clearedCount 10 and logLevel 3, only
    // entries from index 10 on, at warning level or above, are listed.
    for (int i = juce::jmin (clearedCount, entries.size()); i < entries.size(); ++i)
        if (entries.getReference (i).level >= logLevel)
            listed.add (entries.getReference (i));

    content->list.updateContent();

    // Keeps the newest entry in view.
    if (! listed.isEmpty())
        content->list.scrollToEnsureRowIsOnscreen (listed.size() - 1);

    content->list.repaint();
}

void LoggingWindow::clear()
{
    // The log never drops entries during a run, so a count marks the moment
    // exactly, also for entries made within the same second.
    clearedCount = logging.getEntries().size();
    refresh();
}

juce::File LoggingWindow::saveToDesktop()
{
    auto desktop = Locations::getDesktopFolder();
    desktop.createDirectory();

    auto file = desktop.getChildFile (getReportFileName (getName()));

    // A failure is reported to the log itself, and the caller gets an empty File.
    if (! PrivateFile::replaceWithText (file, withWindowsLineEnds (logging.getAllText())))
    {
        log ("Write failed: " + file.getFullPathName(), logError);
        return {};
    }

    return file;
}

//==============================================================================
juce::ListBox& LoggingWindow::getListBox() noexcept { return content->list; }
juce::Button& LoggingWindow::getClearButton() noexcept { return content->clearButton; }
juce::Button& LoggingWindow::getSaveButton() noexcept { return content->saveButton; }

juce::String LoggingWindow::getRowText (const Logging::Entry& entry)
{
    // No level tag here: the row's colours stand for the level.
    return juce::Time (entry.time * 1000).formatted ("%H:%M:%S") + " - " + entry.message;
}

LoggingWindow::LevelColours LoggingWindow::getLevelColours (int level)
{
    switch (level)
    {
        case logDebug:
            return { juce::Colour (0xffebfd5a), juce::Colours::black };
        case logInfo:
            return { juce::Colour (0xff43a047), juce::Colours::white };
        case logWarning:
            return { juce::Colour (0xffecbf54), juce::Colours::black };
        case logError:
            return { juce::Colour (0xfffc5454), juce::Colours::black };
        // Normal and unknown levels get no badge, only white text on the list background.
        default:
            return { juce::Colours::transparentBlack, juce::Colours::white };
    }
}

juce::File LoggingWindow::getSettingsFile()
{
    auto name = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileNameWithoutExtension();
    // One file per executable; for example, an executable named "My App" gives
    // logging_window_My_App.json.
    return Locations::getMakerDataFolder().getChildFile ("logging_window_" + name.replaceCharacter (' ', '_') + ".json");
}

juce::Rectangle<int> LoggingWindow::getBoundsFromState (const juce::String& windowState)
{
    // Expects whitespace-separated numbers as written by getWindowState(), optionally preceded by
    // "fs" from the framework's full-screen form.
    auto tokens = juce::StringArray::fromTokens (windowState, false);
    tokens.removeEmptyStrings();

    if (tokens[0] == "fs")
        tokens.remove (0);

    juce::Rectangle<int> bounds (100, 100, 800, 800);

    // A width or height under 200 px falls back to the default. "fs 10 20 900 700" gives (10, 20,
    // 900, 700), while "0 0 150 600" gives (100, 100, 800, 800).
    if (tokens.size() >= 4 && tokens[2].getIntValue() > 199 && tokens[3].getIntValue() > 199)
        bounds = { tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue() };

    const auto& displays = juce::Desktop::getInstance().getDisplays();

    for (auto& display : displays.displays)
        if (display.totalArea.intersects (bounds))
            return bounds;

    // Bounds that touch no display are moved 100 px from the primary display's corner, or from (0,
    // 0) when there is no primary display.
    auto origin = displays.getPrimaryDisplay() != nullptr ? displays.getPrimaryDisplay()->totalArea.getTopLeft() : juce::Point<int>();
    return { origin.x + 100, origin.y + 100, 800, 800 };
}

juce::String LoggingWindow::getReportFileName (const juce::String& title)
{
    // The replacement is case-sensitive: "X logging window" becomes "X Support Info.txt".
    // Characters that are not legal in file names are removed.
    return juce::File::createLegalFileName (title.replace ("logging window", "Support Info") + ".txt");
}

//==============================================================================
void LoggingWindow::closeButtonPressed()
{
    // Only hides the window: it belongs to Logging and is reused by the next toggle.
    setVisible (false);
}

void LoggingWindow::moved()
{
    juce::DocumentWindow::moved();
    noteMove();
}

void LoggingWindow::resized()
{
    juce::DocumentWindow::resized();
    noteMove();
}

void LoggingWindow::noteMove()
{
    // The window system may report the placement itself again; only a change counts.
    hasMoved = hasMoved || (placed && getBounds() != placedBounds);
}

namespace
{
    /** The settings file's object, or an empty object for a missing, odd or damaged file. */
    nlohmann::json readSettingsObject (const juce::File& file)
    {
        // Only our own plain file is read: no link, nothing larger than a settings file.
        if (file.isSymbolicLink() || ! file.existsAsFile() || file.getSize() > LoggingWindow::maximumSettingsSize)
            return nlohmann::json::object();

        nlohmann::json parsed;

        if (! SafeJson::parse (file.loadFileAsString(), parsed) || ! parsed.is_object())
            return nlohmann::json::object();

        return parsed;
    }
} // namespace

void LoggingWindow::readSettings (juce::String& windowState)
{
    auto settings = readSettingsObject (settingsFile);

    // Anything other than a string leaves windowState empty, which getBoundsFromState() turns into
    // the default placement.
    if (auto position = settings.find (windowPositionKey); position != settings.end() && position->is_string())
        windowState = juce::String::fromUTF8 (position->get_ref<const std::string&>().c_str());

    // Only whole numbers are read, and they are clamped: 5000 becomes 1000.
    if (auto level = settings.find (logLevelKey); level != settings.end() && level->is_number_integer())
        logLevel = (int) juce::jlimit<juce::int64> (-1000, 1000, level->get<juce::int64>());
}

juce::String LoggingWindow::getWindowState()
{
    // The framework's own form; it follows the bounds only while the window shows,
    // and the client area is what the bounds are restored to.
    if (isFullScreen())
        return getWindowStateAsString();

    auto bounds = getBounds();
    return juce::String (bounds.getX()) + " " + juce::String (bounds.getY()) + " " + juce::String (bounds.getWidth()) + " " + juce::String (bounds.getHeight());
}

void LoggingWindow::saveSettings()
{
    // Re-reads the file, so members other than the position, such as the log level, are kept.
    auto settings = readSettingsObject (settingsFile);
    settings[windowPositionKey] = getWindowState().toStdString();

    std::string text;

    try
    {
        // The replace handler substitutes invalid UTF-8 instead of throwing; the catch covers any
        // other failure.
        text = settings.dump (4, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    catch (...)
    {
        return;
    }

    settingsFile.getParentDirectory().createDirectory();

    // A failed write is only logged.
    if (! PrivateFile::replaceWithText (settingsFile, withWindowsLineEnds (juce::String::fromUTF8 (text.c_str()))))
        log ("Write failed: " + settingsFile.getFullPathName(), logError);
}

//==============================================================================
static juce::String& logWindowTitle()
{
    // A function-local static is initialised on first use, so a title set before any window exists
    // is still there when getLogWindow() builds one.
    static juce::String title { LoggingWindow::Options().title };
    return title;
}

void setLogWindowTitle (const juce::String& title)
{
    logWindowTitle() = title;

    // Does not create the log; when there is no log or no window, only the stored title changes.
    if (auto* logging = Logging::getInstanceWithoutCreating())
        if (auto* window = dynamic_cast<LoggingWindow*> (logging->getWindowIfExists()))
            window->setName (title);
}

LoggingWindow& getLogWindow (juce::Component& component)
{
    auto& logging = *Logging::getInstance();

    // dynamic_cast, because the log's window may be another Window implementation.
    if (auto* existing = dynamic_cast<LoggingWindow*> (logging.getWindowIfExists()))
        return *existing;

    LoggingWindow::Options options;
    options.rowHeight = 22;
    options.title = logWindowTitle();

    // The font comes from the caller's look and feel only when that is this project's LookAndFeel,
    // at 80% of the 22 px row height.
    if (auto* lf = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
        options.font = lf->getFont (22.0f * 0.8f);

    options.createLookAndFeel = []
    { return std::make_unique<LookAndFeel>(); };

    auto window = std::make_unique<LoggingWindow> (logging, options);
    auto& result = *window;
    // Logging owns the window from here on; the returned reference stays valid for as long as
    // Logging keeps it.
    logging.setWindow (std::move (window));
    return result;
}

void toggleLogWindow (juce::Component& component)
{
    auto& window = getLogWindow (component);

    if (window.isVisible())
    {
        window.setVisible (false);
        return;
    }

    window.setVisible (true);
    // toFront(true) also gives the window keyboard focus.
    window.toFront (true);
    // Rebuilds listed at once rather than waiting for the next log entry.
    window.refresh();
}

bool isLogWindowShowing()
{
    // Checks without creating either the log or the window.
    if (auto* logging = Logging::getInstanceWithoutCreating())
        if (auto* window = dynamic_cast<LoggingWindow*> (logging->getWindowIfExists()))
            return window->isVisible();

    return false;
}

} // namespace Orvo
