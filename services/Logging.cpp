/*
 * Collects log entries for the whole process in one singleton that is also JUCE's current Logger.
 * addEntry() appends under the lock, writes the formatted line straight to this run's file and the
 * debugger output, and schedules handleAsyncUpdate() to refresh the window on the message thread.
 * setLogFolder() opens the run's file and prunes older runs found by findLogFiles(). getAllText()
 * joins getHeader(), those older files and the in-memory entries into one report.
 */
#include "services/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

namespace Orvo
{

void log (const juce::String& message, int level)
{
    // getInstance() creates the singleton on first use, so log() works before anything else has
    // set it up.
    if (auto* logging = Logging::getInstance())
        logging->addEntry (message, level);
}

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (Logging)

Logging::Logging()
{
    // Registering as the current Logger routes juce::Logger::writeToLog() text here through
    // logMessage().
    juce::Logger::setCurrentLogger (this);
}

Logging::~Logging()
{
    // Unregisters only while still current, so a logger that was set in the meantime stays in
    // place.
    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger (nullptr);

    // Cancels a pending refresh, so the message thread never calls into this object after it is
    // gone.
    cancelPendingUpdate();
    closeLogFile();
    clearSingletonInstance();
}

//==============================================================================
juce::String Logging::getLevelTag (int level)
{
    switch (level)
    {
        case logDebug:   return "DLOG";
        case logNormal:  return "LOG ";
        case logInfo:    return "INFO";
        case logWarning: return "WARN";
        case logError:   return "ERR ";
        default:         return "   ";
    }
}

juce::String Logging::formatLine (const Entry& entry)
{
    // Times are stored in whole seconds and multiplied back to milliseconds; formatted() prints
    // them in local time.
    return juce::Time (entry.time * 1000).formatted ("%H:%M:%S") + ": " + getLevelTag (entry.level) + " - " + entry.message;
}

juce::String Logging::getRule()
{
    // 78 dashes and a blank line separate the header and each earlier run's file in the report.
    return juce::String::repeatedString ("-", 78) + "\r\n\r\n";
}

//==============================================================================
void Logging::addEntry (const juce::String& message, int level)
{
    const juce::ScopedLock sl (lock);

    // Whole seconds only: the milliseconds are dropped.
    Entry entry { juce::Time::currentTimeMillis() / 1000, message, level };
    entries.add (entry);
    // Several entries made before the message thread runs lead to a single refresh.
    triggerAsyncUpdate();

    auto line = formatLine (entry);

    // Until a log folder is set, or when its file failed to open, entries live in memory only.
    if (logFile >= 0)
        writeLine (line);

    if (debugOutput)
        juce::Logger::outputDebugString (line);
}

void Logging::logMessage (const juce::String& message)
{
    // Text from the JUCE logger arrives without a level and is filed as info.
    addEntry (message, logInfo);
}

void Logging::handleAsyncUpdate()
{
    if (window != nullptr)
        window->refresh();
}

//==============================================================================
void Logging::setLogFolder (const juce::String& path)
{
    const juce::ScopedLock sl (lock);

    // The previous file is closed before anything else changes, so a failing new folder leaves
    // file logging off.
    closeLogFile();
    logFolder = path;

    if (path.isEmpty())
        return;

    juce::File folder (path);

    if (! folder.createDirectory().wasOk())
        return;

    auto files = findLogFiles (folder);

    // Files come oldest first, so deleting up to index size - 3 keeps the three newest. With five
    // files, indices 0 and 1 go; with three or fewer, the loop does not run.
    for (int i = 0; i < files.size() - 3; ++i)
        files.getReference (i).deleteFile();

    // The run's start time names the file, and findLogFiles() later matches and sorts by that
    // name.
    logFilePath = folder.getChildFile (juce::Time::getCurrentTime().toISO8601 (false) + ".txt");
    // O_APPEND puts each write at the end, mode 0600 limits the file to this user, and O_NOFOLLOW
    // refuses a link with that name.
    logFile = ::open (logFilePath.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);

    // The empty path tells getLogFile() that no file is being written.
    if (logFile < 0)
        logFilePath = juce::File();
}

void Logging::closeLogFile()
{
    if (logFile >= 0)
        ::close (logFile);

    logFile = -1;
    logFilePath = juce::File();
}

void Logging::writeLine (const juce::String& line)
{
    // One write per line and no buffer of our own: a line is in the file as soon as
    // this returns, so a crash of the process loses nothing, yet nothing waits for
    // the disk.
    auto bytes = line.toStdString() + "\r\n";

    for (size_t written = 0; written < bytes.size();)
    {
        auto result = ::write (logFile, bytes.data() + written, bytes.size() - written);

        // A write interrupted by a signal is retried; any other error, or a zero-byte write, drops
        // the rest of the line.
        if (result < 0 && errno == EINTR)
            continue;

        if (result <= 0)
            break;

        // After a partial write, the loop continues from where it stopped.
        written += (size_t) result;
    }
}

bool Logging::isLogFileName (const juce::String& name)
{
    // The form of toISO8601 (false) + ".txt", e.g. 20261212T143022.507+0100.txt.
    static const std::regex pattern (R"(\d{8}T\d{6}\.\d{3}([+-]\d{4}|Z)\.txt)");
    return std::regex_match (name.toStdString(), pattern);
}

juce::Array<juce::File> Logging::findLogFiles (const juce::File& folder)
{
    // Only this folder's own regular files with a log's name: never a link (to a file
    // or a folder), never what sub-folders hold, never files of other programs.
    juce::Array<juce::File> files;

    // The search is not recursive, and hidden files are skipped.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        auto file = entry.getFile();
        struct stat info {};

        // lstat describes a link as a link, so S_ISREG rejects links, including links to regular
        // files.
        if (isLogFileName (file.getFileName())
             && ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
            files.add (file);
    }

    // Names in one folder differ only in their timestamp digits, so sorting the paths puts the
    // oldest run first.
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
    return files;
}

juce::String Logging::getLogFolder() const
{
    const juce::ScopedLock sl (lock);
    return logFolder;
}

juce::File Logging::getLogFile() const
{
    const juce::ScopedLock sl (lock);
    return logFilePath;
}

void Logging::setCreator (const juce::String& newCreator)
{
    const juce::ScopedLock sl (lock);
    creator = newCreator;
}

void Logging::setExtraHeader (std::function<juce::String()> newExtraHeader)
{
    const juce::ScopedLock sl (lock);
    extraHeader = std::move (newExtraHeader);
}

void Logging::setDisplayDescriber (std::function<juce::StringArray()> newDescriber)
{
    const juce::ScopedLock sl (lock);
    displayDescriber = std::move (newDescriber);
}

void Logging::setWindow (std::unique_ptr<Window> newWindow)
{
    window = std::move (newWindow);
}

//==============================================================================
juce::String Logging::getHeader() const
{
    const juce::ScopedLock sl (lock);

    juce::String text;
    auto line = [&text] (const juce::String& label, const juce::String& value)
    {
        text << label << value << "\r\n";
    };

    if (creator.isNotEmpty())
        line ("Creator:   ", creator);

    line ("Location:  ", juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    line ("Timestamp: ", juce::Time::getCurrentTime().toString (true, true, true, true));
    text << "\r\n";

    line ("Computer:  ", juce::SystemStats::getComputerName());
    line ("OS:        ", juce::SystemStats::getOperatingSystemName());
    line ("Device:    ", juce::SystemStats::getDeviceDescription().trim());
    // An effective user id of 0 counts as admin.
    line ("Admin:     ", geteuid() == 0 ? "Yes" : "No");
    text << "\r\n";

    line ("CPU:       ", juce::SystemStats::getCpuVendor() + " " + juce::SystemStats::getCpuModel() + " "
                             + juce::String (juce::SystemStats::getCpuSpeedInMegahertz()) + " MHz");
    line ("Cores:     ", juce::String (juce::SystemStats::getNumPhysicalCpus()) + " / " + juce::String (juce::SystemStats::getNumCpus()));
    // Converts megabytes to rounded gigabytes; for example, 16384 MB shows as 16 GB.
    line ("Memory:    ", juce::String (juce::roundToInt (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0)) + " GB");

    if (displayDescriber != nullptr)
        for (auto& display : displayDescriber())
            text << display << "\r\n";

    if (extraHeader != nullptr)
        text << extraHeader();

    text << getRule();
    return text;
}

juce::String Logging::getAllText() const
{
    // getHeader() takes the lock itself, so the header is built before this function locks.
    auto text = getHeader();

    const juce::ScopedLock sl (lock);

    if (logFile >= 0)
    {
        auto files = findLogFiles (juce::File (logFolder));

        // The last, newest file is left out; this run's lines come from the entries below instead.
        for (int i = 0; i < files.size() - 1; ++i)
            text << files.getReference (i).loadFileAsString() << getRule();
    }

    for (auto& entry : entries)
        text << formatLine (entry) << "\r\n";

    return text;
}

juce::Array<Logging::Entry> Logging::getEntries() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

} // namespace Orvo
