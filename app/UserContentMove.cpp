/*
 * Carries out the one-time move of per-account files into the application data folder itself. run
 * picks the sub-folders whose names have the account-name length and hands each regular file found
 * under them to copyFile, which skips targets that are at least as new. It refuses any link on the
 * way to a target, and it logs every copy, skip and failure.
 */
#include "app/UserContentMove.h"

#include "services/Logging.h"

void UserContentMove::run (const juce::File& applicationDataFolder)
{
    auto folders = applicationDataFolder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no);

    for (auto& folder : folders)
    {
        // Folders of any other name length, and linked folders, are left alone.
        if (folder.getFileName().length() != accountFolderNameLength || folder.isSymbolicLink())
            continue;

        for (auto& source : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            if (source.isSymbolicLink())
                continue;

            // Example: <data>/<32-character name>/presets/a.xml is copied to <data>/presets/a.xml.
            copyFile (source, applicationDataFolder.getChildFile (source.getRelativePathFrom (folder)));
        }
    }
}

void UserContentMove::copyFile (const juce::File& source, const juce::File& target)
{
    auto names = source.getFullPathName() + " to " + target.getFullPathName();

    // Equal modification times also count as up to date, so a second run copies nothing.
    if (target.existsAsFile() && source.getLastModificationTime() <= target.getLastModificationTime())
    {
        Orvo::log ("No need to copy " + names, Orvo::logInfo);
        return;
    }

    // Every folder on the way, and the target itself, must be ours: nothing is written through a link.
    auto parent = target.getParentDirectory();
    auto ok = ! target.isSymbolicLink() && ! target.isDirectory();

    // The walk stops at "/" through the length test, and at any root that is its own parent
    // through the break.
    for (auto f = parent; ok && f.getFullPathName().length() > 1; f = f.getParentDirectory())
    {
        if (f.isSymbolicLink())
            ok = false;

        if (f.getParentDirectory() == f)
            break;
    }

    // The short-circuit creates the parent folder only when no link was found.
    ok = ok && parent.createDirectory().wasOk() && source.copyFileTo (target);

    if (ok)
        Orvo::log ("Copy " + names, Orvo::logInfo);
    else
        Orvo::log ("Copy failed " + names, Orvo::logError);
}
