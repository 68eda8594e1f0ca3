#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

namespace Orvo
{

/**
    The shell script that an elevated step runs: deletions, folder creations,
    copies and moves, in the order they were added.

    Every path is written as one single-quoted word and follows "--", so no
    file name (quotes, blanks, "$", backticks, line breaks, leading dashes,
    wildcards) can change what the script does. The script runs every command
    even after a failure and exits with 1 when any failed, 0 otherwise.

    A plain value object; use each from one thread at a time.
*/
class ElevatedScript
{
public:
    //==============================================================================
    /** Deletes a file or a folder with everything in it. */
    void addDeletion (const juce::File& path);

    /** Creates a folder and any missing parent folders. */
    void addFolderCreation (const juce::File& folder);

    /** Copies a file, or a folder into (and merged with) the destination folder,
        after creating the destination's parent folder. A symbolic link at the
        destination is replaced by the copy, not followed.
    */
    void addCopy (const juce::File& source, const juce::File& destination);

    /** Moves a file or folder, replacing a destination file, after creating the
        destination's parent folder.
    */
    void addMove (const juce::File& source, const juce::File& destination);

    bool isEmpty() const noexcept                { return commands.isEmpty(); }
    int getNumCommands() const noexcept          { return commands.size(); }

    /** The whole script. */
    juce::String getText() const;

    //==============================================================================
    /** The SHA-256 digest of a script's bytes as 64 lowercase hexadecimal digits, which
        the elevated side checks before it runs what it read.
    */
    static juce::String getDigest (const std::string& bytes);

    /** A text as one single-quoted shell word that means exactly that text. */
    static juce::String quote (const juce::String& text);

private:
    juce::StringArray commands;
};

} // namespace Orvo
