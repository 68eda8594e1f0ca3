/*
 * Carries out file operations with the user's own rights first. Each one that fails goes into an
 * ElevatedScript, together with an Expectation of what the file system should show afterwards.
 * When the script is not empty, execute writes it into a private temporary folder and computes its
 * digest. It runs the script elevated, through either this executable's helper mode or a platform
 * script command, and then deletes the folder. Only when the step reports success are the
 * expectations checked, and any unmet one turns the result into a failure.
 */
#include "services/ElevatedOperationSet.h"
#include "services/ElevatedHelper.h"
#include "services/ElevatedScript.h"
#include "services/Logging.h"
#include "platform/AccessRights.h"
#include "platform/Drives.h"
#include "platform/ElevatedProcess.h"
#include "platform/Locations.h"

#include <sys/stat.h>

#include <vector>

namespace Orvo
{

namespace
{
    bool isThere (const juce::File& path)
    {
        // exists() follows links, so a dangling link reads as absent; isSymbolicLink makes it
        // count as present.
        return path.exists() || path.isSymbolicLink();
    }

    bool tryDeletion (const juce::File& path)
    {
        if (! isThere (path))
            return true;

        // A link to a folder is removed as a link; its target is not emptied.
        if (path.isDirectory() && ! path.isSymbolicLink())
            path.deleteRecursively();
        else
            path.deleteFile();

        // Success is judged by what is on disk afterwards, not by the return values.
        return ! isThere (path);
    }

    bool tryFolderCreation (const juce::File& folder)
    {
        folder.createDirectory();
        // A folder that already exists counts as created.
        return folder.isDirectory();
    }

