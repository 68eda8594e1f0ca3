#pragma once

#include "products/ContentPath.h"
#include "products/Instance.h"

#include <map>
#include <vector>

//==============================================================================
/**
    "lastKnownState.json" in the application data folder: what the previous run
    knew of each product's state, so that cards show it before the checks of
    this run have ended.

    An array with one object per record: "id", "status", "completion", and,
    when such a file exists on disk, "presetFolder" and "sampleFolder" (the
    folders of the product's first ".fxp" and first ".tsl"). Written with the
    framework's JSON writer, replaced in one step; a missing or unreadable file
    gives no entries.

    Threads: the product manager reads it at construction and writes it at
    destruction, on the message thread; nothing else touches it.
*/
class LastKnownStateFile
{
public:
    /** A product's entry. */
    struct Entry
    {
        juce::int32 state = product::unknown;
        double completion = 0.0;
        juce::String presetFolder, sampleFolder;
    };

    /** The application data folder + "lastKnownState.json". */
    static juce::File getFile();

    /** Reads the file, replacing the entries. */
    void read();

    const std::map<juce::int32, Entry>& getEntries() const noexcept { return entries; }

    /** Gives a new record its saved state and completion; a record whose saved preset
        or sample folder has vanished is not installed. A record without an entry is
        left as it is.
    */
    void restore (product::Instance& record) const;

    /** Writes the records, in their order, resolving their file names with the
        folders. Without records, what the file holds is kept for the next run.
        False when the file could not be written.
    */
    static bool write (const std::vector<const product::Instance*>& records, const ContentPath::FolderMap& folders);

private:
    std::map<juce::int32, Entry> entries;
};
