#include "products/jobs/DeleteFilesJob.h"

ProductManager::DeleteFilesJob::DeleteFilesJob (ProductManager& managerToUse, const juce::StringArray& namesToDelete)
    : juce::ThreadPoolJob ("DeleteFilesJob"), manager (managerToUse), names (namesToDelete)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::DeleteFilesJob::runJob()
{
    for (auto& name : names)
    {
        if (shouldExit())
            break;

        auto file = manager.resolveServerPath (name, "Delete list");

        // A link is removed itself; what it points to is left alone.
        if (file != juce::File() && (file.existsAsFile() || file.isSymbolicLink()) && ! file.isDirectory())
            file.deleteFile();
    }

    return jobHasFinished;
}
