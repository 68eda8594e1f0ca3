#include "products/jobs/QuitJob.h"
#include "services/QuitRequest.h"

ProductManager::QuitJob::QuitJob()
    : juce::ThreadPoolJob ("QuitJob")
{
}

juce::ThreadPoolJob::JobStatus ProductManager::QuitJob::runJob()
{
    // Timers belong to the message thread, so the delayed call is set up there.
    juce::MessageManager::callAsync ([]
                                     { juce::Timer::callAfterDelay (quitDelayMilliseconds, []
                                                                    { Orvo::QuitRequest::request(); }); });
    return jobHasFinished;
}
