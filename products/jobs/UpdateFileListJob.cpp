/*
 * Reads a product's cached file list on the general pool and passes its text to the manager,
 * stopping early when the pool asks the job to exit.
 */
#include "products/jobs/UpdateFileListJob.h"
#include "products/jobs/FileList.h"

// weak_from_this().lock() gives null when no shared_ptr owns the record, and runJob then does
// nothing.
ProductManager::UpdateFileListJob::UpdateFileListJob (ProductJobHost& managerToUse, product::Instance& recordToUse, const juce::String& cacheFilePath)
    : juce::ThreadPoolJob ("UpdateFileListJob"), manager (managerToUse), record (recordToUse.weak_from_this().lock()), path (cacheFilePath)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdateFileListJob::runJob()
{
    juce::File file (path);

    // A symbolic link is not followed.
    if (record != nullptr && ! shouldExit() && file.existsAsFile() && ! file.isSymbolicLink())
        manager.updateFileList (*record, product::FileList::readCachedDocument (file), [this]
                                { return shouldExit(); });

    return jobHasFinished;
}
