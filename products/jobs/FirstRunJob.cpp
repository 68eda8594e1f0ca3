#include "products/jobs/FirstRunJob.h"
#include "products/jobs/FileList.h"
#include "products/jobs/VerifyJob.h"
#include "services/Logging.h"

ProductManager::FirstRunJob::FirstRunJob (ProductManager& managerToUse, const juce::String& familyToCheck)
    : juce::ThreadPoolJob ("FirstRunJob"), manager (managerToUse), family (familyToCheck)
{
}

ProductManager::FirstRunJob::~FirstRunJob()
{
    stopTimer();
}

juce::ThreadPoolJob::JobStatus ProductManager::FirstRunJob::runJob()
{
    startTimer (250);

    std::vector<juce::int32> incomplete;

    {
        const juce::ScopedLock sl (progressLock);

        for (auto& [id, record] : manager.products)
        {
            if (juce::String (record.family) != family || record.state != product::incomplete)
                continue;

            // A product whose file list has not arrived yet is checked from its cached
            // list; without one there is nothing to check it against, and a check
            // would only make it look unavailable.
            if (record.files.empty() && record.totalLength == 0 && ! record.fileListPending)
            {
                auto cached = getFileListCacheFile (id);

                if (! cached.existsAsFile() || cached.isSymbolicLink()
                    || ! manager.updateFileList (record, product::FileList::readCachedDocument (cached), [this]
                                                 { return shouldExit(); }))
                {
                    Orvo::log ("First run: no file list for " + record.displayName, Orvo::logInfo);
                    continue;
                }
            }

            incomplete.push_back (id);
            progress[id] = 0.0;
        }
    }

    if (! incomplete.empty())
    {
        manager.sendActionMessage ("firstrun:start");

        for (auto id : incomplete)
        {
            if (shouldExit())
                break;

            Orvo::log ("First run verify of: " + manager.getProduct (id).displayName, Orvo::logInfo);
            VerifyJob (manager, id, true, false, this).runJob();
        }

        manager.sendActionMessage ("firstrun:end");
    }

    // The family list, the settings file and the start-up count are the message thread's.
    const juce::MessageManagerLock lock (this);

    // Stopped under the lock, so that no timer callback runs while the job goes away.
    stopTimer();

    if (! lock.lockWasGained())
    {
        --manager.pendingStartupWork;
        return jobHasFinished;
    }

    if (! shouldExit())
        manager.setDeepVerified (family);

    manager.finishStartupWork();
    return jobHasFinished;
}

void ProductManager::FirstRunJob::timerCallback()
{
    const juce::ScopedLock sl (progressLock);
    double sum = 0.0;

    for (auto& [id, value] : progress)
    {
        if (manager.hasProduct (id))
            value = manager.getProduct (id).checkProgress;

        sum += value;
    }

    auto average = progress.empty() ? 0.0 : sum / (double) progress.size();
    manager.sendActionMessage ("firstrun:status:" + juce::String (average));
}