    bool isLink (const juce::File& path)
    {
        struct stat info {};
        // lstat examines the link itself rather than what it points to.
        return ::lstat (path.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
    }

    /** Copies a file, or a folder merged into the destination, replacing every link it
        meets at the destination (so nothing is written through a link somebody left there).
    */
    bool copyReplacingLinks (const juce::File& source, const juce::File& destination)
    {
        if (isLink (destination) && ::unlink (destination.getFullPathName().toRawUTF8()) != 0)
            return false;

        if (! source.isDirectory())
            return source.copyFileTo (destination);

        // createDirectory also succeeds on an existing folder, which is how a folder copy merges
        // into the destination.
        if (! destination.createDirectory().wasOk())
            return false;

        bool ok = true;

        for (const auto& entry : juce::RangedDirectoryIterator (source, false, "*", juce::File::findFilesAndDirectories))
            ok = copyReplacingLinks (entry.getFile(), destination.getChildFile (entry.getFile().getFileName())) && ok;

        return ok;
    }

    bool tryCopy (const juce::File& source, const juce::File& destination)
    {
        if (! isThere (source))
            return false;

        // The result is not checked; if the parent is missing, the copy fails and the request goes
        // to the script.
        destination.getParentDirectory().createDirectory();
        return copyReplacingLinks (source, destination);
    }

    /** Whether a request that went to the elevated step shows on the file system: a step
        that ended well but left something undone has not done what it was asked.
    */
    struct Expectation
    {
        enum Kind { gone, folder, copied, moved };

        Kind kind;
        juce::File path, source;

        bool holds() const
        {
            switch (kind)
            {
                case gone:      return ! isThere (path);
                case folder:    return path.isDirectory() && ! isLink (path);
                // A copied file is judged by its size only; a copied folder by being a folder.
                case copied:    return ! isLink (path) && (source.isDirectory() ? path.isDirectory()
                                                                                : path.existsAsFile() && path.getSize() == source.getSize());
                case moved:     return isThere (path) && ! isThere (source);
            }

            return false;
        }

        juce::String describe() const
        {
            switch (kind)
            {
                case gone:      return "delete " + path.getFullPathName();
                case folder:    return "create " + path.getFullPathName();
                case copied:    return "copy " + source.getFullPathName() + " to " + path.getFullPathName();
                case moved:     return "move " + source.getFullPathName() + " to " + path.getFullPathName();
            }

            return {};
        }
    };

    /** A folder that cannot be renamed across volumes is copied and then deleted. When
        the copy is complete but the source cannot be deleted entirely, only the deletion
        is left to do, so the script gets just that.
    */
    bool tryMove (const juce::File& source, const juce::File& destination, ElevatedScript& script, std::vector<Expectation>& expectations)
    {
        if (! isThere (source))
            return false;

        destination.getParentDirectory().createDirectory();

        // A plain rename is tried first.
        if (source.moveFileTo (destination))
            return true;

        // The copy-then-delete fallback needs a folder, a free destination, different volumes and
        // a writable source parent; otherwise the whole move is left to the script.
        auto acrossVolumes = Drives::getVolumeIdentity (source) != Drives::getVolumeIdentity (destination);
        auto sourceParentWritable = (AccessRights::getAccessRights (source.getParentDirectory()) & AccessRights::write) != 0;

        if (! source.isDirectory() || isThere (destination) || ! acrossVolumes || ! sourceParentWritable)
            return false;

        if (! source.copyDirectoryTo (destination))
        {
            // The partial copy is removed, so the scripted move meets no destination.
            destination.deleteRecursively();
            return false;
        }

        if (! tryDeletion (source))
        {
            // The copy is complete, so only the source's deletion needs rights, and its
            // expectation is that the source is gone.
            script.addDeletion (source);
            expectations.push_back ({ Expectation::gone, source, {} });
        }

        return true;
    }

    int toResult (ElevatedProcess::Outcome outcome, int exitCode)
    {
        switch (outcome)
        {
            // A script that ran but exited nonzero maps to elevatedStepFailed.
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
    std::vector<Expectation> expectations;

    // Deletions run before creations, copies and moves, so a path deleted here is gone before
    // anything is created or copied to it.
    for (auto& path : deletions)
    {
        if (! tryDeletion (path))
        {
            script.addDeletion (path);
            expectations.push_back ({ Expectation::gone, path, {} });
        }
    }

    for (auto& folder : creations)
    {
        if (! tryFolderCreation (folder))
        {
            script.addFolderCreation (folder);
            expectations.push_back ({ Expectation::folder, folder, {} });
        }
    }

    for (auto& [source, destination] : copies)
    {
        if (! tryCopy (source, destination))
        {
            script.addCopy (source, destination);
            expectations.push_back ({ Expectation::copied, destination, source });
        }
    }

    for (auto& [source, destination] : moves)
    {
        if (! tryMove (source, destination, script, expectations))
        {
            script.addMove (source, destination);
            expectations.push_back ({ Expectation::moved, destination, source });
        }
    }

    // When nothing needed rights, the user is never asked.
    if (script.isEmpty())
        return done;

    // The script lives in a folder only this user can enter until the elevated step has
    // run. The user could still change it there, so the elevated side gets its digest
    // and runs only the text it was written with.
    auto folder = ElevatedProcess::createPrivateFolder (Locations::getTemporaryFolder());

    // A default File means the private folder could not be made.
    if (folder == juce::File())
    {
        log ("Could not create a folder for the elevated step in " + Locations::getTemporaryFolder().getFullPathName(), logError);
        return couldNotStart;
    }

    // The helper finds the script's path between double quotes, so the path cannot hold one.
    auto scriptFile = folder.getChildFile ("operations.sh");
    // The same bytes are hashed and written, so the file's digest matches the one passed on.
    auto text = script.getText().toStdString();
    auto digest = ElevatedScript::getDigest (text);

    // The path may not contain a double quote because the helper reads the path between quotes.
    if (scriptFile.getFullPathName().containsChar ('"') || ! scriptFile.replaceWithData (text.data(), text.size()))
    {
        log ("Could not write the script for the elevated step to " + scriptFile.getFullPathName(), logError);
        folder.deleteRecursively();
        return couldNotStart;
    }

    auto command = relaunchSelf ? ElevatedHelper::makeCommand (juce::File::getSpecialLocation (juce::File::currentExecutableFile), scriptFile, digest)
                                : ElevatedProcess::getScriptCommand (scriptFile, digest);

    int exitCode = 0;
    // Blocks without a time limit until the elevated step ends.
    auto outcome = ElevatedProcess::run (command, exitCode);
    auto result = toResult (outcome, exitCode);

    // The folder and script are removed whatever the outcome.
    folder.deleteRecursively();

    // Every unmet expectation is logged, not just the first.
    if (result == done)
    {
        for (auto& expectation : expectations)
        {
            if (! expectation.holds())
            {
                log ("The elevated step did not " + expectation.describe(), logError);
                result = elevatedStepFailed;
            }
        }
    }

    log ("Elevated step for " + juce::String (script.getNumCommands()) + " file operation(s) ended with result " + juce::String (result),
         result == done ? logNormal : logWarning);

    return result;
}

} // namespace Orvo
