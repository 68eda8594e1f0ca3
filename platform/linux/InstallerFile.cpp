/*
 * Gives an installer owner-only read, write and execute permission (mode 0700). It first checks,
 * on one open descriptor, that the file is a regular file of the current user and not a link. On
 * failure, error gets a short reason and false is returned.
 */
#include "platform/InstallerFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool InstallerFile::makeRunnable (const juce::File& installer, juce::String& error)
{
    auto path = installer.getFullPathName();

    // Opening without following links pins the file that is checked and changed,
    // whatever happens to its name meanwhile.
    auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);

    if (descriptor < 0)
    {
        // ELOOP is what O_NOFOLLOW yields for a symlink.
        error = errno == ELOOP ? juce::String ("it is a link") : juce::String (std::strerror (errno));
        return false;
    }

    struct stat info = {};
    bool ok = false;

    if (::fstat (descriptor, &info) != 0)
        error = std::strerror (errno);
    else if (! S_ISREG (info.st_mode))
        error = "it is not a regular file";
    else if (info.st_uid != ::geteuid())
        error = "it belongs to another user";
    else if (::fchmod (descriptor, S_IRWXU) != 0)
        error = std::strerror (errno);
    else
        ok = true;

    ::close (descriptor);
    return ok;
}
