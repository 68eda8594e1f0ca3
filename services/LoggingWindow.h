#pragma once

#include "services/Logging.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Orvo
{

//==============================================================================
/**
    The log's own desktop window: lists the entries of this run from a chosen
    level on, can hide what was listed so far ("Clear") and saves the support
    report to the desktop ("Save to Desktop").

    Its position and listed level live in a settings file of its own in the
    maker's folder of the user application-data folder; the position is saved
    when the window goes, if it was moved or resized. The file is read as
    untrusted text and written so that only the user can read it.

    The log owns the window once it is handed over (Logging::setWindow).

    Message thread only.
*/
class LoggingWindow : public juce::DocumentWindow,
                      public Logging::Window
{
public:
    //==============================================================================
    /** How the window looks. */
    struct Options
    {
        /** Height of a row of the list, in pixels. */
        int rowHeight = 22;

        /** The font of the rows. */
        juce::Font font { 22.0f * 0.8f };

        /** Makes the window's own look-and-feel; none leaves the default one. */
        std::function<std::unique_ptr<juce::LookAndFeel>()> createLookAndFeel;

        /** The window's title; "logging window" in it becomes "Support Info" for the report's name. */
        juce::String title { "Orvo logging window" };
    };

    /** The listed rows of the entries: badge colour and text colour of a level. */
    struct LevelColours
    {
        juce::Colour badge; // transparent: no badge
        juce::Colour text;
    };

    /** Reads the settings file and places the window; it starts hidden. */
    LoggingWindow (Logging& logging, const Options& options);

    /** Saves the position when the window was moved or resized. */
    ~LoggingWindow() override;

    //==============================================================================
    /** Lists the entries of the log again. */
    void refresh() override;

    /** Hides every entry listed so far; later ones are listed. The log keeps them all. */
    void clear();

    /** Writes the whole report to the desktop. Returns the file, or an empty File on failure. */
    juce::File saveToDesktop();

    //==============================================================================
    /** The lowest level listed. */
    int getLogLevel() const noexcept { return logLevel; }

    /** The entries listed, oldest first. */
    const juce::Array<Logging::Entry>& getListedEntries() const noexcept { return listed; }

    /** The list box of the window's content. */
    juce::ListBox& getListBox() noexcept;

    /** The "Clear" and "Save to Desktop" buttons. */
    juce::Button& getClearButton() noexcept;
    juce::Button& getSaveButton() noexcept;

    /** The text of a listed row: the time as HH:MM:SS, " - " and the message. */
    static juce::String getRowText (const Logging::Entry& entry);

    /** The colours of a level's rows. */
    static LevelColours getLevelColours (int level);

    /** The window's settings file: the maker's folder + "logging_window_" + the
        executable's name (spaces as "_") + ".json".
    */
    static juce::File getSettingsFile();

    /** The bounds the window takes from a saved window state (a leading "fs"
        dropped): the saved rectangle when both sides are above 199 pixels, else
        (100, 100, 800, 800); off every display, 800 × 800 at 100 pixels right of
        and below the main display's top-left corner.
    */
    static juce::Rectangle<int> getBoundsFromState (const juce::String& windowState);

    /** The report's file name for a window title. */
    static juce::String getReportFileName (const juce::String& title);

    /** The colour behind the window's content and the list box's own. */
    static constexpr juce::uint32 listBackgroundColour = 0xff13161b;
    static constexpr juce::uint32 buttonTextColour = 0xffacbdd5;

    /** The largest settings file read, in bytes. */
    static constexpr juce::int64 maximumSettingsSize = 64 * 1024;

    //==============================================================================
    void closeButtonPressed() override;
    void moved() override;
    void resized() override;

private:
    class Content;

    void noteMove();
    juce::String getWindowState();
    void readSettings (juce::String& windowState);
    void saveSettings();

    Logging& logging;
    juce::File settingsFile;
    bool hasMoved = false, placed = false;
    juce::Rectangle<int> placedBounds;
    juce::Array<Logging::Entry> listed;
    int clearedCount = 0; // entries before this index were listed before "Clear"
    int logLevel = 0;
    Options options;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    Content* content = nullptr; // owned by the window

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoggingWindow)
};

//==============================================================================
/** The log's window, made on first use with the row height, font and look of the
    component's look-and-feel; later calls return the same window.
    Message thread only.
*/
LoggingWindow& getLogWindow (juce::Component& component);

/** The title of the log window, now or when it is made ("Orvo logging window"
    unless the application names it).
*/
void setLogWindowTitle (const juce::String& title);

/** Shows the log window (in front) when it is hidden, hides it when it shows. */
void toggleLogWindow (juce::Component& component);

/** Whether the log window exists and shows. */
bool isLogWindowShowing();

} // namespace Orvo
