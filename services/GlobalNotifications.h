#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace Orvo
{

/**
    Signals without content between this application and the other processes of
    the same user (the plug-ins loaded in hosts). A notification is only a name:
    posting it wakes every process of the user that listens for that name, once.
    Other users' processes can neither hear nor send them, nor hold them up; a
    name that cannot be used is logged as an error.

    A post pulses the name's event for half a second on a thread of its own;
    posts of the same name during that half second are absorbed by the pulse.
    A listener waits on a thread of its own, hands its callback to the message
    thread on each pulse, and then pauses for 1100 ms.

    Any thread may post and add or remove listeners. Callbacks run on the
    message thread; one that was already handed over when its listener was
    removed may still arrive afterwards, so what it touches must stay valid.
*/
class GlobalNotifications
{
public:
    //==============================================================================
    GlobalNotifications();

    /** Stops every listener and waits for running pulses to end. */
    ~GlobalNotifications();

    //==============================================================================
    /** Wakes every process that listens for the name. */
    void post (const juce::String& name);

    /** Calls back on the message thread whenever the name is posted. A listener that
        was registered for the name before is stopped and replaced.
    */
    void addListener (const juce::String& name, std::function<void()> callback);

    /** Stops the listener for the name, if there is one; returns at once. */
    void removeListener (const juce::String& name);

    //==============================================================================
    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlobalNotifications)
};

} // namespace Orvo
