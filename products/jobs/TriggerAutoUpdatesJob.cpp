#include "products/jobs/TriggerAutoUpdatesJob.h"

ProductManager::TriggerAutoUpdatesJob::TriggerAutoUpdatesJob (ProductManager& managerToUse)
    : juce::ThreadPoolJob ("TriggerAutoUpdatesJob"), manager (&managerToUse)
{
}

juce::ThreadPoolJob::JobStatus ProductManager::TriggerAutoUpdatesJob::runJob()
{
    juce::MessageManager::callAsync ([target = manager]
                                     {
                                         if (auto* owner = target.get())
                                             owner->runAutoUpdates(); });
    return jobHasFinished;
}
