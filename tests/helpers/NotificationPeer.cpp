/*  Another process on the notifications channel, for the tests.

      pelio_test_notification_peer listen NAME OUTFILE
          appends "woke" to OUTFILE on every callback for NAME
      pelio_test_notification_peer answer FAMILY OUTFILE
          answers the family's plug-in check as a loaded plug-in would, and
          appends "asked" to OUTFILE each time

    Either way it appends "ready" once it listens, and ends when NAME + ".quit"
    (or FAMILY + ".quit") is posted.
*/
#include "products/jobs/PluginRunningCheck.h"
#include "services/GlobalNotifications.h"
#include "services/Logging.h"

namespace
{
    void append (const juce::File& file, const juce::String& line)
    {
        juce::FileOutputStream stream (file);

        if (stream.openedOk())
        {
            stream.writeText (line + "\n", false, false, nullptr);
            stream.flush();
        }
    }

    int run (const juce::String& mode, const juce::String& name, const juce::File& output)
    {
        Orvo::GlobalNotifications channel;

        if (mode == "listen")
            channel.addListener (name, [output] { append (output, "woke"); });
        else if (mode == "answer")
            channel.addListener (product::PluginRunningCheck::getAskName (name), [&channel, output]
            {
                channel.post (product::PluginRunningCheck::getAnswerName());
                append (output, "asked");
            });
        else
            return 2;

        channel.addListener (name + ".quit", [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        append (output, "ready");

        juce::MessageManager::getInstance()->runDispatchLoop();
        return 0;
    }
}

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;

    juce::MessageManager::getInstance();
    auto result = run (argv[1], juce::String::fromUTF8 (argv[2]), juce::File (juce::String::fromUTF8 (argv[3])));

    Orvo::Logging::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return result;
}
