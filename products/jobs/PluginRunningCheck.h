#pragma once

#include "services/GlobalNotifications.h"

#include <condition_variable>
#include <mutex>

namespace product
{

/**
    Asks whether a plug-in of a family is loaded in a host right now.

    The check listens for the answer "com.orvo.pelio.is_running_yes", posts the
    family's "ask_is_running" notification, and looks for the answer at most
    three more times, 50 ms apart. A loaded plug-in answers through the
    notifications channel, whose callbacks run on the message thread; the flag
    they set is shared with every posted callback, so a late answer finds it
    valid. Checks in this process run one at a time, since they share the
    channel's single listener for the answer.

    The synchronous form blocks for at most about 150 ms and must not run on the
    message thread (the answer could never arrive). The callback forms run the
    check on a thread of their own and call back on the message thread; call
    them, and delete the object, on the message thread. The destructor waits for
    the checks that are still running.
*/
class PluginRunningCheck
{
public:
    //==============================================================================
    /** Uses the channel, which must outlive this object. */
    explicit PluginRunningCheck (Orvo::GlobalNotifications& channelToUse);
    ~PluginRunningCheck();

    //==============================================================================
    /** True when a loaded plug-in of the family answered. Never call it on the message thread. */
    bool isPluginRunning (const juce::String& family);

    /** Checks on a new thread and calls back on the message thread with the result. */
    void isPluginRunning (const juce::String& family, std::function<void (bool)> callback);

    /** Checks the families in order on a new thread and calls back on the message thread
        with the first that answers and true, or with an empty name and false.
    */
    void isAnyPluginRunning (const juce::StringArray& families, std::function<void (const juce::String&, bool)> callback);

    //==============================================================================
    /** "com.orvo." + the family in lower case + ".ask_is_running". */
    static juce::String getAskName (const juce::String& family);

    /** "com.orvo." + the family in lower case + ".new_content": tells loaded plug-ins that new content is on disk. */
    static juce::String getNewContentName (const juce::String& family);

    /** "com.orvo.pelio.is_running_yes": the answer of a loaded plug-in of any family. */
    static juce::String getAnswerName();

private:
    //==============================================================================
    /** Runs work on a new thread that the destructor waits for; false when none could start. */
    bool launch (std::function<void()> work);

    Orvo::GlobalNotifications& channel;
    juce::CriticalSection checkLock;

    std::mutex threadsMutex;
    std::condition_variable threadsEnded;
    int runningThreads = 0;
    std::atomic<bool> closing { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginRunningCheck)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginRunningCheck)
};

} // namespace product
