/*
 * Tests NamedEvent, a per-user event kept as a file in the events folder, and GlobalNotifications,
 * which posts and listens for named notifications across processes on top of it. Peer processes
 * listen and count their wakes, while NamedEvent objects in this process read pulse counts
 * directly. Several cases build the events folder or event file by hand, with a wrong owner, mode,
 * link or held lock. They check that opening is refused, that the refusal is logged, and that
 * nothing changes elsewhere. Cases that create a second user need root and stop at their first
 * assertion without it.
 */
#include "platform/Locations.h"
#include "platform/NamedEvent.h"
#include "services/GlobalNotifications.h"
#include "services/Logging.h"
#include "tests/support/NotificationPeer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedUser.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using Orvo::GlobalNotifications;

namespace
{
    /** A wrong second callback would come after the listener's 1100 ms pause; this
        leaves room for it to show. It bounds nothing.
    */
    void letAWrongWakeShow()
    {
        // Runs the message loop for 1600 ms, 500 ms past the listener's 1100 ms pause, so a late
        // callback is delivered before the counts are read.
        test::runMessages (1600);
    }

    bool logMentions (const juce::String& text, int fromEntry = 0)
    {
        // Copies the log entries once; fromEntry lets a caller skip entries logged before some
        // point, such as the start of one case, and a match may sit anywhere in a message.
        auto entries = Orvo::Logging::getInstance()->getEntries();

        for (int i = fromEntry; i < entries.size(); ++i)
            if (entries.getReference (i).message.contains (text))
                return true;

        return false;
    }

    struct stat lstatOf (const juce::File& path)
    {
        // Zeroed and the lstat result ignored, so for a missing path st_mode stays 0 and S_ISDIR
        // or S_ISREG checks fail instead of reading stale bytes; lstat reports a link itself, not
        // its target.
        struct stat info {};
        info.st_mode = 0;
        lstat (path.getFullPathName().toRawUTF8(), &info);
        return info;
    }

    /** Removes whatever stands where the events folder goes, a link without following it. */
    void removeEventsFolder()
    {
        auto folder = Locations::getNamedEventsFolder();

        // unlink removes a link or a file itself, so a link's target is left untouched; only a
        // real folder goes through deleteRecursively.
        if (folder.isSymbolicLink() || folder.existsAsFile())
            unlink (folder.getFullPathName().toRawUTF8());
        else
            folder.deleteRecursively();
    }

    /** The event file of a name, as NamedEvent names it (plain names stay as they are). */
    juce::File eventFile (const juce::String& plainName)
    {
        return Locations::getNamedEventsFolder().getChildFile (plainName);
    }

    /** Holds a lock on a file, as another process of the user might, for the life of the object. */
    struct LockHolder
    {
        // Opening read-only is enough for flock; LOCK_NB makes a lock held elsewhere fail at once,
        // leaving locked false instead of blocking.
        explicit LockHolder (const juce::File& file)
            : descriptor (open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC))
        {
            locked = descriptor >= 0 && flock (descriptor, LOCK_EX | LOCK_NB) == 0;
        }

        ~LockHolder()
        {
            // Closing releases the flock; a failed open left -1, which is not closed.
            if (descriptor >= 0)
                close (descriptor);
        }

        // Negative when the file could not be opened.
        int descriptor;
        bool locked = false;
    };
}

