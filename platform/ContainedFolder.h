#pragma once

#include <juce_core/juce_core.h>

#include <vector>

//==============================================================================
/**
    An open folder below a root folder, reached one name at a time without
    following links.

    Content folders can hold links that another process planted: a folder of a
    product that leads somewhere else. Every write, rename and delete of a job
    goes through an object of this class, so that what it changes lies inside
    the root whatever the names on the way lead to. The root itself is opened
    as it is named (the user chose it, and it may be a link); below it a link
    or anything else that is not a real folder ends the walk.

    An object owns its descriptor. One thread at a time may use an object; any
    thread may call the static functions.
*/
class ContainedFolder
{
public:
    /** What a name inside the folder is, looked at without following links. */
    enum class EntryType
    {
        none,
        file,
        folder,
        link,
        other
    };

    struct Entry
    {
        juce::String name;
        EntryType type = EntryType::none;
    };

    ContainedFolder() = default;
    ContainedFolder (ContainedFolder&&) noexcept;
    ContainedFolder& operator= (ContainedFolder&&) noexcept;
    ~ContainedFolder();

    //==============================================================================
    /** Opens a root folder. Invalid when it is not an existing folder. */
    static ContainedFolder openRoot (const juce::File& root);

    /** Opens the folder at a path that is the root or lies inside it, walking from the
        root without following links; with createFolders, missing folders on the way are
        made (the root too, as it is named). Invalid (with the reason in getError) when the path is outside the root,
        a folder on the way is missing, a link or no folder.
    */
    static ContainedFolder open (const juce::File& root, const juce::File& folder, bool createFolders);

    /** Opens the folder that holds the target, which must lie strictly inside the root
        (the root itself is never a target): see open().
    */
    static ContainedFolder openParentOf (const juce::File& root, const juce::File& target, bool createFolders);

    /** A folder directly inside this one, never through a link. */
    ContainedFolder openChild (const juce::String& name, bool create) const;

    bool isValid() const noexcept { return descriptor >= 0; }

    /** The errno value of the failure that made this object invalid. */
    int getError() const noexcept { return error; }

    /** The path this folder was opened by, for messages. */
    const juce::File& getPath() const noexcept { return path; }

    int getDescriptor() const noexcept { return descriptor; }

    //==============================================================================
    /** What lies at a name directly inside the folder. */
    EntryType getType (const juce::String& name) const;

    /** The names inside the folder with their types ("." and ".." left out). */
    std::vector<Entry> getEntries() const;

    /** Removes a file or a link (never what it points to). True when the name is gone
        afterwards; a folder at the name is not removed and gives false.
    */
    bool removeFile (const juce::String& name) const;

    /** Removes an empty folder directly inside this one (not a link). */
    bool removeEmptyFolder (const juce::String& name) const;

    /** Sets the modification time (milliseconds since 1970) of a file inside the
        folder; a link is not followed.
    */
    bool setModificationTime (const juce::String& name, juce::int64 milliseconds) const;

    /** Moves a name of one folder to a name of another (or the same) folder in one
        step. With replace false, an existing target makes it fail.
    */
    static bool rename (const ContainedFolder& from, const juce::String& fromName, const ContainedFolder& to, const juce::String& toName, bool replace);

    /** Replaces a file inside the folder with the bytes: written under a new name, then
        renamed onto the name. A link at the name is replaced, not followed.
    */
    bool replaceFileWithData (const juce::String& name, const void* data, size_t size) const;

    //==============================================================================
    /** True when the candidate is the folder itself or lies inside it once links on
        both sides are resolved (RealPath), or when either cannot be resolved.
    */
    static bool isSameOrInside (const juce::File& folder, const juce::File& candidate);

    /** True when both paths name one file (same device and inode; links followed). */
    static bool isSameFile (const juce::File& first, const juce::File& second);

    /** True when an errno value means that the disk or the user's quota is full. */
    static bool isDiskFullError (int errorNumber) noexcept;

private:
    ContainedFolder (int descriptorToUse, const juce::File& pathUsed);

    int descriptor = -1;
    int error = 0;
    juce::File path;

    JUCE_DECLARE_NON_COPYABLE (ContainedFolder)
};
