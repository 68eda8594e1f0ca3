#include "platform/NamedEvent.h"
#include "platform/Locations.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
    /** A file name that no event name can turn into another path. */
    juce::String encodeName (const juce::String& name)
    {
        juce::String result;
        auto utf8 = name.toStdString();

        for (size_t i = 0; i < utf8.size(); ++i)
        {
            auto c = (unsigned char) utf8[i];
            auto plain = std::isalnum (c) || c == '_' || c == '-' || (c == '.' && i > 0);

            result << (plain ? juce::String::charToString ((juce::juce_wchar) c)
                             : "%" + juce::String::toHexString ((int) c).paddedLeft ('0', 2));
        }

        return result;
    }

    juce::String describeError (const juce::String& what, int error)
    {
        return what + ": " + juce::String::fromUTF8 (std::strerror (error));
    }

    /** Opens the user's events folder, making it when it is missing. It must be a folder
        (not a link to one) that belongs to this user and that nobody else may enter; one
        that is ours but open to others is closed to them first. Returns a descriptor, or
        -1 with the reason.
    */
    int openPrivateFolder (const juce::File& folder, juce::String& problem)
    {
        auto parent = folder.getParentDirectory();

        if (! parent.isDirectory())
            parent.createDirectory();

        auto folderPath = folder.getFullPathName();

        if (mkdir (folderPath.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        {
            problem = describeError ("Cannot create the events folder " + folderPath, errno);
            return -1;
        }

        auto descriptor = open (folderPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        if (descriptor < 0)
        {
            problem = describeError ("Cannot open the events folder " + folderPath + " (it must be a folder, not a link)", errno);
            return -1;
        }

        struct stat info {};

        if (fstat (descriptor, &info) != 0 || ! S_ISDIR (info.st_mode))
            problem = "The events folder " + folderPath + " is not a folder";
        else if (info.st_uid != geteuid())
            problem = "The events folder " + folderPath + " belongs to another user";
        else if ((info.st_mode & 07777) != 0700 && fchmod (descriptor, 0700) != 0)
            problem = describeError ("The events folder " + folderPath + " is open to other users", errno);

        if (problem.isNotEmpty())
        {
            close (descriptor);
            return -1;
        }

        return descriptor;
    }

    /** Opens (or creates) an event file for reading and writing: a regular file (no link,
        no FIFO) of this user's. Returns a descriptor, or -1 with the reason.
    */
    int openEventFile (int folder, const juce::String& fileName, const juce::File& path, juce::String& problem)
    {
        auto descriptor = openat (folder, fileName.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);

        if (descriptor < 0)
        {
            problem = describeError ("Cannot open the event file " + path.getFullPathName() + " for writing", errno);
            return -1;
        }

        struct stat info {};

        if (fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
            problem = "The event file " + path.getFullPathName() + " is not a regular file";
        else if (info.st_uid != geteuid())
            problem = "The event file " + path.getFullPathName() + " belongs to another user";
        else if ((info.st_mode & 07777) != 0600 && fchmod (descriptor, 0600) != 0)
            problem = describeError ("The event file " + path.getFullPathName() + " is open to other users", errno);

        if (problem.isNotEmpty())
        {
            close (descriptor);
            return -1;
        }

        return descriptor;
    }

    /** Takes a lock on the file, giving up after the limit: another process may hold it
        for as long as it likes, and nobody here waits for that.
    */
    bool lockWithin (int descriptor, int operation, int milliseconds)
    {
        auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        for (;;)
        {
            if (flock (descriptor, operation | LOCK_NB) == 0)
                return true;

            if (errno != EWOULDBLOCK && errno != EINTR)
                return false;

            if (juce::Time::getMillisecondCounter() >= deadline)
                return false;

            juce::Thread::sleep (2);
        }
    }

    constexpr int counterDigits = 20;

    juce::uint64 readCounterOnce (int descriptor)
    {
        char text[counterDigits + 2] = {};
        auto numRead = pread (descriptor, text, counterDigits, 0);
        return numRead > 0 ? (juce::uint64) std::strtoull (text, nullptr, 10) : 0;
    }

    /** Reads the counter without a lock, so that no reader ever waits for a writer. A read
        that overlaps a pulse's write could see a mix of both, so the value counts once two
        reads in a row agree.
    */
    juce::uint64 readCounter (int descriptor)
    {
        auto previous = readCounterOnce (descriptor);

        for (int attempt = 0; attempt < 100; ++attempt)
        {
            auto current = readCounterOnce (descriptor);

            if (current == previous)
                break;

            previous = current;
        }

        return previous;
    }
}

//==============================================================================
NamedEvent::NamedEvent (const juce::String& name)
{
    if (name.isEmpty())
    {
        openResult = juce::Result::fail ("An event needs a name");
        return;
    }

    auto folder = Locations::getNamedEventsFolder();
    auto fileName = encodeName (name);
    path = folder.getChildFile (fileName);

    juce::String problem;
    auto folderDescriptor = openPrivateFolder (folder, problem);

    if (folderDescriptor >= 0)
    {
        file = openEventFile (folderDescriptor, fileName, path, problem);
        close (folderDescriptor);
    }

    if (file >= 0)
    {
        interruption = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

        if (interruption < 0)
        {
            problem = describeError ("Cannot make an event", errno);
            close (file);
            file = -1;
        }
    }

    if (file < 0)
    {
        openResult = juce::Result::fail (problem);
        return;
    }

    // Every pulse after this counts, even one that comes before the first wait.
    lastReported = getPulseCount();
}

NamedEvent::~NamedEvent()
{
    for (auto fd : { file, watcher, interruption })
        if (fd >= 0)
            close (fd);
}

bool NamedEvent::isValid() const noexcept
{
    return file >= 0;
}

//==============================================================================
juce::uint64 NamedEvent::getPulseCount() const
{
    return isValid() ? readCounter (file) : 0;
}

juce::Result NamedEvent::pulse()
{
    if (! isValid())
        return openResult;

    if (! lockWithin (file, LOCK_EX, lockLimitMilliseconds))
        return juce::Result::fail ("Another process keeps the event " + path.getFullPathName() + " locked");

    auto counter = readCounter (file) + 1;
    auto newText = juce::String (counter).paddedLeft ('0', counterDigits) + "\n";
    auto written = pwrite (file, newText.toRawUTF8(), (size_t) newText.length(), 0);
    auto error = errno;

    flock (file, LOCK_UN);

    if (written != (ssize_t) newText.length())
        return juce::Result::fail (describeError ("Cannot write the event file " + path.getFullPathName(), written < 0 ? error : ENOSPC));

    return juce::Result::ok();
}

NamedEvent::WaitResult NamedEvent::wait()
{
    if (! isValid())
        return WaitResult::failed;

    // Only objects that wait need a watch (the number of them is limited per user).
    if (watcher < 0)
    {
        watcher = inotify_init1 (IN_CLOEXEC | IN_NONBLOCK);

        if (watcher >= 0 && inotify_add_watch (watcher, path.getFullPathName().toRawUTF8(), IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW) < 0)
        {
            close (watcher);
            watcher = -1;
        }

        if (watcher < 0)
            return WaitResult::failed;
    }

    for (;;)
    {
        auto counter = getPulseCount();

        if (counter != lastReported)
        {
            lastReported = counter;
            return WaitResult::pulsed;
        }

        pollfd descriptors[] = { { watcher, POLLIN, 0 }, { interruption, POLLIN, 0 } };

        if (poll (descriptors, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return WaitResult::failed;
        }

        if ((descriptors[1].revents & POLLIN) != 0)
        {
            eventfd_t value = 0;
            eventfd_read (interruption, &value);
            return WaitResult::interrupted;
        }

        if ((descriptors[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return WaitResult::failed;

        alignas (inotify_event) char events[4096];
        ssize_t numRead;

        while ((numRead = read (watcher, events, sizeof (events))) > 0)
        {
            for (ssize_t offset = 0; offset < numRead;)
            {
                auto* event = reinterpret_cast<const inotify_event*> (events + offset);

                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                    return WaitResult::failed;

                offset += (ssize_t) sizeof (inotify_event) + (ssize_t) event->len;
            }
        }
    }
}

void NamedEvent::interrupt()
{
    if (interruption >= 0)
        eventfd_write (interruption, 1);
}
