#pragma once

#include "products/ProductManager.h"

//==============================================================================
/**
    Starts the automatic update of the outdated products once the start-up
    work is done: hands the manager's runAutoUpdates to the message thread,
    where it is dropped when the manager is gone by then.

    Runs on the manager's general pool; constructed on the thread that queues it.
*/
class ProductManager::TriggerAutoUpdatesJob : public juce::ThreadPoolJob
{
public:
    explicit TriggerAutoUpdatesJob (ProductJobHost& managerToUse);

    JobStatus runJob() override;

private:
    ProductJobHost& manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerAutoUpdatesJob)
};
