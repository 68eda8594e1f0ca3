#pragma once

#include "platform/ContainedFolder.h"

#include <juce_core/juce_core.h>

//==============================================================================
/**
    A file being received beside its target in the same folder, under a name
    of its own: "." + the target's name + "." + 16 random hex digits +
    ".pelio-part" (or, when that would be too long for the file system, a hash
    of the target's name in place of the name). Only commit() lets the bytes
    take the target's place, by rename, so nothing half-written ever carries
    the target's name.

    The target lies inside a root folder (a content folder); the folders in
    between are walked and made without following links (ContainedFolder), so
    a planted link never leads the bytes elsewhere. The part file is always
    created new, and it holds an exclusive advisory lock (flock) for as long
    as it is in use: another process, or another object of this one, tells a
    part file in use from one left by a killed run by trying that lock
    (removeUnused). A part file that was neither committed nor discarded is
    removed when the object goes.

    Writes are buffered; memory use is bounded by the buffer, not the file.

    One thread at a time may use an object. Any thread may call the static
    functions.
*/
class PartFile
{
public:
    /** Nothing is created before the first write (or commit). The target must lie
        strictly inside the root.
    */
    PartFile (const juce::File& root, const juce::File& target);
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

    /** The part file's path; empty before it was created. */
    juce::File getPartFile() const;

    /** The errno value of the first failure (0 when nothing failed). */
    int getError() const noexcept { return error; }

    //==============================================================================
    /** True when a file name has the form of a part file. */
    static bool isPartFileName (const juce::String& fileName);

    /** True when a part file name belongs to a target of the given name. */
    static bool isPartFileOf (const juce::String& partFileName, const juce::String& targetName);

    /** Removes the part files of the named targets in a folder that nobody holds
        (left by a run that was killed). Part files in use stay. Returns the names of
        the targets whose unused part files could not be removed; the names of the
        part files that went are added to removed when it is given.
    */
    static juce::StringArray removeUnused (const ContainedFolder& folder, const juce::StringArray& targetNames, juce::StringArray* removed = nullptr);

    static constexpr const char* suffix = ".pelio-part";

private:
    bool open();
    bool flush();
    void close();
    void fail (int errorNumber);

    const juce::File root, target;
    std::unique_ptr<ContainedFolder> folder;
    juce::String partName;
    int descriptor = -1;
    int error = 0;
    bool failed = false;
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartFile)
};
