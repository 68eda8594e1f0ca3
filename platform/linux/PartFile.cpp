#include "platform/PartFile.h"
#include "platform/FileTimes.h"
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace
{
constexpr size_t bufferSize = 128 * 1024;
constexpr int maximumNameBytes = 255;
} // namespace

PartFile::PartFile (const juce::File& targetToUse)
    : target (targetToUse),
      part (getPartFileFor (targetToUse))
{
}

PartFile::~PartFile()
{
    discard();
}

juce::File PartFile::getPartFileFor (const juce::File& target)
{
    auto name = "." + target.getFileName() + suffix;

    if (name.getNumBytesAsUTF8() > (size_t) maximumNameBytes)
        name = "." + juce::String::toHexString (target.getFileName().hashCode64()) + suffix;

    return target.getSiblingFile (name);
}

bool PartFile::isPartFileName (const juce::String& fileName)
{
    return fileName.startsWithChar ('.') && fileName.endsWith (suffix) && fileName.length() > (int) strlen (suffix) + 1;
}

bool PartFile::open()
{
    if (descriptor >= 0)
        return true;

    if (failed)
        return false;

    auto path = part.getFullPathName();

    // Whatever lies at the name (a part file of an earlier run, a link) goes first;
    // the new file is then created exclusively, so it is surely ours.
    if (::unlink (path.toRawUTF8()) != 0 && errno != ENOENT)
    {
        failed = true;
        return false;
    }

    descriptor = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

    if (descriptor < 0)
    {
        failed = true;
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
    failed = failed || ! ok;
    return ok;
}

bool PartFile::write (const void* data, size_t size)
{
    if (! open())
        return false;

    if (buffered + size > bufferSize && ! flush())
        return false;

    if (size >= bufferSize)
    {
        auto ok = PrivateFile::writeAll (descriptor, data, size);
        failed = failed || ! ok;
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

    if (::ftruncate (descriptor, 0) != 0 || ::lseek (descriptor, 0, SEEK_SET) != 0)
        failed = true;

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

    if (modificationTime != 0)
        dateSet = FileTimes::setModificationTime (descriptor, modificationTime);

    auto closed = ::close (descriptor) == 0;
    descriptor = -1;

    if (! closed || ::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        failed = true;
        discard();
        return CommitResult::failed;
    }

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
    if (descriptor < 0 && ! failed)
        return;

    close();
    ::unlink (part.getFullPathName().toRawUTF8());
}
