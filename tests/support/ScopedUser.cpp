/*
 * Creates a throwaway user account for the object's lifetime and runs commands as that user. The
 * constructor tries useradd up to 20 times, then reads the uid and gid from the password database.
 * isValid depends only on the uid, so an account without a password entry counts as invalid. The
 * destructor deletes the account by name whenever a name was set, retrying in the same way.
 */
#include "tests/support/ScopedUser.h"
#include "tests/support/SystemCommand.h"

#include <pwd.h>
#include <unistd.h>

namespace test
{

ScopedUser::ScopedUser()
{
    if (! isRoot())
        return;

    static std::atomic<int> counter { 0 };
    // The process id and a process-wide counter keep names apart across parallel test processes
    // and across objects in one process, e.g. pelio1234x0, then pelio1234x1.
    auto candidate = "pelio" + juce::String (getpid()) + "x" + juce::String (counter++);

    // Parallel tests may hold the password file's lock for a moment.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        if (runCommand ({ "useradd", "-M", "-N", "-s", "/bin/sh", candidate }) == 0)
        {
            name = candidate;
            break;
        }

        juce::Thread::sleep (100);
    }

    if (name.isEmpty())
        return;

    // When this lookup fails the uid stays -1 and the user is invalid, but the name is kept, so
    // the destructor still deletes the account.
    if (auto* entry = getpwnam (name.toRawUTF8()))
    {
        uid = (int) entry->pw_uid;
        gid = (int) entry->pw_gid;
    }
}

ScopedUser::~ScopedUser()
{
    if (name.isEmpty())
        return;

    for (int attempt = 0; attempt < 20; ++attempt)
    {
        if (runCommand ({ "userdel", "-f", name }) == 0)
            break;

        juce::Thread::sleep (100);
    }
}

bool ScopedUser::giveOwnership (const juce::File& path) const
{
    return isValid() && runCommand ({ "chown", "-R", juce::String (uid) + ":" + juce::String (gid), path.getFullPathName() }) == 0;
}

int ScopedUser::run (const juce::StringArray& command, const juce::StringArray& environment, juce::String* output) const
{
    if (! isValid())
        return -1;

    // /usr/bin/env treats leading NAME=value arguments as environment entries and runs the rest as
    // the command, so the environment has to come before the command.
    juce::StringArray full { "runuser", "-u", name, "--", "/usr/bin/env" };
    full.addArray (environment);
    full.addArray (command);
    return runCommand (full, output);
}

} // namespace test
