/*
 * Tests PluginRunningCheck, which asks over global notifications whether a plug-in of a family is
 * loaded in some process. The check either blocks its calling thread until an answer comes or it
 * gives up, or it takes a callback that runs later on the message thread. Either way, answers only
 * arrive while the message loop runs. NotificationPeer starts another process that answers for one
 * family and counts how often it was asked.
 */
#include "products/jobs/PluginRunningCheck.h"
#include "tests/support/NotificationPeer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <future>

using product::PluginRunningCheck;

namespace
{
    /** Runs the synchronous check on another thread, as the installer job does, while
        this thread delivers the callbacks through which an answer arrives.
    */
    bool checkFromAnotherThread (PluginRunningCheck& check, const juce::String& family)
    {
        // check is captured by reference, which holds because result.get() below waits before the
        // function returns; family is copied into the lambda.
        auto result = std::async (std::launch::async, [&check, family] { return check.isPluginRunning (family); });
        // Without this loop, the answer's callback could not run on this thread before the check
        // gave up.
        test::runMessagesUntil ([&result] { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; });
        return result.get();
    }
}

TEST (PluginRunningCheck, NotificationNamesFollowTheFamily)
{
    // The family is lower-cased inside the notification names.
    EXPECT_EQ (PluginRunningCheck::getAskName ("Tarsel"), "com.orvo.tarsel.ask_is_running");
    EXPECT_EQ (PluginRunningCheck::getNewContentName ("Tarsel"), "com.orvo.tarsel.new_content");
    EXPECT_EQ (PluginRunningCheck::getAnswerName(), "com.orvo.pelio.is_running_yes");
}

TEST (PluginRunningCheck, NobodyAnsweringMeansNotRunning)
{
    Orvo::GlobalNotifications channel;
    PluginRunningCheck check (channel);

    // With no peer, the blocking check gives up and reports false.
    EXPECT_FALSE (checkFromAnotherThread (check, "Tarsel"));
}

TEST (PluginRunningCheck, ALoadedPluginInAnotherProcessAnswers)
{
    test::NotificationPeer plugin (PELIO_TEST_NOTIFICATION_PEER, "answer", "Tarsel");
    ASSERT_TRUE (plugin.waitUntilReady());

    Orvo::GlobalNotifications channel;
    PluginRunningCheck check (channel);

    EXPECT_TRUE (checkFromAnotherThread (check, "Tarsel"));
    // The count of one shows the ask for Quenmark never reached the Tarsel peer.
    EXPECT_FALSE (checkFromAnotherThread (check, "Quenmark")) << "only the family's plug-ins are asked";
    EXPECT_EQ (plugin.count ("asked"), 1);
}

TEST (PluginRunningCheck, CallbackFormsReportOnTheMessageThread)
{
    test::NotificationPeer plugin (PELIO_TEST_NOTIFICATION_PEER, "answer", "Quenmark");
    ASSERT_TRUE (plugin.waitUntilReady());

    Orvo::GlobalNotifications channel;
    PluginRunningCheck check (channel);

    std::optional<bool> tarselRunning, quenmarkRunning;
    auto onMessageThread = true;

    check.isPluginRunning ("Tarsel", [&] (bool running)
    {
        tarselRunning = running;
        // existsAndIsCurrentThread is false off the message thread, and the && keeps the flag
        // false from then on.
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    });

    // Two checks are pending on the same object at once, and each gets its own answer.
    check.isPluginRunning ("Quenmark", [&] (bool running) { quenmarkRunning = running; });

    EXPECT_TRUE (test::runMessagesUntil ([&] { return tarselRunning.has_value() && quenmarkRunning.has_value(); }));
    EXPECT_EQ (tarselRunning, std::optional<bool> (false));
    EXPECT_EQ (quenmarkRunning, std::optional<bool> (true));
    EXPECT_TRUE (onMessageThread);
}

TEST (PluginRunningCheck, AnyPluginRunningNamesTheFirstFamilyThatAnswers)
{
    test::NotificationPeer plugin (PELIO_TEST_NOTIFICATION_PEER, "answer", "Quenmark");
    ASSERT_TRUE (plugin.waitUntilReady());

    Orvo::GlobalNotifications channel;
    PluginRunningCheck check (channel);

    std::optional<std::pair<juce::String, bool>> found, none;
    // Only the Quenmark peer answers, so found should name Quenmark.
    check.isAnyPluginRunning ({ "Tarsel", "Quenmark", "Velloran" }, [&] (const juce::String& family, bool running) { found = { family, running }; });
    check.isAnyPluginRunning ({ "Tarsel", "Velloran" }, [&] (const juce::String& family, bool running) { none = { family, running }; });

    EXPECT_TRUE (test::runMessagesUntil ([&] { return found.has_value() && none.has_value(); }));
    EXPECT_EQ (found, std::make_optional (std::make_pair (juce::String ("Quenmark"), true)));
    // When no family answers, the callback gets an empty family and false.
    EXPECT_EQ (none, std::make_optional (std::make_pair (juce::String(), false)));
    EXPECT_EQ (plugin.count ("asked"), 1) << "the families after the first that answers are not asked";
}

TEST (PluginRunningCheck, AnAnswerDeliveredAfterTheCheckGaveUpFindsItsFlag)
{
    test::NotificationPeer plugin (PELIO_TEST_NOTIFICATION_PEER, "answer", "Tarsel");
    ASSERT_TRUE (plugin.waitUntilReady());

    Orvo::GlobalNotifications channel;

    {
        PluginRunningCheck check (channel);

        // The message thread is busy here, so the answer's callback can only run afterwards.
        auto result = std::async (std::launch::async, [&check] { return check.isPluginRunning ("Tarsel"); });
        EXPECT_FALSE (result.get());
    }

    // The late callbacks run now and write to the flag they share (checked by the sanitizer build).
    EXPECT_TRUE (plugin.waitForCount ("asked", 1));
    // Running messages now lets the late answer's callback run after the check object is gone.
    test::runMessages (300);
}

TEST (PluginRunningCheck, ResultsForADeletedCheckAreDropped)
{
    Orvo::GlobalNotifications channel;
    auto called = false;

    {
        PluginRunningCheck check (channel);
        check.isPluginRunning ("Tarsel", [&called] (bool) { called = true; });
        check.isAnyPluginRunning ({ "Tarsel" }, [&called] (const juce::String&, bool) { called = true; });
    }

    test::runMessages (300);
    // Deleting the check drops both pending callbacks, so neither sets called even though messages
    // are run.
    EXPECT_FALSE (called);
}