//==============================================================================
TEST (NamedEvent, ReportsEachPulseAfterOpeningAndCanBeInterrupted)
{
    // This pulse comes before the listener opens and must not be reported to it.
    NamedEvent sender ("com.orvo.test.event");
    sender.pulse();

    NamedEvent listener ("com.orvo.test.event");
    ASSERT_TRUE (sender.isValid() && listener.isValid());
    // The listener starts at the sender's current count, so the earlier pulse is already accounted
    // for.
    EXPECT_EQ (listener.getPulseCount(), sender.getPulseCount());

    // The pulse before opening is not reported; an interruption waiting beforehand is.
    listener.interrupt();
    EXPECT_EQ (listener.wait(), NamedEvent::WaitResult::interrupted);

    sender.pulse();
    sender.pulse();
    EXPECT_EQ (listener.wait(), NamedEvent::WaitResult::pulsed) << "pulses not yet reported come as one";

    // The pulse comes 50 ms into the wait, so wait has to block until it arrives.
    std::thread later ([&sender] { juce::Thread::sleep (50); sender.pulse(); });
    EXPECT_EQ (listener.wait(), NamedEvent::WaitResult::pulsed);
    later.join();

    // An interruption from another thread ends a wait that is already in progress.
    std::thread stopper ([&listener] { juce::Thread::sleep (50); listener.interrupt(); });
    EXPECT_EQ (listener.wait(), NamedEvent::WaitResult::interrupted);
    stopper.join();
}

