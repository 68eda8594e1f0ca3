#pragma once

#include <juce_core/juce_core.h>

/**
    What the current user may do with a path, and whether a folder can really be
    written to.

    The probes never fail loudly: a missing path gives the mask 0, and a write
    test that cannot complete returns false, leaving no test file behind
    wherever deletion works.

    Every function is synchronous and may be called on any thread; nothing is
    shared between calls.
*/
class AccessRights
{
public:
    //==============================================================================
    /** Bits of an access-rights mask. 0 means the path does not exist; 15 is full access. */
    enum Bits : unsigned int
    {
        list   = 1,   // execute rights: for a folder, traversing and listing
        write  = 2,   // write rights, confirmed by a plain write-permission test
        read   = 4,
        exists = 8
    };

    /** The access-rights mask of a path for the process's effective user and groups. */
    static unsigned int getAccessRights (const juce::File& path);

    /** The text of the three low bits of a mask, as written to the log
        ("normal", "list / read (no write access)", ...).
    */
    static juce::String accessRightsText (unsigned int mask);

    //==============================================================================
    /** True when the folder is a folder with full access and a live test succeeds:
        a file "fileTest" + n is written and deleted, and a sub-folder "folderTest" + n
        created and deleted (n random).
    */
    static bool canWriteTo (const juce::File& folder);

    /** canWriteTo for a content folder and its sub-folders "NKS", "Presets", "Samples"
        and "Skins". Sub-folders that do not exist are created for the test and
        deleted again.
    */
    static bool isLibraryFolderUsable (const juce::File& folder);

    /** Creates the maker's folder in the public documents folder when missing and
        returns canWriteTo for it.
    */
    static bool canWriteToPublicDocuments();

private:
    AccessRights() = delete;
};
