/*
 * Runs one product's installer on a pool thread and reports to the manager through action
 * messages, errors and follow-up checks. runJob stops early when the family's plug-in is loaded.
 * Otherwise it brackets the installer run with "install:start:" and "install:finished", records
 * the result in the family's settings file, and posts the user-content work to the message thread.
 * getLabel and getCommandLine keep no state.
 */
#include "products/jobs/StartInstallerJob.h"
#include "platform/InstallerFile.h"
#include "products/SettingsKeys.h"
#include "products/jobs/PluginFacts.h"
#include "services/JsonFile.h"
#include "services/Logging.h"

ProductManager::StartInstallerJob::StartInstallerJob (ProductJobHost& managerToUse, juce::int32 productIdToUse, const juce::String& installerFileToUse)
    : ProductJob ("StartInstallerJob", managerToUse, productIdToUse),
      installerFile (installerFileToUse)
{
}

ProductManager::StartInstallerJob::StartInstallerJob (ProductJobHost& managerToUse, std::shared_ptr<product::Instance> record, const juce::String& installerFileToUse)
    : ProductJob ("StartInstallerJob", managerToUse, record != nullptr ? record->id : 0, record),
      installerFile (installerFileToUse)
{
}

juce::String ProductManager::StartInstallerJob::getLabel (const juce::String& displayName, const juce::String& version)
{
    // Example: "Bass2" with version "1.4" gives "Bass 1.4". Only trailing characters from the set
    // are removed, so a name ending in 8 keeps it.
    return displayName.trimCharactersAtEnd ("012345679") + " " + version;
}

juce::StringArray ProductManager::StartInstallerJob::getCommandLine (juce::int32 productId, const juce::String& installer, const juce::String& pluginFolder)
{
    // Each entry reaches the installer as one argument. The companion tool gets three entries; any
    // other product gets four, the last being "/DIR=" plus the folder.
    juce::StringArray commandLine { installer, "/verysilent", "/sp-" };

    if (productId != product::PluginFacts::companionToolId)
        commandLine.add ("/DIR=" + pluginFolder);

    return commandLine;
}

//==============================================================================
juce::ThreadPoolJob::JobStatus ProductManager::StartInstallerJob::runJob()
{
    if (getHeldRecord() == nullptr)
        return jobHasFinished;

    auto& record = *getHeldRecord();
    auto family = juce::String (record.family);
    auto version = juce::String (record.version);
    auto label = getLabel (record.displayName, version);

    // The check blocks this pool thread while it waits for an answer. A loaded plug-in leaves the
    // installer unrun and the product queued for a check.
    if (manager.isPluginRunning (family))
    {
        manager.sendError (label + " is currently running. Please exit your DAW before installing.");
        manager.verifyLater (productId, true, false);
        return jobHasFinished;
    }

    manager.sendActionMessage ("install:start:" + label);

    auto pluginFolder = manager.getVst2Folder();
    auto succeeded = runInstaller (getCommandLine (productId, installerFile, pluginFolder));

    // The "Install" dialog is open from "install:start:" on; whichever way the job
    // ends, also when the pools are emptied while the installer runs, it closes.
    manager.sendActionMessage ("install:finished");

    // A stopping pool skips the recording and every follow-up check below.
    if (shouldExit())
        return jobHasFinished;

    if (succeeded)
    {
        recordInstallation (family, pluginFolder, version);

        // The catalogue load runs these on the message thread too, which keeps the
        // application's settings file to that thread.
        auto id = productId;

        // Only the id is captured, so the posted call does not reach into this job, which may be
        // gone by the time the call runs.
        manager.callOnMessageThread ([id] (ProductJobHost& owner)
                                     {
            owner.migrateUserContent (id);
            owner.mergeUserContent (id); });
    }
    else
    {
        manager.verifyLater (productId, true, false);
        manager.sendError (label + " failed to install.");
    }

    // Runs after success and failure alike, so the state shown afterwards follows from what the
    // installer left on disk.
    manager.verifyLater (productId, false, false);
    return jobHasFinished;
}

bool ProductManager::StartInstallerJob::runInstaller (const juce::StringArray& commandLine)
{
    juce::File installer (installerFile);

    // juce::File needs an absolute path, so a relative name or a missing file is refused before
    // anything runs.
    if (! juce::File::isAbsolutePath (installerFile) || ! installer.existsAsFile())
    {
        Orvo::log ("Installer is missing: " + installerFile, Orvo::logError);
        return false;
    }

    juce::String error;

    if (! InstallerFile::makeRunnable (installer, error))
    {
        Orvo::log ("Installer refused: " + installerFile + " (" + error + ")", Orvo::logError);
        return false;
    }

    // Without output streams the installer writes to /dev/null, so it can never
    // block on a pipe nobody reads.
    juce::ChildProcess process;

    if (! process.start (commandLine, 0))
    {
        Orvo::log ("Installer could not be started: " + installerFile, Orvo::logError);
        return false;
    }

    // Polls in 100 ms steps so that a stop request is noticed within about that long while the
    // installer keeps running.
    while (! process.waitForProcessToFinish (100))
    {
        if (shouldExit())
        {
            // The application is closing: the installer finishes on its own, and the
            // next check of the product shows what it left.
            Orvo::log ("Installer still running while stopping: " + installerFile, Orvo::logWarning);
            return false;
        }
    }

    auto exitCode = process.getExitCode();

    if (exitCode != 0)
        Orvo::log ("Installer ended with " + juce::String (exitCode) + ": " + installerFile, Orvo::logError);

    return exitCode == 0;
}

void ProductManager::StartInstallerJob::recordInstallation (const juce::String& family, const juce::String& pluginFolder, const juce::String& version)
{
    auto file = SettingsKeys::getFamilySettingsFile (family);

    // An empty File means the family has no settings file, so nothing is recorded.
    if (file == juce::File())
        return;

    // Passing the job lets the lock attempt give up when the pool asks the job to stop, so a
    // closing application never waits here for the message thread.
    const juce::MessageManagerLock lock (this);

    if (! lock.lockWasGained())
        return;

    Orvo::JsonFile familySettings (file);
    familySettings.set (SettingsKeys::familyVst2Path, pluginFolder);
    familySettings.set (SettingsKeys::familyVersion, version);
    familySettings.save();
}