TEST (NamedEvent, NamesCannotReachOutsideTheEventsFolder)
{
    auto folder = Locations::getNamedEventsFolder();

    // Names with separators, dot entries, absolute paths and spaces all open; the checks below
    // show their files stay directly inside the folder.
    for (auto* name : { "../escape", "/tmp/absolute", "..", ".", "a/b", "with space" })
    {
        NamedEvent event (name);
        EXPECT_TRUE (event.isValid()) << name;
        event.pulse();
    }

    // Taken as a path, ../escape would land beside the folder.
    EXPECT_FALSE (folder.getSiblingFile ("escape").exists());
    // Taken as a path, a/b would create a subfolder a.
    EXPECT_FALSE (folder.getChildFile ("a").exists());

    // Searched recursively, so any nested entry would have a parent other than the folder.
    for (auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        EXPECT_EQ (file.getParentDirectory(), folder) << file.getFullPathName();

    EXPECT_FALSE (NamedEvent ({}).isValid());
}

//==============================================================================
TEST (GlobalNotifications, OnePostWakesEveryListeningProcessOnce)
{
    const juce::String name ("com.orvo.test.wake_all");
    // Each peer listens for the name in its own process and is counted by the keyword it reports.
    test::NotificationPeer first (PELIO_TEST_NOTIFICATION_PEER, "listen", name);
    test::NotificationPeer second (PELIO_TEST_NOTIFICATION_PEER, "listen", name);
    ASSERT_TRUE (first.waitUntilReady() && second.waitUntilReady());

    {
        // Scoped so the posting channel is gone before the wait for a second wake.
        GlobalNotifications channel;
        channel.post (name);
        EXPECT_TRUE (first.waitForCount ("woke", 1));
        EXPECT_TRUE (second.waitForCount ("woke", 1));
    }

    letAWrongWakeShow();
    // One post gave each of the two processes exactly one wake.
    EXPECT_EQ (first.count ("woke"), 1);
    EXPECT_EQ (second.count ("woke"), 1);
}

TEST (GlobalNotifications, PostsDuringAPulseAreAbsorbedByIt)
{
    const juce::String name ("com.orvo.test.coalesce");
    // Reads the pulse count of the same event without listening for it.
    NamedEvent observer (name);
    auto pulsesBefore = observer.getPulseCount();

    test::NotificationPeer peer (PELIO_TEST_NOTIFICATION_PEER, "listen", name);
    ASSERT_TRUE (peer.waitUntilReady());

    {
        GlobalNotifications channel;
        // Two posts back to back, then a third after the peer has woken; all fall within the one
        // pulse.
        channel.post (name);
        channel.post (name);
        EXPECT_TRUE (peer.waitForCount ("woke", 1));
        channel.post (name);
    }

    // Three posts counted as a single pulse.
    EXPECT_EQ (observer.getPulseCount(), pulsesBefore + 1);
    letAWrongWakeShow();
    EXPECT_EQ (peer.count ("woke"), 1);

    // Once the pulse is over, a post is a new pulse.
    {
        GlobalNotifications channel;
        channel.post (name);
        // The count reaching 2 shows the later post woke the peer again.
        EXPECT_TRUE (peer.waitForCount ("woke", 2));
    }

    EXPECT_EQ (observer.getPulseCount(), pulsesBefore + 2);
}

TEST (GlobalNotifications, ListenersCallBackOnTheMessageThreadForTheirNameOnly)
{
    // Callbacks are delivered through the message loop, so the test runs messages until they
    // arrive.
    GlobalNotifications listening;
    int calls = 0, otherCalls = 0;
    bool onMessageThread = true;

    listening.addListener ("com.orvo.test.mine", [&]
    {
        ++calls;
        // Stays true only if every call ran on the message thread.
        onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    });
    // A listener on another name must never fire for this post.
    listening.addListener ("com.orvo.test.other", [&] { ++otherCalls; });

    GlobalNotifications posting;
    // Posting from a plain thread shows that the callback moves to the message thread instead of
    // running on the poster's.
    std::thread poster ([&posting] { posting.post ("com.orvo.test.mine"); });
    poster.join();

    EXPECT_TRUE (test::runMessagesUntil ([&] { return calls == 1; }));
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (otherCalls, 0);

    // listening is destroyed after calls and onMessageThread, which the callback captures by
    // reference, so its listener is removed first.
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

    // Adding under the same name replaces the old callback instead of adding a second one.
    listening.addListener (name, [&] { ++newCalls; });

    {
        GlobalNotifications posting;
        posting.post (name);
        EXPECT_TRUE (test::runMessagesUntil ([&] { return newCalls == 1; }));
    }

    letAWrongWakeShow();
    // After the wake window the old callback still has only its one call.
    EXPECT_EQ (oldCalls, 1);
    EXPECT_EQ (newCalls, 1);
}

TEST (GlobalNotifications, StoppingAListenerWhileItWaitsOrPausesEndsItsThreadAtOnce)
{
    const juce::String name ("com.orvo.test.stop");
    Orvo::Logging::getInstance();  // so that the framework's own report of a killed thread is caught too
    GlobalNotifications listening;
    int calls = 0;

    // Posts once from a fresh channel and runs messages until the callback fires; returns whether
    // it did.
    auto callBackOnce = [&]
    {
        GlobalNotifications posting;
        posting.post (name);
        return test::runMessagesUntil ([&] { return calls == 1; });
    };

    // Stopped while waiting for the next pulse, once its pause is over.
    listening.addListener (name, [&] { ++calls; });
    ASSERT_TRUE (callBackOnce());
    // Waiting past the pause puts the listener back in its wait for the next pulse before it is
    // removed.
    letAWrongWakeShow();
    listening.removeListener (name);

    // Stopped during its pause after a callback.
    calls = 0;
    listening.addListener (name, [&] { ++calls; });
    ASSERT_TRUE (callBackOnce());
    // Removed straight after the callback, while the listener is still in its pause.
    listening.removeListener (name);
    listening.removeListener (name);

    // A stop that has to wait for its limit ends by killing the thread, which is logged.
    EXPECT_FALSE (logMentions ("did not stop"));
    EXPECT_FALSE (logMentions ("killing thread"));

    {
        // A post after both removals must reach no callback.
        GlobalNotifications posting;
        posting.post (name);
    }

    letAWrongWakeShow();
    EXPECT_EQ (calls, 1) << "a removed listener calls back no more";
}

//==============================================================================
TEST (NamedEvent, EventsLiveInAFolderThatOnlyTheUserReaches)
{
    {
        // Where the folder goes outside a sandbox.
        test::ScopedEnvironment noSandbox ("PELIO_ROOT", nullptr);
        // With PELIO_ROOT unset and an absolute XDG_RUNTIME_DIR, the folder is orvo-events inside
        // the runtime folder.
        test::ScopedEnvironment runtime ("XDG_RUNTIME_DIR", "/run/user/4321");
        EXPECT_EQ (Locations::getNamedEventsFolder(), juce::File ("/run/user/4321/orvo-events"));

        // Without a runtime folder TMPDIR is used, and the effective user id goes into the name,
        // e.g. orvo-events-1000 for uid 1000.
        test::ScopedEnvironment noRuntime ("XDG_RUNTIME_DIR", nullptr);
        test::ScopedEnvironment temporary ("TMPDIR", "/var/tmp/x");
        EXPECT_EQ (Locations::getNamedEventsFolder(), juce::File ("/var/tmp/x/orvo-events-" + juce::String ((int) geteuid())));

        // A relative XDG_RUNTIME_DIR is ignored, which gives the same TMPDIR folder.
        test::ScopedEnvironment relativeRuntime ("XDG_RUNTIME_DIR", "relative");
        EXPECT_EQ (Locations::getNamedEventsFolder(), juce::File ("/var/tmp/x/orvo-events-" + juce::String ((int) geteuid())));
    }

    // Removed so that opening the event has to create the folder.
    removeEventsFolder();
    NamedEvent event ("com.orvo.test.private");
    ASSERT_TRUE (event.isValid()) << event.getOpenResult().getErrorMessage();

    auto folder = lstatOf (Locations::getNamedEventsFolder());
    EXPECT_TRUE (S_ISDIR (folder.st_mode));
    EXPECT_EQ (folder.st_uid, geteuid());
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so the folder must
    // be exactly 0700.
    EXPECT_EQ (folder.st_mode & 07777, 0700u);

    auto file = lstatOf (eventFile ("com.orvo.test.private"));
    EXPECT_TRUE (S_ISREG (file.st_mode));
    EXPECT_EQ (file.st_uid, geteuid());
    // The event file is a regular file of the user's own, readable and writable by the user alone.
    EXPECT_EQ (file.st_mode & 07777, 0600u);
}

TEST (NamedEvent, AFolderOrFileThatIsNotTheUsersOwnIsRefusedAndLogged)
{
    test::ScopedUser stranger;
    // Without root no user is created and the test stops here.
    ASSERT_TRUE (stranger.isValid()) << "these cases create a user and need root";

    const juce::String name ("com.orvo.test.refused");
    // Target for the links below; after each case it is checked for anything created through a
    // link.
    auto elsewhere = test::makeFolder ("somewhere else");

    auto makeFolder = [] (int mode)
    {
        auto folder = Locations::getNamedEventsFolder();
        folder.getParentDirectory().createDirectory();
        // mkdir's mode is reduced by the umask, so chmod then sets the exact mode; the parent is
        // created first so that mkdir can succeed.
        mkdir (folder.getFullPathName().toRawUTF8(), (mode_t) mode);
        chmod (folder.getFullPathName().toRawUTF8(), (mode_t) mode);
        return folder;
    };

    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        bool valid;
    };

    // Every case but the last must be refused; the last, the user's own folder open to others, is
    // accepted.
    const Case cases[] = {
        { "another user's folder (0755)", [&] { stranger.giveOwnership (makeFolder (0755)); }, false },
        { "another user's folder (0777)", [&] { stranger.giveOwnership (makeFolder (0777)); }, false },
        { "a link in place of the folder", [&]
          {
              Locations::getNamedEventsFolder().getParentDirectory().createDirectory();
              elsewhere.createSymbolicLink (Locations::getNamedEventsFolder(), true);
          }, false },
        { "a file in place of the folder", [&] { test::writeFile (Locations::getNamedEventsFolder(), "x"); }, false },
        { "another user's event file", [&]
          {
              makeFolder (0700);
              // An event file with content, writable by all, then handed to the other user.
              test::writeFile (eventFile (name), "00000000000000000007\n");
              chmod (eventFile (name).getFullPathName().toRawUTF8(), 0666);
              stranger.giveOwnership (eventFile (name));
          }, false },
        { "a link in place of the event file", [&]
          {
              makeFolder (0700);
              test::writeFile (elsewhere.getChildFile ("target"), "target");
              elsewhere.getChildFile ("target").createSymbolicLink (eventFile (name), true);
          }, false },
        { "a FIFO in place of the event file", [&]
          {
              makeFolder (0700);
              mkfifo (eventFile (name).getFullPathName().toRawUTF8(), 0600);
          }, false },
        { "the user's own folder, open to others", [&] { makeFolder (0755); }, true },
    };

    for (auto& c : cases)
    {
        // Each case starts with no events folder, so one case cannot carry into the next.
        removeEventsFolder();
        c.prepare();
        // The log checks below skip entries from before this case.
        auto logStart = Orvo::Logging::getInstance()->getEntries().size();

        {
            NamedEvent event (name);
            EXPECT_EQ (event.isValid(), c.valid) << c.what;
            EXPECT_EQ (event.pulse().wasOk(), c.valid) << c.what;
            // A refused open keeps an error message and an accepted one has none.
            EXPECT_EQ (event.getOpenResult().getErrorMessage().isEmpty(), c.valid) << c.what;
        }

        {
            GlobalNotifications channel;
            channel.post (name);
            // Posting and adding a listener each log a message of their own when the event cannot
            // be opened.
            channel.addListener (name, [] {});
        }

        EXPECT_EQ (logMentions ("Cannot post the notification " + name, logStart), ! c.valid) << c.what;
        EXPECT_EQ (logMentions ("Cannot listen for the notification " + name, logStart), ! c.valid) << c.what;

        if (c.valid)
        {
            // The accepted 0755 folder is tightened to 0700.
            EXPECT_EQ (lstatOf (Locations::getNamedEventsFolder()).st_mode & 07777, 0700u) << c.what;
        }

        // Nothing was made or changed behind a link.
        auto names = test::getChildNames (elsewhere);

        // Only the link target may be there, with its content intact; it is deleted so the next
        // case starts from an empty folder.
        if (names.contains ("target"))
        {
            EXPECT_EQ (elsewhere.getChildFile ("target").loadFileAsString(), "target") << c.what;
            names.removeString ("target");
            elsewhere.getChildFile ("target").deleteFile();
        }

        // Any other entry would have been created through a link.
        EXPECT_TRUE (names.isEmpty()) << c.what << ": " << names.joinIntoString (", ");
    }

    // Leaves no hand-made events folder for the tests that follow.
    removeEventsFolder();
}

