/*
 * Marks that a named holder is alive by keeping an exclusive flock on a file in the runtime folder
 * for as long as the object lives. The constructor creates and locks the file, and exists() opens
 * the same file without creating it. The destructor unlinks the file before closing it, and
 * closing is what releases the lock.
 */
#include "platform/NamedMutex.h"

#include "platform/Locations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Opens the marker's file without following links; -1 unless it is a plain file of ours. */
int openMarker (const juce::File& file, bool create)
{
    auto flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    auto descriptor = ::open (file.getFullPathName().toRawUTF8(), flags, S_IRUSR | S_IWUSR);

    if (descriptor < 0)
        return -1;

    struct stat info;

    // Anything but a regular file of this user with exactly one link is refused, so the lock never
    // lands on a file that is also reachable under another name.
    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
    {
        ::close (descriptor);
        return -1;
    }

    return descriptor;
}
} // namespace

NamedMutex::NamedMutex (const juce::String& name)
    : file (getFile (name))
{
    if (! file.getParentDirectory().createDirectory().wasOk())
        return;

    descriptor = openMarker (file, true);

    if (descriptor >= 0 && ::flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }
}

NamedMutex::~NamedMutex()
{
    if (descriptor < 0)
        return;

    ::unlink (file.getFullPathName().toRawUTF8());
    ::close (descriptor);
}

bool NamedMutex::exists (const juce::String& name)
{
    auto descriptor = openMarker (getFile (name), false);

    if (descriptor < 0)
        return false;

    // A shared lock fails only while someone holds the exclusive one. A missing or refused file
    // also gives false.
    auto held = ::flock (descriptor, LOCK_SH | LOCK_NB) != 0;
    ::close (descriptor);
    return held;
}

juce::File NamedMutex::getFile (const juce::String& name)
{
    return Locations::getRuntimeFolder().getChildFile (name);
}
