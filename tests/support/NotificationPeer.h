#pragma once

#include <juce_events/juce_events.h>

namespace test
{

/**
    A second process on the notifications channel (the helper
    pelio_test_notification_peer), which reports what it saw as lines in a file.
    It shares this process's sandbox, so the two see each other's notifications.
    The peer is asked to quit, and killed if it does not, when the object goes.
*/
class NotificationPeer
{
public:
    /** Starts the helper in a mode ("listen" or "answer") for a name or family. */
    NotificationPeer (const juce::String& helperPath, const juce::String& mode, const juce::String& name);
    ~NotificationPeer();

    /** Waits (running the message loop) until the peer listens. */
    bool waitUntilReady();

    /** How many lines of the file are word. */
    int count (const juce::String& word) const;

    /** Waits (running the message loop) until count (word) reaches at least minimum. */
    bool waitForCount (const juce::String& word, int minimum);

private:
    juce::ChildProcess process;
    juce::File output;
    juce::String quitName;

    JUCE_DECLARE_NON_COPYABLE (NotificationPeer)
};

} // namespace test
