/*
 * The process's application object. initialise either runs the elevated helper and quits with its
 * exit code, or takes the lock on the application data folder and, only if that succeeds, creates
 * the running marker, the main window and the log header. shutdown undoes this in reverse order
 * and releases the lock only when it was taken. A quit request from the system is turned into a
 * question to the user while the product manager's queue holds anything.
 */
#include "app/PelioApplication.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "net/CurlManager.h"
#include "platform/Locations.h"
#include "platform/NamedMutex.h"
#include "services/ApplicationInfo.h"
#include "services/ElevatedHelper.h"
#include "services/Logging.h"
#include "toolkit/ImageFormats.h"
#include "toolkit/WebPImageFormat.h"

// The lock is only tied to the folder here; initialise tries to take it.
PelioApplication::PelioApplication()
    : instanceLock (Locations::getApplicationDataFolder())
{
}

PelioApplication::~PelioApplication() = default;

const juce::String PelioApplication::getApplicationName()
{
    return "Orvo Pelio";
}

const juce::String PelioApplication::getApplicationVersion()
{
    return Orvo::ApplicationInfo::version;
}

bool PelioApplication::moreThanOneInstanceAllowed()
{
    // The framework's own single-instance check is turned off; the folder lock in initialise takes
    // its place.
    return true;
}

void PelioApplication::initialise (const juce::String&)
{
    // The helper check comes first, so a helper run registers no format, takes no lock and opens
    // no window.
    if (runElevatedHelperIfRequested())
        return;

    Orvo::ImageFormats::registerFormat (std::make_unique<Orvo::WebPImageFormat> (80));

    // Any result other than acquired ends the start quietly, with no window and no message.
    if (instanceLock.tryAcquire() != FolderLock::Result::acquired)
    {
        quit();
        return;
    }

    // shutdown runs on every path, including the quits above, so it checks this flag before
    // releasing.
    lockHeld = true;
    // The marker is created only after the lock is held, so it exists only while a normal instance
    // runs.
    runningMarker = std::make_unique<NamedMutex> (mutexName);

    mainWindow = std::make_unique<MainWindow> (getApplicationName() + " " + getApplicationVersion(), lookAndFeel);

    writeLogHeader();
}

bool PelioApplication::runElevatedHelperIfRequested()
{
    auto arguments = getCommandLineParameterArray();

    if (! arguments.contains (Orvo::ElevatedHelper::commandLineSwitch))
        return false;

    // Only the exact helper command line runs anything; any other with the switch ends with 1.
    auto exitCode = 1;

    // Without a parsed request the exit code stays 1.
    if (auto request = Orvo::ElevatedHelper::parseArguments (arguments))
        exitCode = Orvo::ElevatedHelper::perform (*request);

    // The value is set before quitting so that it becomes the process's exit status.
    setApplicationReturnValue (exitCode);
    quit();
    return true;
}

void PelioApplication::writeLogHeader()
{
    // Example: a user agent ending in "curl/8.5.0-DEV" gives "8.5.0".
    auto curlVersion = Orvo::CurlManager::getDefaultUserAgent().fromFirstOccurrenceOf ("curl/", false, false).replace ("-DEV", "");
    auto uptime = juce::RelativeTime::milliseconds ((juce::int64) juce::Time::getMillisecondCounter());

    Orvo::log (getApplicationName() + " " + getApplicationVersion() + " (curl " + curlVersion + ")", Orvo::logInfo);
    Orvo::log (juce::Time::getCurrentTime().toString (true, false), Orvo::logInfo);
    Orvo::log ("Computer Name: " + juce::SystemStats::getComputerName(), Orvo::logInfo);
    Orvo::log ("Uptime: " + uptime.getDescription ("0"), Orvo::logInfo);
}

void PelioApplication::shutdown()
{
    // The window goes first, so the main component is deleted before the marker and the lock are
    // released.
    mainWindow.reset();
    runningMarker.reset();

    if (lockHeld)
        instanceLock.release();

    lockHeld = false;
}

void PelioApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
    {
        if (auto* mainComponent = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
        {
            // With a non-empty queue the dialog decides about quitting; with no window or no main
            // component the application quits at once.
            if (mainComponent->getProductManager().getQueueSize() > 0)
            {
                mainComponent->askUserToQuit();
                return;
            }
        }
    }

    quit();
}
