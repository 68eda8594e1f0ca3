#pragma once

#include <juce_events/juce_events.h>
#include <atomic>

namespace Orvo
{

/** The levels of log entries. Any other number is allowed and gets a blank tag. */
enum LogLevel : int
{
    logDebug   = 0,
    logNormal  = 1,
    logInfo    = 2,
    logWarning = 3,
    logError   = 4
};

/** Adds an entry to the process-wide log. Any thread may call it. */
void log (const juce::String& message, int level);

//==============================================================================
/**
    The process-wide log.

    Every entry of the run is kept in memory, written as a line to this run's
    file in the log folder (once setLogFolder() was called), and passed to the
    debugger output. The report header describes the machine for support
    requests; getAllText() adds the earlier runs' files and this run's entries.

    A line is the local time as HH:MM:SS, ": ", a four-character level tag,
    " - " and the message. Each run gets its own file named by its start time;
    three earlier runs are kept.

    log() and the getters may be called from any thread: one lock serialises
    appending, file writing and the debugger output. The window is told of new
    entries on the message thread.
*/
class Logging  : private juce::AsyncUpdater,
                 public juce::DeletedAtShutdown,
                 public juce::Logger
{
public:
    //==============================================================================
    struct Entry
    {
        juce::int64 time = 0;   // seconds since 1970-01-01 UTC
        juce::String message;
        int level = 0;
    };

    /** What the log needs from its window, which lives with the screens. */
    class Window
    {
    public:
        virtual ~Window() = default;

        /** Called on the message thread after new entries arrived. */
        virtual void refresh() = 0;
    };

    //==============================================================================
    Logging();
    ~Logging() override;

    JUCE_DECLARE_SINGLETON (Logging, false)

    //==============================================================================
    /** Adds an entry; see the free function log(). */
    void addEntry (const juce::String& message, int level);

    /** Opens this run's log file in the folder, deleting all but the three newest
        earlier run files; only the folder's own regular files named like a run's
        file are counted and deleted. An empty path closes the file and stops file
        logging.
    */
    void setLogFolder (const juce::String& path);
    juce::String getLogFolder() const;

    /** The file this run writes to, or an empty File. */
    juce::File getLogFile() const;

    /** The first line of the report header, e.g. "Orvo Pelio 3.0.19". */
    void setCreator (const juce::String& newCreator);

    /** Text appended to the report header. */
    void setExtraHeader (std::function<juce::String()> newExtraHeader);

    /** Describes the displays, one "Display:" line each; set by the screens,
        since the core knows nothing of displays.
    */
    void setDisplayDescriber (std::function<juce::StringArray()> newDescriber);

    /** Whether each line also goes to the debugger output (standard error on
        Linux); on by default. A headless client that writes its own messages
        there turns it off.
    */
    void setDebugOutputEnabled (bool shouldEcho) noexcept   { debugOutput = shouldEcho; }

    /** The report header: creator, location, time, machine facts and a rule. */
    juce::String getHeader() const;

    /** The header, the earlier runs' log files and every entry of this run. */
    juce::String getAllText() const;

    /** A copy of every entry of this run, in order. */
    juce::Array<Entry> getEntries() const;

    //==============================================================================
    /** Hands over the window, which is then told of new entries. */
    void setWindow (std::unique_ptr<Window> newWindow);
    Window* getWindowIfExists() const noexcept   { return window.get(); }

    //==============================================================================
    /** The four-character tag of a level ("ERR ", "   " for unknown levels). */
    static juce::String getLevelTag (int level);

    /** The line written for an entry, without line ending. */
    static juce::String formatLine (const Entry& entry);

private:
    //==============================================================================
    void logMessage (const juce::String& message) override;
    void handleAsyncUpdate() override;

    static juce::String getRule();

    /** Whether a file name has the form of a run's log file. */
    static bool isLogFileName (const juce::String& name);

    /** The folder's own log files (regular files with a log's name, no links, nothing
        from sub-folders), oldest first.
    */
    static juce::Array<juce::File> findLogFiles (const juce::File& folder);

    void writeLine (const juce::String& line);
    void closeLogFile();

    juce::String creator;
    std::function<juce::String()> extraHeader;
    std::function<juce::StringArray()> displayDescriber;

    juce::CriticalSection lock;
    juce::Array<Entry> entries;
    juce::String logFolder;
    int logFile = -1;           // descriptor of this run's file, written without a buffer of ours
    juce::File logFilePath;
    std::unique_ptr<Window> window;
    std::atomic<bool> debugOutput { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Logging)
};

} // namespace Orvo
