#pragma once

#include <juce_core/juce_core.h>

/**
    Folders of our own inside places that other users share (the temporary
    folder), and programs written into them.

    A name that another user could have chosen first is never used: the folder
    is made with a fresh unique name and owner-only access in one step, and a
    file inside it is created new, never opened through an existing name or a
    link.

    Any thread may call these functions.
*/
class PrivateFolder
{
public:
    /** Creates a new folder inside the parent whose name is the prefix followed by
        random characters, open to its owner only. Returns an empty File when it
        could not be made (the parent is missing or not writable).
    */
    static juce::File createUnique (const juce::File& parent, const juce::String& prefix);

    /** Creates a file that must not exist yet, writes the bytes and leaves it
        readable, writable and executable by its owner only. A failed write
        removes what was created. Returns false on any failure.
    */
    static bool writeExecutable (const juce::File& file, const void* data, size_t size);

    /** True when the folder is a real folder (not a link) of this user that nobody
        else may enter.
    */
    static bool isPrivateFolder (const juce::File& folder);

private:
    PrivateFolder() = delete;
};
