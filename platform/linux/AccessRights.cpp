/*
 * Reports what the effective user may do with a path, and proves a folder writable by making and
 * removing things in it. getAccessRights builds a bit mask from kernel access checks, and
 * accessRightsText turns its low three bits into words. canWriteTo needs the full mask before it
 * runs a live write test. isLibraryFolderUsable and canWriteToPublicDocuments build on canWriteTo.
 */
#include "platform/AccessRights.h"
#include "platform/Locations.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
    /** Asks the kernel with the effective ids, as an access check with the thread's token would. */
    bool isGranted (const juce::File& path, int mode)
    {
        return faccessat (AT_FDCWD, path.getFullPathName().toRawUTF8(), mode, AT_EACCESS) == 0;
    }
}

//==============================================================================
unsigned int AccessRights::getAccessRights (const juce::File& path)
{
    // A default File or a missing path gives 0, so no bit is set, not even exists.
    if (path == juce::File() || ! path.exists())
        return 0;

    unsigned int mask = exists;

    // Execute permission on a folder is what allows listing it, so it maps to list.
    if (isGranted (path, X_OK)) mask |= list;
    if (isGranted (path, W_OK)) mask |= write;
    if (isGranted (path, R_OK)) mask |= read;

    // The plain test must agree, as it does not on a read-only mount for some file systems.
    if (! path.hasWriteAccess())
        mask &= ~(unsigned int) write;

    return mask;
}

juce::String AccessRights::accessRightsText (unsigned int mask)
{
    static const char* const texts[] = {
        "no access at all",
        "list only (no read or write access)",
        "write only (no list or read)",
        "list / write (no read access)",
        "read only (no list or write)",
        "list / read (no write access)",
        "read / write (no list access)",
        "normal"
    };

    // Only the low three bits pick a text, so any other bits in the mask do not change the result.
    return texts[mask & 7];
}

//==============================================================================
bool AccessRights::canWriteTo (const juce::File& folder)
{
    if (! folder.isDirectory() || ! folder.hasWriteAccess())
        return false;

    // Anything short of all four rights fails before any file is made.
    if (getAccessRights (folder) != (exists | read | write | list))
        return false;

    // A random suffix keeps the probe names from clashing with existing entries or with another
    // probe running at the same time.
    auto n = juce::String (juce::Random::getSystemRandom().nextInt (0x7fffffff));
    auto testFile = folder.getChildFile ("fileTest" + n);
    auto testFolder = folder.getChildFile ("folderTest" + n);

    // All four steps run even after a failure, so that nothing is left behind.
    auto wroteFile = testFile.replaceWithText ("test" + n);
    auto deletedFile = testFile.deleteFile();
    auto createdFolder = testFolder.createDirectory().wasOk() && testFolder.isDirectory();
    auto deletedFolder = testFolder.deleteRecursively();

    return wroteFile && deletedFile && createdFolder && deletedFolder;
}

bool AccessRights::isLibraryFolderUsable (const juce::File& folder)
{
    if (! canWriteTo (folder))
        return false;

    for (auto* name : { "NKS", "Presets", "Samples", "Skins" })
    {
        auto subFolder = folder.getChildFile (name);

        if (subFolder.exists())
        {
            if (! canWriteTo (subFolder))
                return false;

            continue;
        }

        // A missing subfolder is made only to test it and is then removed, so the folder is left
        // as found. If the subfolder cannot be made, canWriteTo fails on it.
        subFolder.createDirectory();
        auto usable = canWriteTo (subFolder);
        subFolder.deleteRecursively();

        if (! usable)
            return false;
    }

    return true;
}

bool AccessRights::canWriteToPublicDocuments()
{
    auto folder = Locations::getSharedDocumentsFolder();

    // A missing shared documents folder is created first; if that fails, canWriteTo returns false.
    if (! folder.isDirectory())
        folder.createDirectory();

    return canWriteTo (folder);
}
