/*
 * Asks running plug-ins of a family over the global notification channel whether they are running,
 * and waits briefly for the shared answer notification. The blocking isPluginRunning posts the
 * question and polls for the answer; the two callback forms run it on low-priority threads started
 * by launch and deliver the result on the message thread. launch counts those threads, and the
 * destructor sets closing, then waits until the count is back at 0, so no thread still uses the
 * object once it is gone.
 */
#include "products/jobs/PluginRunningCheck.h"

namespace product
{

PluginRunningCheck::PluginRunningCheck (Orvo::GlobalNotifications& channelToUse)
    : channel (channelToUse)
{
    // Made here, once, so that the checking threads only ever copy the shared reference.
    [[maybe_unused]] juce::WeakReference<PluginRunningCheck> made (this);
}

PluginRunningCheck::~PluginRunningCheck()
{
    closing = true;
    std::unique_lock<std::mutex> lock (threadsMutex);
    threadsEnded.wait (lock, [this] { return runningThreads == 0; });
}

//==============================================================================
juce::String PluginRunningCheck::getAskName (const juce::String& family)         { return "com.orvo." + family.toLowerCase() + ".ask_is_running"; }
juce::String PluginRunningCheck::getNewContentName (const juce::String& family)  { return "com.orvo." + family.toLowerCase() + ".new_content"; }
juce::String PluginRunningCheck::getAnswerName()                                 { return "com.orvo.pelio.is_running_yes"; }

//==============================================================================
bool PluginRunningCheck::isPluginRunning (const juce::String& family)
{
    // The answer is delivered through the message thread, which would be blocked here.
    jassert (! juce::MessageManager::existsAndIsCurrentThread());

    // Serialises the checks, since each one adds and removes the single listener under the answer
    // name.
    const juce::ScopedLock sl (checkLock);

    // Shared with every callback the channel posts, which may run after this returns.
    auto answered = std::make_shared<std::atomic<bool>> (false);
    channel.addListener (getAnswerName(), [answered] { answered->store (true); });
    channel.post (getAskName (family));

    // At most three 50 ms sleeps: an answer arriving later than about 150 ms counts as not
    // running.
    for (int look = 0; look < 3 && ! answered->load(); ++look)
        juce::Thread::sleep (50);

    channel.removeListener (getAnswerName());
    return answered->load();
}

void PluginRunningCheck::isPluginRunning (const juce::String& family, std::function<void (bool)> callback)
{
    juce::WeakReference<PluginRunningCheck> self (this);

    auto report = [self, callback] (bool running)
    {
        juce::MessageManager::callAsync ([self, callback, running]
        {
            // The weak reference drops the result when the check object was destroyed before the
            // message thread ran this.
            if (self != nullptr && callback != nullptr)
                callback (running);
        });
    };

    // When no thread could start, the caller still hears once, with false.
    if (! launch ([this, family, report] { report (isPluginRunning (family)); }))
        report (false);
}

void PluginRunningCheck::isAnyPluginRunning (const juce::StringArray& families, std::function<void (const juce::String&, bool)> callback)
{
    juce::WeakReference<PluginRunningCheck> self (this);

    auto report = [self, callback] (const juce::String& answeringFamily)
    {
        juce::MessageManager::callAsync ([self, callback, answeringFamily]
        {
            if (self != nullptr && callback != nullptr)
                callback (answeringFamily, answeringFamily.isNotEmpty());
        });
    };

    auto checkInOrder = [this, families, report]
    {
        for (auto& family : families)
        {
            // Stops asking once the destructor waits, so it is not held up by the remaining
            // families.
            if (closing)
                break;

            if (isPluginRunning (family))
                return report (family);
        }

        report ({});
    };

    if (! launch (checkInOrder))
        report ({});
}

//==============================================================================
bool PluginRunningCheck::launch (std::function<void()> work)
{
    {
        const std::lock_guard<std::mutex> lock (threadsMutex);
        // Counted before the thread exists, so a destructor running meanwhile waits for it.
        ++runningThreads;
    }

    auto ended = [this]
    {
        const std::lock_guard<std::mutex> lock (threadsMutex);
        --runningThreads;
        threadsEnded.notify_all();
    };

    auto launched = juce::Thread::launch (juce::Thread::Priority::low, [work, ended]
    {
        work();
        ended();
    });

    // A thread that never started undoes its count at once; otherwise the destructor would wait
    // forever.
    if (! launched)
        ended();

    return launched;
}

} // namespace product
