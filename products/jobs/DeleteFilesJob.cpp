#include "products/jobs/DeleteFilesJob.h"
#include "platform/ContainedFolder.h"

ProductManager::DeleteFilesJob::DeleteFilesJob (ProductJobHost& managerToUse, const juce::StringArray& namesToDelete)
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

        if (file == juce::File())
            continue;

        // Reached from the token's folder without following links; a link is removed
        // itself, and what it points to is left alone.
        auto folder = ContainedFolder::openParentOf (manager.getServerPathRoot (name), file, false);
        auto type = folder.getType (file.getFileName());

        if (type == ContainedFolder::EntryType::file || type == ContainedFolder::EntryType::link)
            folder.removeFile (file.getFileName());
    }

    return jobHasFinished;
}
