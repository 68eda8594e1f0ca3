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

    /** The folder is shared by every user, like /tmp: anyone may add events, nobody may
        remove another's.
    */
    bool makeSharedFolder (const juce::File& folder)
    {
        if (folder.isDirectory())
            return true;

        folder.getParentDirectory().createDirectory();

        if (mkdir (folder.getFullPathName().toRawUTF8(), 01777) == 0)
            chmod (folder.getFullPathName().toRawUTF8(), 01777);

        return folder.isDirectory();
    }

    int openEventFile (const juce::File& path)
    {
        // No links (someone else's folder entry must not redirect us), no FIFOs (they would block).
        constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        auto fd = open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | flags, 0666);

        if (fd >= 0)
            fchmod (fd, 0666);  // so that other users' processes can pulse it; fails harmlessly when it is theirs
        else
            fd = open (path.getFullPathName().toRawUTF8(), O_RDONLY | flags);

        struct stat info {};

        if (fd >= 0 && (fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode)))
        {
            close (fd);
            fd = -1;
        }

        return fd;
    }

    constexpr int counterDigits = 20;
}

//==============================================================================
NamedEvent::NamedEvent (const juce::String& name)
{
    auto folder = Locations::getNamedEventsFolder();

    if (name.isEmpty() || ! makeSharedFolder (folder))
        return;

    path = folder.getChildFile (encodeName (name));
    file = openEventFile (path);
    interruption = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (file < 0 || interruption < 0)
    {
        for (auto* fd : { &file, &interruption })
        {
            if (*fd >= 0)
                close (*fd);

            *fd = -1;
        }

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
    if (! isValid())
        return 0;

    char text[counterDigits + 2] = {};

    flock (file, LOCK_SH);
    auto numRead = pread (file, text, counterDigits, 0);
    flock (file, LOCK_UN);

    return numRead > 0 ? (juce::uint64) std::strtoull (text, nullptr, 10) : 0;
}

void NamedEvent::pulse()
{
    if (! isValid())
        return;

    flock (file, LOCK_EX);

    char text[counterDigits + 2] = {};
    auto numRead = pread (file, text, counterDigits, 0);
    auto counter = (numRead > 0 ? std::strtoull (text, nullptr, 10) : 0ull) + 1;

    auto newText = juce::String (counter).paddedLeft ('0', counterDigits) + "\n";
    [[maybe_unused]] auto written = pwrite (file, newText.toRawUTF8(), (size_t) newText.length(), 0);

    flock (file, LOCK_UN);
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
