/*
 * Checks the lock on the application data folder. tryAcquire returns acquired, busy or failed at
 * once. acquire waits for the lock, calls its first function once if it has to wait, and gives up
 * when its second function returns true. Every case locks the same folder, so holders in one
 * process contend with each other.
 */
#include "platform/FolderLock.h"
#include "platform/Locations.h"
#include "tests/support/ScopedUser.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

/*  The advisory lock that keeps a second process out of an application data folder. */

namespace
{
juce::File lockedFolder()
{
    // Every FolderLock in these tests uses this one folder, so they compete for a single lock
    // file.
    return Locations::getApplicationDataFolder();
}

juce::File lockFile()
{
    return lockedFolder().getChildFile (FolderLock::lockFileName);
}
} // namespace

TEST (FolderLock, OneHolderAtATimeAndTheNextOneGetsItOnRelease)
{
    FolderLock first (lockedFolder()), second (lockedFolder());

    ASSERT_EQ (first.tryAcquire(), FolderLock::Result::acquired);
    EXPECT_TRUE (first.isHeld());
    EXPECT_TRUE (lockFile().existsAsFile()) << "made in a folder that did not exist yet";

    struct stat info;
    ASSERT_EQ (::lstat (lockFile().getFullPathName().toRawUTF8(), &info), 0);
    // Only the owner may read or write the lock file.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    EXPECT_EQ (second.tryAcquire(), FolderLock::Result::busy);
    EXPECT_FALSE (second.isHeld());
    // Busy is not an error, so no message is set.
    EXPECT_TRUE (second.getError().isEmpty());

    first.release();
    EXPECT_EQ (second.tryAcquire(), FolderLock::Result::acquired);
    // The released first holder is now kept out by second.
    EXPECT_EQ (first.tryAcquire(), FolderLock::Result::busy);

    {
        FolderLock third (lockedFolder());
        second.release();
        // third gets the lock as soon as second lets go; leaving the block destroys third while it
        // still holds the lock.
        EXPECT_EQ (third.tryAcquire(), FolderLock::Result::acquired);
    }

    EXPECT_EQ (first.tryAcquire(), FolderLock::Result::acquired) << "a destroyed holder lets go";
}

TEST (FolderLock, AWaitingHolderSaysSoOnceAndGetsTheLockWhenItIsReleased)
{
    FolderLock holder (lockedFolder()), waiter (lockedFolder());
    ASSERT_EQ (holder.tryAcquire(), FolderLock::Result::acquired);

    std::atomic<int> waits { 0 };
    std::atomic<bool> acquired { false };

    // Blocks in another thread. The first function counts the waits; with an empty stop function,
    // the wait never gives up.
    std::thread waiting ([&]
                         { acquired = waiter.acquire ([&]
                                                      { ++waits; },
                                                      {}); });

    // Processes messages until the waiter has reported waiting once, so the waiter is known to be
    // blocked before the holder releases.
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return waits.load() > 0; }));
    EXPECT_FALSE (acquired);
    holder.release();
    waiting.join();

    EXPECT_TRUE (acquired);
    EXPECT_EQ (waits, 1);
    EXPECT_TRUE (waiter.isHeld());

    // A wait that is told to stop ends without the lock.
    FolderLock late (lockedFolder());
    int lateWaits = 0;
    // waiter still holds the lock, so late must wait; it reports the wait once, then its stop
    // function returns true, and it ends without the lock.
    EXPECT_FALSE (late.acquire ([&]
                                { ++lateWaits; },
                                []
                                { return true; }));
    EXPECT_EQ (lateWaits, 1);
    EXPECT_FALSE (late.isHeld());
}

TEST (FolderLock, SomethingThatIsNotAPlainFileOfOursAtItsPlaceIsRefused)
{
    auto outside = test::makeFolder ("lock-outside");
    auto victim = outside.getChildFile ("victim.txt");

    struct Case
    {
        const char* name;
        std::function<bool()> plant;
    };

    // Used only by the last case; without root it is invalid, so that case's plant fails.
    test::ScopedUser stranger;

    const Case cases[] = {
        { "a link to a file elsewhere", [&]
          { return victim.replaceWithText ("keep me") && ::symlink (victim.getFullPathName().toRawUTF8(), lockFile().getFullPathName().toRawUTF8()) == 0; } },
        { "a link to nowhere", [&]
          { return ::symlink (outside.getChildFile ("absent").getFullPathName().toRawUTF8(), lockFile().getFullPathName().toRawUTF8()) == 0; } },
        { "a folder", [&]
          { return lockFile().createDirectory().wasOk(); } },
        { "a named pipe", [&]
          { return ::mkfifo (lockFile().getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "a hard link to a file elsewhere", [&]
          { return victim.replaceWithText ("keep me") && ::link (victim.getFullPathName().toRawUTF8(), lockFile().getFullPathName().toRawUTF8()) == 0; } },
        { "another user's file", [&]
          { return stranger.isValid() && lockFile().replaceWithText ("") && stranger.giveOwnership (lockFile()); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lockedFolder().createDirectory();
        // Puts the odd item where the lock file belongs, in a folder that now exists.
        ASSERT_TRUE (c.plant());

        FolderLock lock (lockedFolder());
        // failed, not busy, and the error names the lock file.
        EXPECT_EQ (lock.tryAcquire(), FolderLock::Result::failed);
        EXPECT_FALSE (lock.isHeld());
        EXPECT_TRUE (lock.getError().contains (FolderLock::lockFileName)) << lock.getError();
        // A refused lock file ends acquire at once instead of waiting.
        EXPECT_FALSE (lock.acquire ({}, {})) << "nothing to wait for";

        if (victim.existsAsFile())
        {
            EXPECT_EQ (victim.loadFileAsString(), "keep me");
        }

        EXPECT_FALSE (outside.getChildFile ("absent").exists()) << "a link is never followed";

        ::unlink (lockFile().getFullPathName().toRawUTF8());
        lockFile().deleteRecursively();
        victim.deleteFile();
    }
}
