#pragma once

#include "products/ProductManager.h"

#include <map>

//==============================================================================
/**
    The first check of a family after start-up or after its folder was set:
    checks the contents of every incomplete product of the family once (a full
    verify, inline, without downloads), then marks the family deep-verified.

    While it runs, its timer sends "firstrun:status:" with the average check
    progress every 250 ms; "firstrun:start" and "firstrun:end" frame the checks
    when there are any. Its end takes back one unit of the manager's pending
    start-up work, and the last unit starts the next round of first runs; a job
    that is deleted without having run (the pools were emptied) gives its unit
    back without starting anything.

    It reads the catalogue on the message thread, between two messages, and
    holds the records it checks.

    Runs on the manager's general pool; the timer fires on the message thread.
*/
class ProductManager::FirstRunJob : public juce::ThreadPoolJob,
                                    private juce::Timer
{
public:
    FirstRunJob (ProductJobHost& managerToUse, const juce::String& familyToCheck);
    ~FirstRunJob() override;

    JobStatus runJob() override;

    /** The family this job checks. */
    const juce::String& getFamily() const noexcept { return family; }

private:
    void timerCallback() override;

    ProductJobHost& manager;
    const juce::String family;
    juce::CriticalSection progressLock;
    std::map<juce::int32, double> progress;
    std::vector<std::shared_ptr<product::Instance>> checking; // guarded by progressLock
    std::atomic<bool> startupWorkEnded { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirstRunJob)
};
