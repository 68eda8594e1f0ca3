#include "platform/FileTimes.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
/** The modification half of a utimensat or futimens argument; the access time stays. */
void toTimes (juce::int64 milliseconds, struct timespec (&times)[2])
{
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;

    // Rounded down, so that times before 1970 get a positive fraction.
    auto seconds = milliseconds / 1000;
    auto remainder = milliseconds % 1000;

    if (remainder < 0)
    {
        seconds -= 1;
        remainder += 1000;
    }

    times[1].tv_sec = (time_t) seconds;
    times[1].tv_nsec = (long) remainder * 1000000L;
}
} // namespace

juce::int64 FileTimes::getModificationTime (const juce::File& file)
{
    struct stat info = {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;

    // tv_nsec is never negative: dividing it rounds down for times before 1970 too.
    return (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) (info.st_mtim.tv_nsec / 1000000);
}

bool FileTimes::setModificationTime (const juce::File& file, juce::int64 millisecondsSince1970)
{
    struct timespec times[2];
    toTimes (millisecondsSince1970, times);
    return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0) == 0;
}

bool FileTimes::setModificationTime (int descriptor, juce::int64 millisecondsSince1970)
{
    struct timespec times[2];
    toTimes (millisecondsSince1970, times);
    return ::futimens (descriptor, times) == 0;
}
