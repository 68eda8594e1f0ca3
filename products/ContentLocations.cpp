/*
 * Tracks where each product family's content lives. Each family's settings file holds its library
 * and user folders, while the application settings supply the shared VST2 folder and the user
 * content root. Each call opens the family settings file afresh rather than caching it, so values
 * written elsewhere are seen. The flagship family's library folder is mirrored into the registry
 * value legacyContentPath, and prepareFamily copies it back when the family file has none. When
 * the user root or the VST2 folder changes, existing content or plugins are moved before the new
 * paths are recorded.
 */
#include "products/ContentLocations.h"
#include "platform/AccessRights.h"
#include "platform/ContainedFolder.h"
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "products/ContentPath.h"
#include "products/LibraryFolderRules.h"
#include "products/SettingsKeys.h"
#include "products/UserContent.h"
#include "products/jobs/PluginFacts.h"
#include "services/ElevatedOperationSet.h"
#include "services/JsonFile.h"
#include "services/Logging.h"

// The library candidates query defaults to Drives::getLibraryCandidates and can be replaced
// through setLibraryCandidatesQuery.
ContentLocations::ContentLocations (Orvo::JsonFile& applicationSettings)
    : vst2Folder (applicationSettings.get (SettingsKeys::vst2Path, SettingsKeys::getDefaultVst2Folder())),
      userContentRoot (applicationSettings.get (SettingsKeys::userPath, SettingsKeys::getDefaultUserContentRoot())),
      libraryCandidatesQuery ([]
                              { return Drives::getLibraryCandidates(); })
{
}

//==============================================================================
juce::String ContentLocations::readLibraryFolder (const juce::String& family) const
{
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
    auto stored = familySettings.get (SettingsKeys::libraryFolder, juce::String());

    // Other programs write this file too: a folder the user could not pick is never used.
    // One that cannot be written just now stays: the write that fails tells the user.
    if (stored.isNotEmpty())
    {
        auto reason = LibraryFolderRules::whyRefused (stored, false);

        if (reason.isNotEmpty())
        {
            Orvo::log ("Library folder of " + family + " refused: \"" + stored + "\". " + reason, Orvo::logError);
            return {};
        }
    }

    return stored;
}

juce::String ContentLocations::readUserFolder (const juce::String& family) const
{
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
    return familySettings.get (SettingsKeys::userFolder, juce::String());
}

// The inner block closes the settings file before the registry write.
void ContentLocations::storeLibraryFolder (const juce::String& family, const juce::String& folder)
{
    {
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
        familySettings.set (SettingsKeys::libraryFolder, folder);
        familySettings.save();
    }

    // The mirror lets prepareFamily restore the flagship family's folder when its settings file
    // lacks one.
    if (family == SettingsKeys::flagshipFamily)
        Registry::setValue (SettingsKeys::legacyContentPath, folder);
}

bool ContentLocations::prepareFamily (const juce::String& family)
{
    // Folder names use the lowercased family name. An unsafe name refuses the family before any
    // folder is made.
    auto lower = family.toLowerCase();

    if (! ContentPath::isSafeSegment (lower))
    {
        Orvo::log ("Family: refused the name \"" + family + "\" for its folders", Orvo::logError);
        return false;
    }

    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));

    if (userContentRoot.isNotEmpty())
    {
        auto userFolder = ContentPath::joinLiterally (juce::File (userContentRoot), lower);

        // Written only when it differs, so a start with unchanged settings does not rewrite the
        // file.
        if (familySettings.get (SettingsKeys::userFolder, juce::String()) != userFolder.getFullPathName())
        {
            userFolder.createDirectory();
            familySettings.set (SettingsKeys::userFolder, userFolder.getFullPathName());
            familySettings.save();
        }
    }

    auto library = familySettings.get (SettingsKeys::libraryFolder, juce::String());

    // The registry value only fills an empty setting of the flagship family. It is stored as
    // found, and readLibraryFolder judges it whenever it is read.
    if (library.isEmpty() && family == SettingsKeys::flagshipFamily)
    {
        auto legacy = Registry::getValue (SettingsKeys::legacyContentPath);

        if (legacy.isNotEmpty())
        {
            familySettings.set (SettingsKeys::libraryFolder, legacy);
            familySettings.save();
        }
    }

    return true;
}

juce::String ContentLocations::defaultLibraryFolder (const juce::String& family, bool preferSibling, const juce::StringArray& families) const
{
    // For example, the family "Tarsel" gives "Tarsel library". The same name is used beside a
    // sibling and on a volume.
    auto folderName = family + " library";

    if (! ContentPath::isSafeSegment (folderName))
        return {};

    // Uses the first other family whose stored folder is an existing absolute directory not
    // starting with '~', and places the new folder beside it. A sibling at "/data/Quenmark
    // library" gives "/data/Tarsel library".
    if (preferSibling)
    {
        for (auto& other : families)
        {
            if (other == family)
                continue;

            auto stored = readLibraryFolder (other);

            if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && ! stored.startsWithChar ('~')
                && juce::File (stored).isDirectory())
                return ContentPath::joinLiterally (juce::File (stored).getParentDirectory(), folderName).getFullPathName();
        }
    }

    // The largest fixed volume that this user can write to; a volume with more space
    // that would refuse the first download is passed over.
    for (auto& volume : libraryCandidatesQuery())
    {
        auto folder = ContentPath::joinLiterally (ContentPath::joinLiterally (juce::File (volume.root), "Orvo"), folderName);
        // The folder may not exist yet, so write access is checked on its nearest existing
        // ancestor; juce::File() means none was found.
        auto existing = Drives::getNearestExistingFolder (folder);

        if (existing != juce::File() && AccessRights::canWriteTo (existing))
            return folder.getFullPathName();
    }

    // Empty when no sibling qualifies and no candidate volume is writable.
    return {};
}

