/*
 * Hands runAutoUpdates to the message thread and finishes at once, so the general pool's thread
 * never runs the updates itself.
 */
#include "products/jobs/TriggerAutoUpdatesJob.h"

ProductManager::TriggerAutoUpdatesJob::TriggerAutoUpdatesJob (ProductJobHost& managerToUse)
    : juce::ThreadPoolJob ("TriggerAutoUpdatesJob"), manager (managerToUse)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::TriggerAutoUpdatesJob::runJob()
{
    manager.callOnMessageThread ([] (ProductJobHost& owner)
                                 { owner.runAutoUpdates(); });
    return jobHasFinished;
}
