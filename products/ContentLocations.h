#pragma once

#include "platform/Drives.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <set>

namespace Orvo
{
class JsonFile;
} // namespace Orvo

//==============================================================================
/**
    Where the families' content and the user's files live: the library and user
    folders that the families' settings files store (and the rules a stored
    folder must pass), the folder a new library gets, the rule that keeps a
    content folder from moving into itself, the root of the user folders, the
    VST2 folder and the families that had their first deep check.

    Threads: the folder reads and the deep-check flags may be called from any
    thread (the flags sit under a lock of their own; the settings files are
    read afresh on every call). Everything that changes a folder, and the two
    root folders' getters, belong to the message thread.
*/
class ContentLocations
{
public:
    /** Reads the user-content root and the VST2 folder from the application's settings. */
    explicit ContentLocations (Orvo::JsonFile& applicationSettings);

    //==============================================================================
    /** The family's library folder as stored in its settings file, when it passes
        LibraryFolderRules; empty, with the reason logged, when it does not. Any thread.
    */
    juce::String readLibraryFolder (const juce::String& family) const;

    /** The family's user folder as stored in its settings file. Any thread. */
    juce::String readUserFolder (const juce::String& family) const;

    /** Stores a family's library folder in its settings file (and, for the flagship
        family, where older versions look for it).
    */
    void storeLibraryFolder (const juce::String& family, const juce::String& folder);

    /** Brings a newly listed family's settings up to date: its user folder below the
        user-content root, and for the flagship family a library folder that older
        versions stored. False, with the reason logged, for a family whose name cannot
        be a folder name.
    */
    bool prepareFamily (const juce::String& family);

    /** The folder a family's library gets when the user has chosen none (beside a
        sibling family's library with preferSibling, else on the largest writable
        candidate volume); may be empty.
    */
    juce::String defaultLibraryFolder (const juce::String& family, bool preferSibling, const juce::StringArray& families) const;

    /** The candidate volumes for a default library folder; Drives::getLibraryCandidates
        unless replaced.
    */
    void setLibraryCandidatesQuery (std::function<juce::Array<Drives::Volume>()> query);

    /** The content-folder write test. Any thread. */
    static bool isLibraryFolderUsable (const juce::String& folder);

    /** True when the destination is the family's current library folder or lies inside
        it, compared by real paths too.
    */
    bool isMoveIntoItself (const juce::String& family, const juce::File& destination) const;

    /** Moves the legacy user files of the flagship families into their user folders. */
    void moveLegacyUserFiles() const;

    //==============================================================================
    juce::String getUserContentRoot() const { return userContentRoot; }
    juce::String getVst2Folder() const { return vst2Folder; }

    /** Sets the root of the families' user folders, moving their content when asked. */
    void setUserContentRoot (const juce::String& root, bool moveContent, const juce::StringArray& families);

    /** Sets the VST2 folder, moving the families' plug-ins there (elevated) when asked. */
    void setVst2Folder (const juce::String& folder, bool movePlugins, const juce::StringArray& families);

    /** The family's VST2 plug-in file name: "Tarsel.dll"; empty for a family that is no plain name. */
    static juce::String getVst2PluginName (const juce::String& family);

    //==============================================================================
    /** Any thread. */
    bool isDeepVerified (const juce::String& family) const;
    void setDeepVerified (const juce::String& family);

private:
    juce::String vst2Folder;
    juce::String userContentRoot;
    std::function<juce::Array<Drives::Volume>()> libraryCandidatesQuery;

    mutable juce::CriticalSection deepVerifiedLock;
    std::set<juce::String> deepVerifiedFamilies;

    JUCE_DECLARE_NON_COPYABLE (ContentLocations)
};
