/*
 * Writes a target through a hidden, locked part file beside it, then renames that file over the
 * target on commit. open() makes the part file on the first write, named "." + stem + "." + 16 hex
 * digits + suffix, and locks it exclusively. write() gathers small writes in a 128 KiB buffer,
 * commit() flushes, sets the time and renames, and discard() removes the name. removeUnused()
 * deletes the part files of given targets whose lock can be taken. Errors stick: fail() keeps the
 * first error number, and open() refuses once anything has failed.
 */
#include "platform/PartFile.h"
#include "platform/FileTimes.h"
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace
{
constexpr size_t bufferSize = 128 * 1024;
constexpr int maximumNameBytes = 255;
constexpr int randomDigits = 16;

/** What stands for the target in its part files' names. */
juce::String partStem (const juce::String& targetName)
{
    // The whole name must fit 255 bytes: the leading ".", the "." before the digits, 16 digits and
    // the suffix. With a suffix of n bytes, a target longer than 237 - n UTF-8 bytes is replaced
    // by the hex of its 64-bit hash.
    auto longest = maximumNameBytes - 2 - randomDigits - (int) strlen (PartFile::suffix);

    if (targetName.getNumBytesAsUTF8() > (size_t) longest)
        return juce::String::toHexString (targetName.hashCode64());

    return targetName;
}

/** The stem of a part file name, or empty text when the name is none. Names without
    the random part (those of earlier versions) give everything between "." and the suffix.
*/
juce::String stemOf (const juce::String& partFileName)
{
    if (! PartFile::isPartFileName (partFileName))
        return {};

    // For example, ".a.txt.0123456789abcdef" + suffix becomes "a.txt.0123456789abcdef". The last
    // dot then splits off exactly 16 hex digits, leaving "a.txt".
    auto inner = partFileName.substring (1, partFileName.length() - (int) strlen (PartFile::suffix));
    auto dot = inner.lastIndexOfChar ('.');

    if (dot > 0 && inner.length() - dot - 1 == randomDigits
        && inner.substring (dot + 1).containsOnly ("0123456789abcdef"))
        return inner.substring (0, dot);

    return inner;
}

juce::String randomHex()
{
    auto& random = juce::Random::getSystemRandom();
    auto value = (juce::uint64) random.nextInt64();
    // Padding keeps the random part the fixed width that stemOf checks for.
    return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', randomDigits);
}
} // namespace

//==============================================================================
PartFile::PartFile (const juce::File& rootToUse, const juce::File& targetToUse)
    : root (rootToUse),
      target (targetToUse)
{
}

PartFile::~PartFile()
{
    discard();
}

juce::File PartFile::getPartFile() const
{
    return partName.isEmpty() ? juce::File() : target.getSiblingFile (partName);
}

bool PartFile::isPartFileName (const juce::String& fileName)
{
    // The length check rejects "." + suffix alone, which would leave an empty stem.
    return fileName.startsWithChar ('.') && fileName.endsWith (suffix) && fileName.length() > (int) strlen (suffix) + 1;
}

bool PartFile::isPartFileOf (const juce::String& partFileName, const juce::String& targetName)
{
    auto stem = stemOf (partFileName);
    return stem.isNotEmpty() && (stem == targetName || stem == partStem (targetName));
}

void PartFile::fail (int errorNumber)
{
    // Later failures during cleanup keep the first cause.
    if (error == 0)
        error = errorNumber;

    failed = true;
}

