/*
 * Moves and reconciles the user's own files (lists, presets, samples) between folders: legacy and
 * per-account folders are brought into the current user folder, whole user folders are relocated,
 * and catalogue renames are applied below the placeholder roots, with preset keys rewritten in the
 * list files. The helpers in the anonymous namespace do the walking: findFilesBelow and one
 * removeEmptyFolders use juce::File, while moveTree and the ContainedFolder overload work through
 * folders opened without following links. Each public function checks its inputs first and then
 * works file by file, logging or ignoring a single file's failure and going on.
 */
#include "products/UserContent.h"
#include "platform/ContainedFolder.h"
#include "platform/Drives.h"
#include "platform/FileTimes.h"
#include "platform/PartFile.h"
#include "products/ServerPath.h"
#include "services/Logging.h"

namespace
{
/** The user's own files and folders in a family's folder, by name. */
bool isUserFileName (const juce::String& name)
{
    // Matched case-sensitively and only as a whole name, so "Likes.csv" is not a user file.
    static const juce::StringArray names { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv" };
    return names.contains (name);
}

// Names of the user folders that move as a whole; matched exactly, like isUserFileName.
bool isUserFolderName (const juce::String& name)
{
    static const juce::StringArray names { "User presets", "User samples" };
    return names.contains (name);
}

/** Moves a file or folder, replacing the target; copies it when moving fails. */
bool moveReplacing (const juce::File& source, const juce::File& target)
{
    // An existing target is removed first; when that fails, nothing is moved and the source stays
    // untouched.
    if (target.exists() && ! target.deleteRecursively (false))
        return false;

    if (source.moveFileTo (target))
        return true;

    // The source is removed only after a successful copy, so a failed copy leaves the source in
    // place.
    bool copied = source.isDirectory() ? source.copyDirectoryTo (target) : source.copyFileTo (target);
    return copied && source.deleteRecursively (false);
}

/** Deletes ".DS_Store" and "thumbs.db" in a folder and its sub-folders, then every
        sub-folder that is empty afterwards (deepest first), then the folder itself
        when it is empty.
    */
void removeEmptyFolders (const juce::File& folder)
{
    // Links are neither entered nor removed, so nothing outside the folder is touched through
    // them.
    if (! folder.isDirectory() || folder.isSymbolicLink())
        return;

    for (auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        if (child.isDirectory() && ! child.isSymbolicLink())
            removeEmptyFolders (child);
        else if (child.getFileName().equalsIgnoreCase (".DS_Store") || child.getFileName().equalsIgnoreCase ("thumbs.db"))
            child.deleteFile();
    }

    // Children were handled first, so a folder holding only empty folders and ".DS_Store" or
    // "thumbs.db" counts as empty here and goes too.
    if (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        folder.deleteFile();
}

/** The same inside a folder that was reached without following links: nothing
        below it is reached through a link either.
    */
void removeEmptyFolders (const ContainedFolder& parent, const juce::String& name)
{
    // Opened without creating anything; a missing or unreachable child is skipped.
    auto folder = parent.openChild (name, false);

    if (! folder.isValid())
        return;

    for (auto& entry : folder.getEntries())
    {
        if (entry.type == ContainedFolder::EntryType::folder)
            removeEmptyFolders (folder, entry.name);
        else if (entry.name.equalsIgnoreCase (".DS_Store") || entry.name.equalsIgnoreCase ("thumbs.db"))
            folder.removeFile (entry.name);
    }

    // The emptied folder is left to the parent's removeEmptyFolder once its children have been
    // cleared.
    parent.removeEmptyFolder (name);
}

/** Moves every file and link below a folder to the same place below a target folder
        (both inside their roots, reached without following links). A file whose target
        exists is deleted instead. Returns the moved pairs.
    */
void moveTree (const ContainedFolder& source, const juce::File& sourcePath, const juce::File& targetRoot, const juce::File& targetPath, std::vector<std::pair<juce::File, juce::File>>& moved)
{
    // Recurses folder by folder, carrying the literal source and target paths beside the opened
    // source folder so that the recorded pairs name full paths.
    for (auto& entry : source.getEntries())
    {
        auto from = ContentPath::joinLiterally (sourcePath, entry.name);
        auto to = ContentPath::joinLiterally (targetPath, entry.name);

        if (entry.type == ContainedFolder::EntryType::folder)
        {
            moveTree (source.openChild (entry.name, false), from, targetRoot, to, moved);
            continue;
        }

        // Entries of any other type stay where they are.
        if (entry.type != ContainedFolder::EntryType::file && entry.type != ContainedFolder::EntryType::link)
            continue;

        // The clash test opens the target folder without creating it; a name already taken there,
        // of any type, wins, and the source file is removed instead of moved and is not recorded.
        auto existing = ContainedFolder::open (targetRoot, targetPath, false);

        if (existing.isValid() && existing.getType (entry.name) != ContainedFolder::EntryType::none)
        {
            source.removeFile (entry.name);
            continue;
        }

        // Only now, when a move will happen, are missing target folders created.
        auto target = ContainedFolder::open (targetRoot, targetPath, true);

        // Only successful renames are recorded, so the list rewrite in rename sees just files that
        // really moved.
        if (ContainedFolder::rename (source, entry.name, target, entry.name, false))
            moved.emplace_back (from, to);
    }
}

/** Every regular file below a folder, without following links to folders. */
juce::Array<juce::File> findFilesBelow (const juce::File& folder)
{
    juce::Array<juce::File> found;

    if (! folder.isDirectory() || folder.isSymbolicLink())
        return found;

    for (auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        // A link is collected as an entry of its own and never descended into, whatever it points
        // to.
        if (child.isSymbolicLink())
            found.add (child);
        else if (child.isDirectory())
            found.addArray (findFilesBelow (child));
        else
            found.add (child);
    }

    return found;
}

/** The key a preset has in the user's lists: the part of its path after the last
        "/Presets/" up to its ".fxp", followed by a double quote. Empty when there is none.
    */
juce::String presetKey (const juce::String& path)
{
    // For "/Lib/Presets/Bass/Deep.fxp", start is at "/Presets/" (9 characters) and end at ".fxp",
    // giving Bass/Deep followed by a quote; the quote keeps that key from matching inside
    // Bass/Deeper followed by a quote.
    auto start = path.lastIndexOfIgnoreCase ("/Presets/");
    auto end = path.lastIndexOfIgnoreCase (".fxp");

    // Rejects paths without "/Presets/" and those whose last ".fxp" is missing or lies before the
    // name part starts.
    if (start < 0 || end < start + 9)
        return {};

    return path.substring (start + 9, end) + "\"";
}
// Paths starting with '~' are refused even where juce::File counts them as absolute.
bool isUsableFolderPath (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~');
}

/** Copies a file's bytes and modification time through a part file beside the target,
    so that the target is replaced whole or not at all, and never written through a link
    below the root.
*/
bool copyWhole (const juce::File& source, const juce::File& root, const juce::File& target)
{
    // Reads in 64 KiB blocks; a read error or a failed write returns false before commit is
    // reached.
    juce::FileInputStream input (source);

    if (! input.openedOk())
        return false;

    PartFile part (root, target);
    juce::HeapBlock<char> buffer (1 << 16);

    for (;;)
    {
        auto got = input.read (buffer.get(), 1 << 16);

        if (got < 0 || (got > 0 && ! part.write (buffer.get(), (size_t) got)))
            return false;

        if (got == 0)
            break;
    }

    // Any commit result other than failed counts as success; carrying the source's modification
    // time over makes the newer-wins test in mergeAccountFolders see equal times on the next run
    // and skip the file.
    return part.commit (FileTimes::getModificationTime (source)) != PartFile::CommitResult::failed;
}
} // namespace

//==============================================================================
void UserContent::moveLegacyFiles (const juce::File& oldFolder, const juce::String& storedUserFolder)
{
    // Nothing happens without an existing old folder and an absolute stored path.
    if (! oldFolder.isDirectory() || ! isUsableFolderPath (storedUserFolder))
        return;

    juce::File userFolder (storedUserFolder);

    // Runs only when the user folder is new and can be made on a drive that is there, so a second
    // call finds it existing and does nothing.
    if (userFolder.exists() || ! Drives::liesOnExistingDrive (userFolder) || ! userFolder.createDirectory())
        return;

    for (auto& child : oldFolder.findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        auto name = child.getFileName();

        // Only top-level children with the listed names move; everything else stays, and a failed
        // move is not reported.
        if (isUserFileName (name) || isUserFolderName (name))
            moveReplacing (child, ContentPath::joinLiterally (userFolder, name));
    }
}

void UserContent::moveFolder (const juce::File& oldFolder, const juce::File& newFolder)
{
    // A new folder inside the old one is refused, since the files already in it would then be
    // collected as sources too.
    if (! oldFolder.isDirectory() || oldFolder == newFolder || newFolder.isAChildOf (oldFolder))
        return;

    for (auto& source : findFilesBelow (oldFolder))
    {
        auto target = ContentPath::joinLiterally (newFolder, source.getRelativePathFrom (oldFolder));

        // A byte-identical copy at the target makes the source redundant; comparing sizes first
        // avoids reading files that differ in length.
        if (target.existsAsFile() && target.getSize() == source.getSize() && target.hasIdenticalContentTo (source))
        {
            source.deleteFile();
            continue;
        }

        // A different file of the same name keeps its place; the incoming one takes a free sibling
        // name instead.
        if (target.exists())
            target = target.getNonexistentSibling (true);

        target.getParentDirectory().createDirectory();

        // When renaming fails, the file is copied and the source deleted only after a successful
        // copy.
        if (! source.moveFileTo (target) && source.copyFileTo (target))
            source.deleteFile();
    }

    // Only what the move emptied is tidied: the old folder, then its parent when
    // nothing else is left in it.
    removeEmptyFolders (oldFolder);

    auto parent = oldFolder.getParentDirectory();

    // Example: a parent left with only ".DS_Store" has one child, so that file goes, the count
    // drops to zero and the parent is removed below; a parent with other content keeps it. Both
    // spellings of thumbs.db are checked for case-sensitive file systems.
    for (auto name : { ".DS_Store", "thumbs.db", "Thumbs.db" })
        if (parent.getChildFile (name).existsAsFile() && parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1)
            parent.getChildFile (name).deleteFile();

    if (parent.isDirectory() && parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        parent.deleteFile();
}

void UserContent::rename (const juce::String& oldName, const juce::String& newName, const ContentPath::FolderMap& folders, const juce::String& userFolderPath)
{
    // An empty File marks a name that was refused, and then nothing is done.
    auto oldPath = ServerPath::resolve (oldName, folders, "Rename list");
    auto newPath = ServerPath::resolve (newName, folders, "Rename list");

    if (oldPath == juce::File() || newPath == juce::File())
        return;

    std::vector<std::pair<juce::File, juce::File>> moved;

    // Both sides are reached from their tokens' folders without following links.
    auto oldRoot = ServerPath::getRoot (oldName, folders);
    auto newRoot = ServerPath::getRoot (newName, folders);

    // Both paths must lie strictly below their roots, so neither a root itself nor anything
    // outside it is renamed.
    if (! oldPath.isAChildOf (oldRoot) || ! newPath.isAChildOf (newRoot))
        return;

    auto oldParent = ContainedFolder::openParentOf (oldRoot, oldPath, false);
    // The type is read from the parent without following links, so a link at the old path is
    // handled as neither file nor folder and nothing moves.
    auto oldType = oldParent.getType (oldPath.getFileName());

    if (oldName.endsWithChar ('/') || oldName.endsWithChar ('\\'))
    {
        // A folder rename needs an actual folder, and a target equal to or inside the source is
        // refused because the tree would move into itself.
        if (oldType != ContainedFolder::EntryType::folder || newPath == oldPath || newPath.isAChildOf (oldPath)
            || ContainedFolder::isSameOrInside (oldPath, newPath))
            return;

        moveTree (oldParent.openChild (oldPath.getFileName(), false), oldPath, newRoot, newPath, moved);
        // Folders the move emptied are then pruned; folders still holding entries that did not
        // move stay.
        removeEmptyFolders (oldParent, oldPath.getFileName());
    }
    else if (oldType == ContainedFolder::EntryType::file)
    {
        auto newParent = ContainedFolder::openParentOf (newRoot, newPath, false);

        // When the new name is taken, the old file is deleted rather than overwriting it, and with
        // no pair recorded its list keys stay unchanged.
        if (newParent.isValid() && newParent.getType (newPath.getFileName()) != ContainedFolder::EntryType::none)
        {
            oldParent.removeFile (oldPath.getFileName());
        }
        else
        {
            // Reopened with creation, so folders on the new path are made only now that a rename
            // will happen.
            newParent = ContainedFolder::openParentOf (newRoot, newPath, true);

            if (ContainedFolder::rename (oldParent, oldPath.getFileName(), newParent, newPath.getFileName(), false))
                moved.emplace_back (oldPath, newPath);
        }
    }

    // The files were already renamed above; only the list rewrite needs a usable user folder.
    if (! isUsableFolderPath (userFolderPath))
        return;

    juce::File userFolder (userFolderPath);

    for (auto listName : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        auto listFile = userFolder.getChildFile (listName);

        if (! listFile.existsAsFile())
            continue;

        juce::StringArray lines;
        lines.addLines (listFile.loadFileAsString());
        bool changed = false;

        // Example: moving .../Presets/Bass/Deep.fxp to .../Presets/Lead/Deep.fxp replaces every
        // Bass/Deep followed by a quote with Lead/Deep followed by a quote; pairs that are not
        // presets, or whose keys are empty or equal, are skipped.
        for (auto& [source, target] : moved)
        {
            if (! source.hasFileExtension ("fxp"))
                continue;

            auto oldKey = presetKey (source.getFullPathName());
            auto newKey = presetKey (target.getFullPathName());

            if (oldKey.isEmpty() || newKey.isEmpty() || oldKey == newKey)
                continue;

            for (auto& line : lines)
            {
                if (line.contains (oldKey))
                {
                    line = line.replace (oldKey, newKey);
                    changed = true;
                }
            }
        }

        // A list is written back only when a line changed, as plain text without byte-order mark
        // and with "\n" line endings; a failed write is logged and the remaining lists are still
        // processed.
        if (changed && ! listFile.replaceWithText (lines.joinIntoString ("\n"), false, false, "\n"))
            Orvo::log ("Write failed: " + listFile.getFullPathName(), Orvo::logError);
    }
}

void UserContent::moveTarselUserFiles (const juce::File& source, const juce::String& userContentRoot)
{
    // A missing or relative root leaves nowhere to move to.
    if (! isUsableFolderPath (userContentRoot))
        return;

    auto destination = ContentPath::joinLiterally (juce::File (userContentRoot), "tarsel");

    // Nested either way, the files collected below would include files already at, or moving into,
    // the destination.
    if (destination == source || destination.isAChildOf (source) || source.isAChildOf (destination))
        return;

    for (auto& file : findFilesBelow (source))
    {
        // A file qualifies by its own name or by lying directly in a user folder; files in
        // sub-folders of "User presets" have another parent name and are skipped.
        if (! isUserFileName (file.getFileName()) && ! isUserFolderName (file.getParentDirectory().getFileName()))
            continue;

        auto target = ContentPath::joinLiterally (destination, file.getRelativePathFrom (source));
        Orvo::log ("Attempting to move user file: " + file.getFullPathName() + " to " + target.getFullPathName(), Orvo::logInfo);

        auto folder = target.getParentDirectory();

        // A failed folder creation is only logged; the file is still tried.
        if (! folder.createDirectory())
            Orvo::log ("Could not create folder: " + folder.getFullPathName(), Orvo::logError);

        if (target.exists() || target.isSymbolicLink())
        {
            // A folder, or a target whose size is above zero, is never replaced: the source stays
            // and the clash is logged; any other existing entry is deleted and replaced.
            if (target.isDirectory() || target.getSize() > 0)
            {
                Orvo::log ("Destination already exists with size " + juce::String (target.getSize()) + " and date "
                               + target.getLastModificationTime().toString (true, true),
                           Orvo::logError);
                continue;
            }

            Orvo::log ("Destination already exists but is 0 bytes, replacing", Orvo::logInfo);
            target.deleteFile();
        }

        // Renaming is tried first; otherwise the file is copied and deleted, with a log line when
        // either step fails.
        if (file.moveFileTo (target))
            continue;

        if (! (file.copyFileTo (target) && file.deleteFile()))
            Orvo::log ("Could not move file: " + file.getFullPathName() + " to " + target.getFullPathName(), Orvo::logError);
    }
}

void UserContent::mergeAccountFolders (const juce::File& folder)
{
    // The merge folder must be a real folder, not a link.
    if (! folder.isDirectory() || folder.isSymbolicLink())
        return;

    for (auto& account : folder.findChildFiles (juce::File::findDirectories, false))
    {
        // Only direct sub-folders with 32-character names count as account folders; linked ones
        // are skipped.
        if (account.getFileName().length() != 32 || account.isSymbolicLink())
            continue;

        for (auto& source : findFilesBelow (account))
        {
            auto target = ContentPath::joinLiterally (folder, source.getRelativePathFrom (account));
            // Parent folders are created even for files that are skipped below.
            target.getParentDirectory().createDirectory();

            // Links are nobody's copy: neither read through nor written through.
            if (source.isSymbolicLink() || target.isSymbolicLink() || target.isDirectory())
            {
                Orvo::log ("Not merged: " + source.getFullPathName() + " to " + target.getFullPathName(), Orvo::logWarning);
                continue;
            }

            // The newer copy wins; the per-account copy stays where it is.
            if (target.existsAsFile() && FileTimes::getModificationTime (source) <= FileTimes::getModificationTime (target))
            {
                Orvo::log ("No need to copy " + source.getFullPathName() + " to " + target.getFullPathName(), Orvo::logInfo);
                continue;
            }

            // The copy is rooted at the merge folder, so a link on the target path is not written
            // through and the target is replaced whole or not at all.
            if (copyWhole (source, folder, target))
                Orvo::log ("Copy " + source.getFullPathName() + " to " + target.getFullPathName(), Orvo::logInfo);
            else
                Orvo::log ("Copy failed " + source.getFullPathName() + " to " + target.getFullPathName(), Orvo::logError);
        }
    }
}
