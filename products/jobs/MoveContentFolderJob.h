#pragma once

#include "products/ProductManager.h"

//==============================================================================
/**
    Moves a family's content folder to another place by copying it: every
    direct child of the current folder is copied to the destination (never
    moved, on the same drive as on another), and only when every child was
    copied is the old folder deleted and the new one stored with
    setLibraryFolder. A failure leaves the old folder whole and the setting
    unchanged, and reports "Failed to move content folder".

    Its constructor stops all other work of the manager (message thread); the
    job runs on the manager's general pool, and its progress thread reports
    the share of files that arrived as task states (task 0).
*/
class ProductManager::MoveContentFolderJob : public juce::ThreadPoolJob
{
public:
    MoveContentFolderJob (ProductJobHost& managerToUse, const juce::String& familyToMove, const juce::String& destinationFolder);
    ~MoveContentFolderJob() override;

    JobStatus runJob() override;

    /** The number of regular files below a folder, links not followed. */
    static juce::int64 countFiles (const juce::File& folder);

    //==============================================================================
    /** Polls the destination every 100 ms and sends the task state when the share
        of copied files rose by more than 0.005; one last poll when it is stopped.
    */
    class ProgressThread : public juce::Thread
    {
    public:
        explicit ProgressThread (MoveContentFolderJob& jobToReportFor);
        ~ProgressThread() override;

        void run() override;

    private:
        void poll();

        MoveContentFolderJob& job;
        double lastReported = 0.0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressThread)
    };

private:
    bool copyChild (const juce::File& source, const juce::File& target);
    bool copyFolder (const juce::File& source, const juce::File& target);
    static bool copyFile (const juce::File& source, const juce::File& target);

    ProductJobHost& manager;
    const juce::String family;
    const juce::String destination;
    std::atomic<juce::int64> totalFiles { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MoveContentFolderJob)
};
