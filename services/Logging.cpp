#include "services/Logging.h"

#include <unistd.h>

namespace Orvo
{

void log (const juce::String& message, int level)
{
    if (auto* logging = Logging::getInstance())
        logging->addEntry (message, level);
}

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (Logging)

Logging::Logging()
{
    juce::Logger::setCurrentLogger (this);
}

Logging::~Logging()
{
    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger (nullptr);

    cancelPendingUpdate();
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
    return juce::Time (entry.time * 1000).formatted ("%H:%M:%S") + ": " + getLevelTag (entry.level) + " - " + entry.message;
}

juce::String Logging::getRule()
{
    return juce::String::repeatedString ("-", 78) + "\r\n\r\n";
}

//==============================================================================
void Logging::addEntry (const juce::String& message, int level)
{
    const juce::ScopedLock sl (lock);

    Entry entry { juce::Time::currentTimeMillis() / 1000, message, level };
    entries.add (entry);
    triggerAsyncUpdate();

    auto line = formatLine (entry);

    if (logFile != nullptr)
    {
        auto bytes = line.toStdString() + "\r\n";
        logFile->write (bytes.data(), bytes.size());
        logFile->flush();
    }

    juce::Logger::outputDebugString (line);
}

void Logging::logMessage (const juce::String& message)
{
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

    logFile.reset();
    logFolder = path;

    if (path.isEmpty())
        return;

    juce::File folder (path);

    if (! folder.createDirectory().wasOk())
        return;

    auto files = folder.findChildFiles (juce::File::findFiles, true);
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });

    for (int i = 0; i < files.size() - 3; ++i)
        files.getReference (i).deleteFile();

    auto file = folder.getChildFile (juce::Time::getCurrentTime().toISO8601 (false) + ".txt");
    auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);

    if (stream->openedOk())
        logFile = std::move (stream);
}

juce::String Logging::getLogFolder() const
{
    const juce::ScopedLock sl (lock);
    return logFolder;
}

juce::File Logging::getLogFile() const
{
    const juce::ScopedLock sl (lock);
    return logFile != nullptr ? logFile->getFile() : juce::File();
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
    line ("Admin:     ", geteuid() == 0 ? "Yes" : "No");
    text << "\r\n";

    line ("CPU:       ", juce::SystemStats::getCpuVendor() + " " + juce::SystemStats::getCpuModel() + " "
                             + juce::String (juce::SystemStats::getCpuSpeedInMegahertz()) + " MHz");
    line ("Cores:     ", juce::String (juce::SystemStats::getNumPhysicalCpus()) + " / " + juce::String (juce::SystemStats::getNumCpus()));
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
    auto text = getHeader();

    const juce::ScopedLock sl (lock);

    if (logFile != nullptr)
    {
        auto files = juce::File (logFolder).findChildFiles (juce::File::findFiles, false);
        std::sort (files.begin(), files.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });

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