bool PartFile::open()
{
    if (descriptor >= 0)
        return true;

    if (failed)
        return false;

    if (folder == nullptr)
    {
        // The folder is opened once and kept, so open, commit and discard all work in the same
        // directory descriptor.
        folder = std::make_unique<ContainedFolder> (ContainedFolder::openParentOf (root, target, true));

        if (! folder->isValid())
        {
            fail (folder->getError() != 0 ? folder->getError() : EIO);
            return false;
        }
    }

    auto stem = partStem (target.getFileName());
    auto directory = folder->getDescriptor();

    // A name that already exists (EEXIST) is retried with new random digits, up to 8 times.
    for (int attempt = 0; attempt < 8 && descriptor < 0; ++attempt)
    {
        auto name = "." + stem + "." + randomHex() + suffix;

        // The file gets its lock before it gets its name, so that nobody who looks for
        // unused part files ever sees it unlocked.
        auto unnamed = ::openat (directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);

        if (unnamed >= 0)
        {
            // linkat through /proc/self/fd with AT_SYMLINK_FOLLOW gives the unnamed, already
            // locked file its name.
            auto procPath = "/proc/self/fd/" + juce::String (unnamed);

            if (::flock (unnamed, LOCK_EX | LOCK_NB) == 0
                && ::linkat (AT_FDCWD, procPath.toRawUTF8(), directory, name.toRawUTF8(), AT_SYMLINK_FOLLOW) == 0)
            {
                descriptor = unnamed;
                partName = name;
                break;
            }

            // errno is saved because close may change it.
            auto linkError = errno;
            ::close (unnamed);

            if (linkError == EEXIST)
                continue;

            // No other name would cure these errors. Any other error falls through to the named
            // way below.
            if (linkError == ENOSPC || linkError == EDQUOT || linkError == EACCES || linkError == EPERM || linkError == EROFS)
            {
                fail (linkError);
                return false;
            }
        }
        else if (errno == ENOSPC || errno == EDQUOT || errno == EACCES || errno == EPERM || errno == EROFS)
        {
            fail (errno);
            return false;
        }

        // A file system without unnamed files: the name first, the lock right after.
        auto named = ::openat (directory, name.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

        if (named < 0)
        {
            if (errno == EEXIST)
                continue;

            fail (errno);
            return false;
        }

        ::flock (named, LOCK_EX | LOCK_NB);
        descriptor = named;
        partName = name;
    }

    // Eight attempts without a file count as failure.
    if (descriptor < 0)
    {
        fail (EEXIST);
        return false;
    }

    if (buffer == nullptr)
        buffer.malloc (bufferSize);

    buffered = 0;
    return true;
}

bool PartFile::flush()
{
    if (buffered == 0)
        return true;

    auto ok = PrivateFile::writeAll (descriptor, buffer.get(), buffered);
    buffered = 0;

    if (! ok)
        fail (errno);

    return ok;
}

bool PartFile::write (const void* data, size_t size)
{
    if (! open())
        return false;

    // Example: with 100000 bytes buffered, a 40000-byte write exceeds 131072, so the buffer is
    // flushed first and the new data is then copied in.
    if (buffered + size > bufferSize && ! flush())
        return false;

    // Data at least as large as the buffer goes straight to the file. Any buffered bytes were
    // flushed just before, so the order holds.
    if (size >= bufferSize)
    {
        auto ok = PrivateFile::writeAll (descriptor, data, size);

        if (! ok)
            fail (errno);

        return ok;
    }

    memcpy (buffer.get() + buffered, data, size);
    buffered += size;
    return true;
}

bool PartFile::restart()
{
    if (descriptor < 0)
        return ! failed;

    buffered = 0;

    // The file is emptied and rewound so writing starts over, while its name and lock stay.
    if (::ftruncate (descriptor, 0) != 0 || ::lseek (descriptor, 0, SEEK_SET) != 0)
        fail (errno);

    return ! failed;
}

PartFile::CommitResult PartFile::commit (juce::int64 modificationTime)
{
    if (! open() || ! flush())
    {
        discard();
        return CommitResult::failed;
    }

    bool dateSet = true;

    // Zero keeps the time the writes left.
    if (modificationTime != 0)
        dateSet = FileTimes::setModificationTime (descriptor, modificationTime);

    // The name changes while the lock is still held, so the file is never an unused part file.
    if (! ContainedFolder::rename (*folder, partName, *folder, target.getFileName(), true))
    {
        fail (errno);
        discard();
        return CommitResult::failed;
    }

    partName.clear();

    // Closing after the rename releases the lock. A close error is recorded, but the commit is
    // still reported as done.
    if (::close (descriptor) != 0)
        fail (errno);

    descriptor = -1;
    return dateSet ? CommitResult::done : CommitResult::doneWithoutDate;
}

void PartFile::close()
{
    if (descriptor >= 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }

    buffered = 0;
}

void PartFile::discard()
{
    // Removed before the lock goes, so nobody else ever removes it.
    if (partName.isNotEmpty() && folder != nullptr)
        folder->removeFile (partName);

    partName.clear();
    close();
}

juce::StringArray PartFile::removeUnused (const ContainedFolder& folder, const juce::StringArray& targetNames, juce::StringArray* removed)
{
    juce::StringArray notRemoved;

    // Nothing is done for an invalid folder or an empty list of targets.
    if (! folder.isValid() || targetNames.isEmpty())
        return notRemoved;

    std::set<juce::String> stems;

    // Both the full name and its stem are kept, because the part files of a long name carry its
    // hash.
    for (auto& name : targetNames)
    {
        stems.insert (name);
        stems.insert (partStem (name));
    }

    for (auto& entry : folder.getEntries())
    {
        // Links cannot be probed by a lock, so they are removed outright.
        if (entry.type != ContainedFolder::EntryType::file && entry.type != ContainedFolder::EntryType::link)
            continue;

        auto stem = stemOf (entry.name);

        if (stem.isEmpty() || stems.count (stem) == 0)
            continue;

        // Whoever writes a part file holds its lock; one that can be locked is nobody's.
        if (entry.type == ContainedFolder::EntryType::file)
        {
            auto probe = ::openat (folder.getDescriptor(), entry.name.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);

            if (probe < 0)
                continue;

            // The entry is removed while this probe still holds its lock.
            auto unused = ::flock (probe, LOCK_EX | LOCK_NB) == 0;
            auto gone = unused && folder.removeFile (entry.name);
            ::close (probe);

            if (! unused)
                continue;

            if (gone)
            {
                if (removed != nullptr)
                    removed->add (entry.name);

                continue;
            }
        }
        else if (folder.removeFile (entry.name))
        {
            if (removed != nullptr)
                removed->add (entry.name);

            continue;
        }

        // Entries left behind report each of their targets once.
        for (auto& name : targetNames)
            if (isPartFileOf (entry.name, name))
                notRemoved.addIfNotAlreadyThere (name);
    }

    return notRemoved;
}
