#pragma once

#include "products/ContentPath.h"

//==============================================================================
/**
    The user's own files beside the content (presets, samples, lists of likes,
    history and bookmarks): moved when the user folders move, kept in step when
    the catalogue renames content, and brought over from where older versions of
    the plug-ins kept them. Nothing here replaces a file that has content with
    one that has less, and nothing is reached through a link that the move did
    not make.

    The product manager decides when (versions, settings flags) and passes the
    folders; these functions do the file work.

    Threads: the message thread (the manager's folder operations and the
    catalogue's post-load steps), one operation at a time.
*/
class UserContent
{
public:
    /** Moves the user files and folders of a family's old shared folder into the user
        folder that the family's settings name, when that folder does not exist yet
        and would lie on a drive that is there.
    */
    static void moveLegacyFiles (const juce::File& oldFolder, const juce::String& storedUserFolder);

    /** Moves everything below a user folder to a new one: identical files are not kept
        twice, a file of another content beside its namesake gets a new name. The old
        folder, and its parent when nothing else is left in it, go afterwards.
    */
    static void moveFolder (const juce::File& oldFolder, const juce::File& newFolder);

    /** Renames content as the catalogue's "rename-list" asks (both names are server
        names with a token, resolved against the folders; a name ending in a separator
        names a folder), and rewrites the keys of moved presets in "likes.csv",
        "history.csv" and "bookmarks.csv" of the user folder.
    */
    static void rename (const juce::String& oldName, const juce::String& newName, const ContentPath::FolderMap& folders, const juce::String& userFolder);

    /** Moves the Tarsel user files of the shared folder into the family's folder below
        the user content root, never replacing a file that has content.
    */
    static void moveTarselUserFiles (const juce::File& sharedFolder, const juce::String& userContentRoot);

    /** Copies the files of the per-account sub-folders (32-character names) of a folder
        into the folder. An existing file is replaced only by a newer copy, whole;
        links are left alone, and the per-account copies stay.
    */
    static void mergeAccountFolders (const juce::File& folder);

private:
    UserContent() = delete;
};
