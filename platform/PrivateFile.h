#pragma once

#include <juce_core/juce_core.h>

/**
    Writes files that only their owner may read: session cookies, account
    details and whatever else the server hands over for the user.

    The content goes into a new file beside the target, created with owner-only
    access from the start, which then replaces the target in one step; a link
    at the target's place is replaced, not followed.

    Any thread may call these functions.
*/
class PrivateFile
{
public:
    /** Replaces the file with the bytes. Returns false when it could not be written. */
    static bool replaceWithData (const juce::File& file, const void* data, size_t size);

    /** Writes every byte to an open descriptor, going on after interruptions and
        short writes. Returns false on the first failed write.
    */
    static bool writeAll (int descriptor, const void* data, size_t size);

    /** Replaces the file with the text as UTF-8 (no byte-order mark). */
    static bool replaceWithText (const juce::File& file, const juce::String& text);

    /** True when nobody but the owner may read or write the file. */
    static bool isPrivate (const juce::File& file);

private:
    PrivateFile() = delete;
};