TEST (NamedEvent, AnEventFileTheUserCannotWriteIsAFailure)
{
    test::ScopedUser user;
    ASSERT_TRUE (user.isValid()) << "these cases create a user and need root";

    // The user's own sandbox, with the event file already there and read-only.
    auto root = test::makeFolder ("user sandbox");
    // The sandbox's events folder, 0700, holding an existing event file its owner may only read.
    auto folder = root.getChildFile ("run/orvo-events");
    folder.createDirectory();
    chmod (folder.getFullPathName().toRawUTF8(), 0700);
    test::writeFile (folder.getChildFile ("com.orvo.test.readonly"), "00000000000000000003\n");
    chmod (folder.getChildFile ("com.orvo.test.readonly").getFullPathName().toRawUTF8(), 0400);
    // The whole sandbox, file included, then belongs to the created user, who runs the probe.
    ASSERT_TRUE (user.giveOwnership (root));

    juce::String output;
    // PELIO_ROOT points the probe at the sandbox, and the probe must exit with 0.
    EXPECT_EQ (user.run ({ PELIO_TEST_PROBE, "event", "com.orvo.test.readonly" }, { "PELIO_ROOT=" + root.getFullPathName() }, &output), 0);

    auto lines = juce::StringArray::fromLines (output.trim());
    ASSERT_GE (lines.size(), 2) << output;
    // The read-only file gives 0 0 on the first line and an error about writing on the second.
    EXPECT_EQ (lines[0], "0 0") << output;
    EXPECT_TRUE (lines[1].contains ("for writing")) << output;
    // The refused file keeps its earlier content.
    EXPECT_EQ (folder.getChildFile ("com.orvo.test.readonly").loadFileAsString(), "00000000000000000003\n");

    // A name of its own works for the same user.
    output.clear();
    EXPECT_EQ (user.run ({ PELIO_TEST_PROBE, "event", "com.orvo.test.writable" }, { "PELIO_ROOT=" + root.getFullPathName() }, &output), 0);
    // A new name in the same sandbox succeeds for the same user, and its output starts with 1 1.
    EXPECT_TRUE (output.startsWith ("1 1")) << output;
}

