#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    A file being received beside its target in the same folder, under a name
    of its own: "." + the target's name + ".pelio-part" (or, when that would be
    too long for the file system, "." + a hash of the target's name +
    ".pelio-part"). Only commit() lets the bytes take the target's place, by
    rename, so nothing half-written ever carries the target's name.

    The part file is always created new, never through a link: whatever lies
    at its name is removed first. A part file that was neither committed nor
    discarded is removed when the object goes.

    Writes are buffered; memory use is bounded by the buffer, not the file.

    One thread at a time may use an object. Any thread may call the static
    functions.
*/
class PartFile
{
public:
    /** Nothing is created before the first write (or commit). */
    explicit PartFile (const juce::File& target);
    ~PartFile();

    /** Appends bytes, creating the part file on first use. False once anything failed. */
    bool write (const void* data, size_t size);

    /** Empties the part file for a new attempt. False when that failed. */
    bool restart();

    /** What commit() did. */
    enum class CommitResult
    {
        done, // the target now holds the bytes, with the modification time
        doneWithoutDate, // the target holds the bytes, but the time could not be set
        failed // nothing changed at the target; the part file is gone
    };

    /** Writes what is buffered, sets the modification time (milliseconds since 1970;
        0 leaves it), and moves the part file onto the target.
    */
    CommitResult commit (juce::int64 modificationTime);

    /** Removes the part file. */
    void discard();

    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getPartFile() const noexcept { return part; }

    //==============================================================================
    /** The part file that belongs to a target. */
    static juce::File getPartFileFor (const juce::File& target);

    /** True when a file name has the form of a part file. */
    static bool isPartFileName (const juce::String& fileName);

    static constexpr const char* suffix = ".pelio-part";

private:
    bool open();
    bool flush();
    void close();

    const juce::File target, part;
    int descriptor = -1;
    bool failed = false;
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartFile)
};
