#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    A file's modification time in milliseconds since 1970, exact to the
    millisecond, also before 1970. (The framework reads and sets whole seconds
    on this platform.)

    Any thread may call these functions.
*/
class FileTimes
{
public:
    /** The modification time of the file a path names (links followed), or 0 when
        it cannot be read.
    */
    static juce::int64 getModificationTime (const juce::File& file);

    /** Sets the modification time of the file a path names (links followed),
        leaving its access time. False when that failed.
    */
    static bool setModificationTime (const juce::File& file, juce::int64 millisecondsSince1970);

    /** The same for an open file. */
    static bool setModificationTime (int descriptor, juce::int64 millisecondsSince1970);

private:
    FileTimes() = delete;
};
