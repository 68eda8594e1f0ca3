/*
 * Writes files that only the owner may read and write, replacing a target as a whole.
 * replaceWithData writes to a sibling named with ".tmp-" and random hex, created exclusively with
 * mode 0600. That file is renamed over the target only after both the write and the close succeed,
 * and it is deleted otherwise. isPrivate checks only that group and others have no permission
 * bits.
 */
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool PrivateFile::replaceWithData (const juce::File& file, const void* data, size_t size)
{
    if (file == juce::File() || file.isDirectory())
        return false;

    auto temporary = file.getSiblingFile (file.getFileName() + ".tmp-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    auto temporaryPath = temporary.getFullPathName();

    auto descriptor = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);

    if (descriptor < 0)
        return false;

    // The umask can strip bits from the creation mode, so fchmod sets exactly owner read and
    // write.
    bool ok = ::fchmod (descriptor, S_IRUSR | S_IWUSR) == 0 && writeAll (descriptor, data, size);

    // A failed close counts as a failed write.
    ok = ::close (descriptor) == 0 && ok;

    if (ok)
        ok = ::rename (temporaryPath.toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
        ::unlink (temporaryPath.toRawUTF8());

    return ok;
}

bool PrivateFile::writeAll (int descriptor, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);

    for (size_t written = 0; written < size;)
    {
        auto result = ::write (descriptor, bytes + written, size - written);

        if (result < 0 && errno == EINTR)
            continue;

        // A zero-byte result for a nonempty request ends the loop, so it can never spin forever.
        if (result <= 0)
            return false;

        written += (size_t) result;
    }

    return true;
}

bool PrivateFile::replaceWithText (const juce::File& file, const juce::String& text)
{
    return replaceWithData (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool PrivateFile::isPrivate (const juce::File& file)
{
    struct stat info;

    // stat follows links, so a link reports its target's mode.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    return (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}
