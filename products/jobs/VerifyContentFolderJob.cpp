/*
 * Runs the elevated folder creations once, then checks every placeholder folder in the manager's
 * map. It reports the first one that is not an absolute, existing, usable directory, or reports
 * "verifycontent:ok".
 */
#include "products/jobs/VerifyContentFolderJob.h"
#include "services/ElevatedOperationSet.h"
#include "services/Logging.h"

ProductManager::VerifyContentFolderJob::VerifyContentFolderJob (ProductJobHost& managerToUse,
                                                                std::unique_ptr<Orvo::ElevatedOperationSet> folderCreations)
    : juce::ThreadPoolJob ("VerifyContentFolderJob"), manager (managerToUse), operations (std::move (folderCreations))
{
}

ProductManager::VerifyContentFolderJob::~VerifyContentFolderJob() = default;

juce::ThreadPoolJob::JobStatus ProductManager::VerifyContentFolderJob::runJob()
{
    Orvo::log ("Requesting admin access to create content folders", Orvo::logWarning);

    // Without a set of creations only the check runs.
    if (operations != nullptr)
        operations->execute (true);

    // The first failing folder ends the job, so at most one fail message is sent. An empty map
    // reports ok.
    for (auto& [token, path] : manager.getPlaceholders())
    {
        if (! juce::File::isAbsolutePath (path) || ! juce::File (path).isDirectory() || ! isLibraryFolderUsable (path))
        {
            manager.sendActionMessage ("verifycontent:fail: " + path);
            return jobHasFinished;
        }
    }

    manager.sendActionMessage ("verifycontent:ok");
    return jobHasFinished;
}
