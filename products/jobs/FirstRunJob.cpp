#include "products/jobs/FirstRunJob.h"
#include "products/jobs/FileList.h"
#include "products/jobs/FileListCache.h"
#include "products/jobs/VerifyJob.h"
#include "services/Logging.h"

ProductManager::FirstRunJob::FirstRunJob (ProductJobHost& managerToUse, const juce::String& familyToCheck)
    : juce::ThreadPoolJob ("FirstRunJob"), manager (managerToUse), family (familyToCheck)
{
}

ProductManager::FirstRunJob::~FirstRunJob()
{
    stopTimer();

    if (! startupWorkEnded.exchange (true))
        manager.dropStartupWork();
}

juce::ThreadPoolJob::JobStatus ProductManager::FirstRunJob::runJob()
{
    startTimer (250);

    {
        // The catalogue is the message thread's: it is read between two of its messages.
        const juce::MessageManagerLock lock (this);

        if (lock.lockWasGained())
        {
            const juce::ScopedLock sl (progressLock);

            for (auto& held : manager.getProductsOfFamily (family))
            {
                auto& record = *held;
                auto id = record.id;

                if (record.state != product::incomplete)
                    continue;

                // A product whose file list has not arrived yet is checked from its cached
                // list; without one there is nothing to check it against, and a check
                // would only make it look unavailable.
                if (record.fileList.get()->files.empty() && record.totalLength == 0 && ! record.fileListPending)
                {
                    auto cached = product::FileListCache::findReadable (id);

                    if (cached == juce::File()
                        || ! manager.updateFileList (record, product::FileList::readCachedDocument (cached), [this]
                                                     { return shouldExit(); }))
                    {
                        Orvo::log ("First run: no file list for " + record.displayName, Orvo::logInfo);
                        continue;
                    }
                }

                checking.push_back (held);
                progress[id] = 0.0;
            }
        }
    }

    if (! checking.empty())
    {
        manager.sendActionMessage ("firstrun:start");

        for (auto& record : checking)
        {
            if (shouldExit())
                break;

            Orvo::log ("First run verify of: " + record->displayName, Orvo::logInfo);
            VerifyJob (manager, record, true, false, this).runJob();
        }

        manager.sendActionMessage ("firstrun:end");
    }

    // The family list, the settings file and the start-up count are the message thread's.
    const juce::MessageManagerLock lock (this);

    // Stopped under the lock, so that no timer callback runs while the job goes away.
    stopTimer();
    startupWorkEnded = true;

    if (! lock.lockWasGained())
    {
        manager.dropStartupWork();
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

    for (auto& record : checking)
    {
        auto& value = progress[record->id];
        value = record->checkProgress;
        sum += value;
    }

    auto average = progress.empty() ? 0.0 : sum / (double) progress.size();
    manager.sendActionMessage ("firstrun:status:" + juce::String (average));
}