//==============================================================================
TEST (GlobalNotifications, AnotherUserCanNeitherTakeTheLockNorHoldUpAPost)
{
    test::ScopedUser stranger;
    ASSERT_TRUE (stranger.isValid()) << "these cases create a user and need root";

    const juce::String name ("com.orvo.test.stranger");
    removeEventsFolder();
    NamedEvent event (name);
    ASSERT_TRUE (event.isValid()) << event.getOpenResult().getErrorMessage();
    auto before = event.getPulseCount();

    // The stranger tries to hold the event's lock for a while.
    juce::ChildProcess holder;
    // runuser runs flock as the other user, which holds an exclusive lock on the event file for
    // five seconds if it can open it.
    ASSERT_TRUE (holder.start (juce::StringArray { "runuser", "-u", stranger.getName(), "--",
                                                   "flock", "-x", eventFile (name).getFullPathName(), "sleep", "5" }));

    bool lockTaken = false;
    // Polls with a non-blocking probe: a probe that opens the file but cannot lock it means the
    // stranger holds the lock, and polling also ends when the holder process exits.
    test::runMessagesUntil ([&]
    {
        LockHolder probe (eventFile (name));
        lockTaken = probe.descriptor >= 0 && ! probe.locked;
        return lockTaken || ! holder.isRunning();
    });

    EXPECT_FALSE (lockTaken) << "another user took the event's lock";
    // The pulse goes through while the stranger's process may still be running.
    EXPECT_TRUE (event.pulse().wasOk());
    EXPECT_EQ (event.getPulseCount(), before + 1);

    // Waits up to 20 s for the holder to end.
    holder.waitForProcessToFinish (20000);
}

