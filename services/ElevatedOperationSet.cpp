#include "services/ElevatedOperationSet.h"
#include "services/ElevatedHelper.h"
#include "services/ElevatedScript.h"
#include "services/Logging.h"
#include "platform/AccessRights.h"
#include "platform/Drives.h"
#include "platform/ElevatedProcess.h"
#include "platform/Locations.h"

namespace Orvo
{

namespace
{
    bool isThere (const juce::File& path)
    {
        return path.exists() || path.isSymbolicLink();
    }

    bool tryDeletion (const juce::File& path)
    {
        if (! isThere (path))
            return true;

        if (path.isDirectory() && ! path.isSymbolicLink())
            path.deleteRecursively();
        else
            path.deleteFile();

        return ! isThere (path);
    }

    bool tryFolderCreation (const juce::File& folder)
    {
        folder.createDirectory();
        return folder.isDirectory();
    }

    bool tryCopy (const juce::File& source, const juce::File& destination)
    {
        if (! isThere (source))
            return false;

        destination.getParentDirectory().createDirectory();

        if (source.isDirectory())
            return source.copyDirectoryTo (destination);

        return source.copyFileTo (destination);
    }

    /** A folder that cannot be renamed across volumes is copied and then deleted. When
        the copy is complete but the source cannot be deleted entirely, only the deletion
        is left to do, so the script gets just that.
    */
    bool tryMove (const juce::File& source, const juce::File& destination, ElevatedScript& script)
    {
        if (! isThere (source))
            return false;

        destination.getParentDirectory().createDirectory();

        if (source.moveFileTo (destination))
            return true;

        auto acrossVolumes = Drives::getVolumeIdentity (source) != Drives::getVolumeIdentity (destination);
        auto sourceParentWritable = (AccessRights::getAccessRights (source.getParentDirectory()) & AccessRights::write) != 0;

        if (! source.isDirectory() || isThere (destination) || ! acrossVolumes || ! sourceParentWritable)
            return false;

        if (! source.copyDirectoryTo (destination))
        {
            destination.deleteRecursively();
            return false;
        }

        if (! tryDeletion (source))
            script.addDeletion (source);

        return true;
    }

    int toResult (ElevatedProcess::Outcome outcome, int exitCode)
    {
        switch (outcome)
        {
            case ElevatedProcess::Outcome::finished:        return exitCode == 0 ? ElevatedOperationSet::done : ElevatedOperationSet::elevatedStepFailed;
            case ElevatedProcess::Outcome::declined:        return ElevatedOperationSet::declined;
            case ElevatedProcess::Outcome::couldNotStart:   break;
        }

        return ElevatedOperationSet::couldNotStart;
    }
}

//==============================================================================
ElevatedOperationSet::ElevatedOperationSet() = default;
ElevatedOperationSet::~ElevatedOperationSet() = default;

void ElevatedOperationSet::requestDeletion (const juce::File& path)       { deletions.add (path); }
void ElevatedOperationSet::requestFolderCreation (const juce::File& folder) { creations.add (folder); }

void ElevatedOperationSet::requestCopy (const juce::File& source, const juce::File& destination)
{
    copies.add ({ source, destination });
}

void ElevatedOperationSet::requestMove (const juce::File& source, const juce::File& destination)
{
    moves.add ({ source, destination });
}

bool ElevatedOperationSet::isEmpty() const noexcept
{
    return deletions.isEmpty() && creations.isEmpty() && copies.isEmpty() && moves.isEmpty();
}

//==============================================================================
int ElevatedOperationSet::execute (bool relaunchSelf)
{
    ElevatedScript script;

    for (auto& path : deletions)
        if (! tryDeletion (path))
            script.addDeletion (path);

    for (auto& folder : creations)
        if (! tryFolderCreation (folder))
            script.addFolderCreation (folder);

    for (auto& [source, destination] : copies)
        if (! tryCopy (source, destination))
            script.addCopy (source, destination);

    for (auto& [source, destination] : moves)
        if (! tryMove (source, destination, script))
            script.addMove (source, destination);

    if (script.isEmpty())
        return done;

    // The script lives in a folder only this user can enter until the elevated step has run.
    auto folder = ElevatedProcess::createPrivateFolder (Locations::getTemporaryFolder());

    if (folder == juce::File())
    {
        log ("Could not create a folder for the elevated step in " + Locations::getTemporaryFolder().getFullPathName(), logError);
        return couldNotStart;
    }

    // The helper finds the script's path between double quotes, so the path cannot hold one.
    auto scriptFile = folder.getChildFile ("operations.sh");
    auto text = script.getText().toStdString();

    if (scriptFile.getFullPathName().containsChar ('"') || ! scriptFile.replaceWithData (text.data(), text.size()))
    {
        log ("Could not write the script for the elevated step to " + scriptFile.getFullPathName(), logError);
        folder.deleteRecursively();
        return couldNotStart;
    }

    auto command = relaunchSelf ? ElevatedHelper::makeCommand (juce::File::getSpecialLocation (juce::File::currentExecutableFile), scriptFile)
                                : ElevatedProcess::getScriptCommand (scriptFile);

    int exitCode = 0;
    auto outcome = ElevatedProcess::run (command, exitCode);
    auto result = toResult (outcome, exitCode);

    folder.deleteRecursively();

    log ("Elevated step for " + juce::String (script.getNumCommands()) + " file operation(s) ended with result " + juce::String (result),
         result == done ? logNormal : logWarning);

    return result;
}

} // namespace Orvo
