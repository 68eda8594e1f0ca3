#include "products/jobs/UpdatePelioJob.h"
#include "services/Logging.h"

ProductManager::UpdatePelioJob::UpdatePelioJob (ProductJobHost& managerToUse)
    : juce::ThreadPoolJob ("UpdatePelioJob"), manager (managerToUse)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::UpdatePelioJob::runJob()
{
    if (! updater.checkForUpdates() || shouldExit())
        return jobHasFinished;

    manager.sendError ("Orvo Pelio is out of date and will now update.");

    for (int waited = 0; waited < noticeMilliseconds && ! shouldExit(); waited += 50)
        juce::Thread::sleep (50);

    if (shouldExit())
        return jobHasFinished;

    if (! updater.updateNow())
        manager.sendError ("Update has failed to download");

    // The queue and the records belong to the message thread: cancel the batch while
    // holding it, unless the pool asks this job to stop first (the manager is going).
    const juce::MessageManagerLock lock (this);

    if (lock.lockWasGained())
        manager.cancelAll (false);

    return jobHasFinished;
}
