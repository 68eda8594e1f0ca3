#pragma once

#include "products/ProductManager.h"

//==============================================================================
/**
    Ends the application after the jobs queued before it: asks for the quit
    (Orvo::QuitRequest) 50 ms after it runs, on the message thread.

    Runs on the manager's general pool, whose single thread runs it only after
    everything queued in front of it has ended.
*/
class ProductManager::QuitJob : public juce::ThreadPoolJob
{
public:
    QuitJob();

    JobStatus runJob() override;

    /** How long after the job runs the quit is requested. */
    static constexpr int quitDelayMilliseconds = 50;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitJob)
};
