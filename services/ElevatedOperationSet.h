#pragma once

#include <juce_core/juce_core.h>

namespace Orvo
{

/**
    A set of file operations (deletions, folder creations, copies, moves) that is
    carried out in one go, asking for administrator rights at most once and only
    for the operations that fail without them.

    execute() first tries every request with the user's own rights, in the order
    deletions, creations, copies, moves. The requests that failed go into one
    script, which an elevated process runs; the caller's thread waits for it
    without a time limit, and the script is deleted afterwards. The elevated
    side runs the script only when it still has the digest it was written with,
    and a step that ends well but leaves a request undone counts as failed.
    Copies replace symbolic links at their destination instead of writing
    through them.

    Callers check the file system again afterwards rather than relying on the
    result code. Use each set from one thread at a time; any thread may execute
    one.
*/
class ElevatedOperationSet
{
public:
    //==============================================================================
    enum Result
    {
        done = 0,                   // everything done (also when nothing needed rights)
        elevatedStepFailed = 1,     // the elevated step reported an error
        declined = 2,               // the user declined to give administrator rights
        couldNotStart = 3           // the elevated step could not be started
    };

    ElevatedOperationSet();
    ~ElevatedOperationSet();

    //==============================================================================
    /** Deletes a file, or a folder with everything in it. */
    void requestDeletion (const juce::File& path);

    /** Creates a folder and any missing parents. */
    void requestFolderCreation (const juce::File& folder);

    /** Copies a file (replacing the destination) or a folder (merged into the destination);
        a symbolic link at the destination is replaced, not followed.
    */
    void requestCopy (const juce::File& source, const juce::File& destination);

    /** Moves a file (replacing the destination) or a folder. */
    void requestMove (const juce::File& source, const juce::File& destination);

    bool isEmpty() const noexcept;

    //==============================================================================
    /** Carries out every request; blocks until done. With relaunchSelf, this executable is
        started elevated as the helper ("--elevatedfilecopy", the quoted script path and
        the script's digest); otherwise the system shell runs the script elevated.
        Returns a Result.
    */
    int execute (bool relaunchSelf);

private:
    //==============================================================================
    juce::Array<juce::File> deletions, creations;
    juce::Array<std::pair<juce::File, juce::File>> copies, moves;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ElevatedOperationSet)
};

} // namespace Orvo