TEST (GlobalNotifications, AProcessHoldingTheLockNeitherHangsNorBreaksTheChannel)
{
    const juce::String name ("com.orvo.test.held");
    Orvo::Logging::getInstance();
    removeEventsFolder();

    NamedEvent event (name);
    ASSERT_TRUE (event.isValid()) << event.getOpenResult().getErrorMessage();
    auto before = event.getPulseCount();

    // flock locks belong to the open file description, so this second descriptor blocks the
    // event's own lock even inside one process.
    auto holder = std::make_unique<LockHolder> (eventFile (name));
    ASSERT_TRUE (holder->locked);

    // A pulse gives up and says so, instead of waiting for the holder; listening, posting
    // and going away all end while the lock is still held. The threads end on their own
    // and are never killed. (Run on a thread of its own, so that a hang fails the test
    // rather than stopping it.)
    juce::Result pulseResult { juce::Result::ok() };
    // Written by the worker thread and read on the message loop, hence atomic.
    std::atomic<bool> finished { false };

    std::thread user ([&]
    {
        pulseResult = event.pulse();

        {
            GlobalNotifications channel;
            channel.addListener (name, [] {});
            channel.post (name);
        }

        finished = true;
    });

    // Runs messages while the worker goes through the pulse, listening, posting and teardown.
    EXPECT_TRUE (test::runMessagesUntil ([&] { return finished.load(); })) << "waiting for the lock's holder";
    // The lock was held the whole time, so none of those steps ended by getting it.
    EXPECT_TRUE (holder->locked);
    // Released before join, so join does not wait on the held lock.
    holder.reset();
    user.join();

    EXPECT_TRUE (pulseResult.failed());
    EXPECT_TRUE (pulseResult.getErrorMessage().contains ("locked")) << pulseResult.getErrorMessage();
    EXPECT_FALSE (logMentions ("killing thread"));
    // The failed post is logged instead of waited out.
    EXPECT_TRUE (logMentions ("Failed to post the notification " + name));
    EXPECT_EQ (event.getPulseCount(), before);

    // Once the lock is free, posts go through again.
    EXPECT_TRUE (event.pulse().wasOk());
    // The count rises by one only once the lock is free.
    EXPECT_EQ (event.getPulseCount(), before + 1);
}
