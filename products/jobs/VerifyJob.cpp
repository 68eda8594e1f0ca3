#include "products/jobs/VerifyJob.h"
#include "products/jobs/PluginFacts.h"
#include "services/Logging.h"

ProductManager::VerifyJob::VerifyJob (ProductJobHost& managerToUse, juce::int32 productIdToUse, bool shouldCheckFully, bool shouldDownloadWhenNeeded, juce::ThreadPoolJob* hostJobToUse)
    : ProductJob ("VerifyJob", managerToUse, productIdToUse),
      fullCheck (shouldCheckFully),
      downloadWhenNeeded (shouldDownloadWhenNeeded),
      hostJob (hostJobToUse)
{
    wakeWhenStopped (hostJob);
}

ProductManager::VerifyJob::VerifyJob (ProductJobHost& managerToUse, std::shared_ptr<product::Instance> recordToCheck, bool shouldCheckFully, bool shouldDownloadWhenNeeded, juce::ThreadPoolJob* hostJobToUse)
    : ProductJob ("VerifyJob", managerToUse, recordToCheck != nullptr ? recordToCheck->id : 0, recordToCheck),
      fullCheck (shouldCheckFully),
      downloadWhenNeeded (shouldDownloadWhenNeeded),
      hostJob (hostJobToUse)
{
    wakeWhenStopped (hostJob);
}

bool ProductManager::VerifyJob::shouldStop()
{
    return shouldExit() || isCancelled() || (hostJob != nullptr && hostJob->shouldExit());
}

juce::ThreadPoolJob::JobStatus ProductManager::VerifyJob::runJob()
{
    auto* held = getHeldRecord();

    if (held == nullptr)
        return jobHasFinished;

    auto& record = *held;

    // A new file list is being put in place on the message thread.
    waitForFileList (record, [this]
                     { return shouldStop(); });

    if (! shouldStop())
        check (record);

    {
        const juce::ScopedLock sl (manager.getQueueLock());
        record.queueState = product::none;
        manager.removeFromQueue (record, verifyItem);
    }

    manager.sendStateUpdate (productId);
    return jobHasFinished;
}

void ProductManager::VerifyJob::check (product::Instance& record)
{
    auto minimumSystem = juce::String (record.minimumSystemVersion);

    if (minimumSystem.isNotEmpty()
        && product::PluginFacts::versionNumber (getSystemVersionName()) < product::PluginFacts::versionNumber (minimumSystem))
    {
        Orvo::log (record.displayName + " is incompativle with your OS Version", Orvo::logError);
        record.state = product::incompatible;
        record.completion = 0.0;
        return;
    }

    auto list = record.fileList.get();
    juce::int64 expected = 0;
    auto count = (juce::int32) list->files.size();

    for (auto& file : list->files)
        expected += file.size;

    if (record.totalLength == 0)
    {
        Orvo::log (record.displayName + " is not available", Orvo::logError);
        record.state = product::notAvailable;
        record.completion = 0.0;
        return;
    }

    if (fullCheck)
    {
        {
            const juce::ScopedLock sl (manager.getQueueLock());
            record.queueState = product::verifying;
        }

        manager.sendStateUpdate (productId);
    }

    auto result = manager.verifyProductFiles (record, *list, fullCheck, record.state == product::notInstalled, [this]
                                              { return shouldStop(); });

    {
        const juce::ScopedLock sl (manager.getQueueLock());
        record.queueState = product::none;
    }

    // A check that was stopped saw only part of the files: what it found says
    // nothing about the product, so its state stays as it was.
    if (shouldStop())
        return;

    record.state = product::notInstalled;

    record.completion = expected > 0 ? (double) result.bytesValid / (double) expected : 0.0;

    auto mayDownload = [this]
    { return downloadWhenNeeded && manager.getAutomaticUpdates() && ! shouldStop(); };

    // The catalogue is the message thread's: whether a required product needs a
    // download (not installed or incomplete) is decided there, by download itself.
    if (mayDownload())
        for (auto required : record.requirements)
            manager.downloadLater (required);

    // Only a product with something on disk is installed, and only an installed one
    // can be incomplete: a product with nothing on disk stays not installed.
    if (result.filesValid == 0 && result.filesBroken <= 0)
        return;

    record.state = product::installed;

    if (result.filesValid < count || result.filesBroken != 0 || result.bytesValid != expected)
    {
        if (result.bytesValid != expected)
            Orvo::log (record.displayName + ": Total length incorrect: " + juce::String (result.bytesValid) + " vs "
                           + juce::String (expected),
                       Orvo::logError);

        if (result.filesBroken != 0)
            Orvo::log (record.displayName + ": Files broken: " + juce::String (result.filesBroken), Orvo::logError);

        record.state = product::incomplete;

        if (mayDownload())
            manager.downloadLater (productId);
    }
}
