/*
 * Runs the peer helper with a mode, a name and the path of a file in which the helper writes one
 * line per event. count() rereads that file each time, and waitForCount() keeps running the
 * message loop until the count is high enough. The destructor posts name + ".quit" on the
 * notifications channel and kills the helper if it has not finished within 10 seconds.
 */
#include "tests/support/NotificationPeer.h"
#include "tests/support/TestSupport.h"
#include "services/GlobalNotifications.h"

namespace test
{

NotificationPeer::NotificationPeer (const juce::String& helperPath, const juce::String& mode, const juce::String& name)
    : output (makeFolder ("peer").getChildFile ("seen.txt")),
      quitName (name + ".quit")
{
    // No output streams are captured, and a failed start is not reported; the destructor then
    // finds no running process.
    process.start (juce::StringArray { helperPath, mode, name, output.getFullPathName() }, 0);
}

NotificationPeer::~NotificationPeer()
{
    if (! process.isRunning())
        return;

    {
        // The block destroys the channel right after posting, before the wait.
        Orvo::GlobalNotifications channel;
        channel.post (quitName);
    }

    if (! process.waitForProcessToFinish (10000))
        process.kill();
}

bool NotificationPeer::waitUntilReady()
{
    return waitForCount ("ready", 1);
}

int NotificationPeer::count (const juce::String& word) const
{
    juce::StringArray lines;
    // A missing or empty file counts as zero lines.
    lines.addLines (output.loadFileAsString());

    int found = 0;

    for (auto& line : lines)
        if (line == word)
            ++found;

    return found;
}

bool NotificationPeer::waitForCount (const juce::String& word, int minimum)
{
    return runMessagesUntil ([this, word, minimum] { return count (word) >= minimum; });
}

} // namespace test
