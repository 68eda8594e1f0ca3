#include "platform/Locations.h"
#include "platform/NamedEvent.h"
#include "services/GlobalNotifications.h"
#include "services/Logging.h"
#include "tests/support/NotificationPeer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using Orvo::GlobalNotifications;

namespace
{
    /** A wrong second callback would come after the listener's 1100 ms pause; this
        leaves room for it to show. It bounds nothing.
    */
    void letAWrongWakeShow()
    {
        test::runMessages (1600);
    }

    bool logMentions (const juce::String& text)
    {
        for (auto& entry : Orvo::Logging::getInstance()->getEntries())
            if (entry.message.contains (text))
                return true;

        return false;
    }
}

//==============================================================================
TEST (NamedEvent, ReportsEachPulseAfterOpeningAndCanBeInterrupted)
{
    NamedEvent sender ("com.orvo.test.event");
    sender.pulse();

    NamedEvent listener ("com.orvo.test.event");
    ASSERT_TRUE (sender.isValid() && listener.isValid());
    EXPECT_EQ (listener.getPulseCount(), sender.getPulseCount());

    // The pulse before opening is not reported; an interruption waiting beforehand is.
    listener.interrupt();
    EXPECT_EQ (listener.wait(), NamedEvent::WaitResult::interrupted);

    sender.pulse();
    sender.pulse();
    EXPECT_EQ (listener.wait(), NamedEvent::WaitResult::pulsed) << "pulses not yet reported come as one";

    std::thread later ([&sender] { juce::Thread::sleep (50); sender.pulse(); });
    EXPECT_EQ (listener.wait(), NamedEvent::WaitResult::pulsed);
    later.join();

    std::thread stopper ([&listener] { juce::Thread::sleep (50); listener.interrupt(); });
    EXPECT_EQ (listener.wait(), NamedEvent::WaitResult::interrupted);
    stopper.join();
}

TEST (NamedEvent, NamesCannotReachOutsideTheEventsFolder)
{
    auto folder = Locations::getNamedEventsFolder();

    for (auto* name : { "../escape", "/tmp/absolute", "..", ".", "a/b", "with space" })
    {
        NamedEvent event (name);
        EXPECT_TRUE (event.isValid()) << name;
        event.pulse();
    }

    EXPECT_FALSE (folder.getSiblingFile ("escape").exists());
    EXPECT_FALSE (folder.getChildFile ("a").exists());

    for (auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        EXPECT_EQ (file.getParentDirectory(), folder) << file.getFullPathName();

    EXPECT_FALSE (NamedEvent ({}).isValid());
}

//==============================================================================
TEST (GlobalNotifications, OnePostWakesEveryListeningProcessOnce)
{
    const juce::String name ("com.orvo.test.wake_all");
    test::NotificationPeer first (PELIO_TEST_NOTIFICATION_PEER, "listen", name);
    test::NotificationPeer second (PELIO_TEST_NOTIFICATION_PEER, "listen", name);
    ASSERT_TRUE (first.waitUntilReady() && second.waitUntilReady());

    {
        GlobalNotifications channel;
        channel.post (name);
        EXPECT_TRUE (first.waitForCount ("woke", 1));
        EXPECT_TRUE (second.waitForCount ("woke", 1));
    }

    letAWrongWakeShow();
    EXPECT_EQ (first.count ("woke"), 1);
    EXPECT_EQ (second.count ("woke"), 1);
}

TEST (GlobalNotifications, PostsDuringAPulseAreAbsorbedByIt)
{
    const juce::String name ("com.orvo.test.coalesce");
    NamedEvent observer (name);
    auto pulsesBefore = observer.getPulseCount();

    test::NotificationPeer peer (PELIO_TEST_NOTIFICATION_PEER, "listen", name);
    ASSERT_TRUE (peer.waitUntilReady());

    {
        GlobalNotifications channel;
        channel.post (name);
        channel.post (name);
        EXPECT_TRUE (peer.waitForCount ("woke", 1));
        channel.post (name);
    }

    EXPECT_EQ (observer.getPulseCount(), pulsesBefore + 1);
    letAWrongWakeShow();
    EXPECT_EQ (peer.count ("woke"), 1);

    // Once the pulse is over, a post is a new pulse.
    {
        GlobalNotifications channel;
        channel.post (name);
        EXPECT_TRUE (peer.waitForCount ("woke", 2));
    }

    EXPECT_EQ (observer.getPulseCount(), pulsesBefore + 2);
}

TEST (GlobalNotifications, ListenersCallBackOnTheMessageThreadForTheirNameOnly)
{
    GlobalNotifications listening;
    int calls = 0, otherCalls = 0;
    bool onMessageThread = true;

    listening.addListener ("com.orvo.test.mine", [&]
    {
        ++calls;
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    });
    listening.addListener ("com.orvo.test.other", [&] { ++otherCalls; });

    GlobalNotifications posting;
    std::thread poster ([&posting] { posting.post ("com.orvo.test.mine"); });
    poster.join();

    EXPECT_TRUE (test::runMessagesUntil ([&] { return calls == 1; }));
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (otherCalls, 0);

    listening.removeListener ("com.orvo.test.mine");
}

TEST (GlobalNotifications, ReplacingAListenerStopsTheOldOne)
{
    const juce::String name ("com.orvo.test.replace");
    GlobalNotifications listening;
    int oldCalls = 0, newCalls = 0;

    listening.addListener (name, [&] { ++oldCalls; });

    {
        GlobalNotifications posting;
        posting.post (name);
        EXPECT_TRUE (test::runMessagesUntil ([&] { return oldCalls == 1; }));
    }

    listening.addListener (name, [&] { ++newCalls; });

    {
        GlobalNotifications posting;
        posting.post (name);
        EXPECT_TRUE (test::runMessagesUntil ([&] { return newCalls == 1; }));
    }

    letAWrongWakeShow();
    EXPECT_EQ (oldCalls, 1);
    EXPECT_EQ (newCalls, 1);
}

TEST (GlobalNotifications, StoppingAListenerWhileItWaitsOrPausesEndsItsThreadAtOnce)
{
    const juce::String name ("com.orvo.test.stop");
    Orvo::Logging::getInstance();  // so that the framework's own report of a killed thread is caught too
    GlobalNotifications listening;
    int calls = 0;

    auto callBackOnce = [&]
    {
        GlobalNotifications posting;
        posting.post (name);
        return test::runMessagesUntil ([&] { return calls == 1; });
    };

    // Stopped while waiting for the next pulse, once its pause is over.
    listening.addListener (name, [&] { ++calls; });
    ASSERT_TRUE (callBackOnce());
    letAWrongWakeShow();
    listening.removeListener (name);

    // Stopped during its pause after a callback.
    calls = 0;
    listening.addListener (name, [&] { ++calls; });
    ASSERT_TRUE (callBackOnce());
    listening.removeListener (name);
    listening.removeListener (name);

    // A stop that has to wait for its limit ends by killing the thread, which is logged.
    EXPECT_FALSE (logMentions ("did not stop"));
    EXPECT_FALSE (logMentions ("killing thread"));

    {
        GlobalNotifications posting;
        posting.post (name);
    }

    letAWrongWakeShow();
    EXPECT_EQ (calls, 1) << "a removed listener calls back no more";
}
