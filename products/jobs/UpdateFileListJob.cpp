#include "products/jobs/UpdateFileListJob.h"

ProductManager::UpdateFileListJob::UpdateFileListJob (ProductManager& managerToUse, product::Instance& recordToUse, const juce::String& cacheFilePath)
    : juce::ThreadPoolJob ("UpdateFileListJob"), manager (managerToUse), record (recordToUse), path (cacheFilePath)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdateFileListJob::runJob()
{
    juce::File file (path);

    if (! shouldExit() && file.existsAsFile() && ! file.isSymbolicLink())
        manager.updateFileList (record, file.loadFileAsString());

    return jobHasFinished;
}
