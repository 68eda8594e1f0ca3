#pragma once

#include <juce_core/juce_core.h>

/**
    Settings and state files that cannot be read are put aside before the
    application reads them, so that it starts with defaults and the damaged
    file stays for a look: "name.json" becomes "name.damaged-TIME.json" beside
    it (the three newest such copies are kept).

    Message thread (start-up).
*/
class DamagedFiles
{
public:
    /** Moves the file aside when it exists and is not a readable JSON document.
        Returns the file it was moved to, or an empty File when nothing was moved.
    */
    static juce::File keepAsideIfDamaged (const juce::File& file);

    /** The copies of a file kept aside so far, oldest first. */
    static juce::Array<juce::File> findKeptCopies (const juce::File& file);

    static constexpr int copiesKept = 3;
    static constexpr juce::int64 largestReadableFile = 256 * 1024 * 1024;

private:
    DamagedFiles() = delete;
};