void ContentLocations::setLibraryCandidatesQuery (std::function<juce::Array<Drives::Volume>()> query)
{
    libraryCandidatesQuery = std::move (query);
}

// An empty path is never usable; AccessRights decides the rest.
bool ContentLocations::isLibraryFolderUsable (const juce::String& folder)
{
    return folder.isNotEmpty() && AccessRights::isLibraryFolderUsable (juce::File (folder));
}

bool ContentLocations::isMoveIntoItself (const juce::String& family, const juce::File& destination) const
{
    auto current = readLibraryFolder (family);

    // Compared by real paths: a destination reached through a link can be the source
    // folder itself, or lie inside it.
    return current.isNotEmpty() && juce::File::isAbsolutePath (current)
           && (destination == juce::File (current) || destination.isAChildOf (juce::File (current))
               || ContainedFolder::isSameOrInside (juce::File (current), destination));
}

void ContentLocations::moveLegacyUserFiles() const
{
    // Both families' files are moved from a folder named by the lowercased key under the shared
    // documents folder into that family's user folder.
    for (auto key : { "TARSEL", "QUENMARK" })
        UserContent::moveLegacyFiles (Locations::getSharedDocumentsFolder().getChildFile (juce::String (key).toLowerCase()), readUserFolder (key));
}

//==============================================================================
void ContentLocations::setUserContentRoot (const juce::String& root, bool moveContent, const juce::StringArray& families)
{
    Orvo::log ("User folder: " + root, Orvo::logInfo);
    // Recorded even when the root is unusable. Moves and settings updates happen only for an
    // absolute root not starting with '~'.
    userContentRoot = root;

    if (root.isEmpty() || ! juce::File::isAbsolutePath (root) || root.startsWithChar ('~'))
        return;

    for (auto& family : families)
    {
        auto lower = family.toLowerCase();

        if (! ContentPath::isSafeSegment (lower))
            continue;

        auto oldPath = readUserFolder (family);
        auto newFolder = ContentPath::joinLiterally (juce::File (root), lower);

        // A family already pointing at its new folder is left alone.
        if (oldPath == newFolder.getFullPathName())
            continue;

        // Old content is moved only when asked and when the old path is absolute. Either way, the
        // new folder is created and recorded.
        if (moveContent && oldPath.isNotEmpty() && juce::File::isAbsolutePath (oldPath) && ! oldPath.startsWithChar ('~'))
            UserContent::moveFolder (juce::File (oldPath), newFolder);

        newFolder.createDirectory();

        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
        familySettings.set (SettingsKeys::userFolder, newFolder.getFullPathName());
        familySettings.save();
    }
}

void ContentLocations::setVst2Folder (const juce::String& folder, bool movePlugins, const juce::StringArray& families)
{
    // Nothing is moved when no previous folder was set.
    if (movePlugins && vst2Folder.isNotEmpty())
    {
        Orvo::ElevatedOperationSet operations;

        for (auto& family : families)
        {
            auto name = getVst2PluginName (family);

            if (! ContentPath::isSafeSegment (name))
                continue;

            auto oldFile = ContentPath::joinLiterally (juce::File (vst2Folder), name);
            auto newFile = ContentPath::joinLiterally (juce::File (folder), name);

            // A move is requested only when the plugin exists and the destination does not, so a
            // plugin already at the destination is never overwritten.
            if (oldFile.exists() && ! newFile.exists())
                operations.requestMove (oldFile, newFile);
        }

        if (! operations.isEmpty())
        {
            Orvo::log ("Requesting admin access to move vst2 plugin", Orvo::logWarning);
            // All requested moves are collected into one set and executed together.
            operations.execute (true);
        }
    }

    // Recorded whether or not any move was requested or succeeded.
    vst2Folder = folder;
    Orvo::log ("VST2 path: " + folder, Orvo::logInfo);
}

juce::String ContentLocations::getVst2PluginName (const juce::String& family)
{
    auto binaryName = product::PluginLocations::getBinaryName (family);
    // An empty binary name gives an empty plugin name.
    return binaryName.isEmpty() ? juce::String() : binaryName + ".dll";
}

//==============================================================================
bool ContentLocations::isDeepVerified (const juce::String& family) const
{
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));

    // The settings file is asked first; the in-memory set covers runs where saving failed.
    if (familySettings.get (SettingsKeys::deepVerified, false))
        return true;

    // A settings file that cannot be written must not make the first run repeat.
    const juce::ScopedLock sl (deepVerifiedLock);
    // The lock guards only the set, which setDeepVerified also changes.
    return deepVerifiedFamilies.count (family) > 0;
}

void ContentLocations::setDeepVerified (const juce::String& family)
{
    {
        const juce::ScopedLock sl (deepVerifiedLock);
        // The set is updated before saving, so a failed save still counts for the rest of this
        // run.
        deepVerifiedFamilies.insert (family);
    }

    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
    familySettings.set (SettingsKeys::deepVerified, true);

    if (! familySettings.save())
        Orvo::log ("Failed to save: " + familySettings.getFile().getFullPathName(), Orvo::logError);
}
