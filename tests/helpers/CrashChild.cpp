#include "platform/Locations.h"
#include "services/ApplicationInfo.h"
#include "services/CrashReporter.h"

#include <csignal>
#include <limits>
#include <sys/resource.h>

/*  Sets up the crash reporter in its own sandbox root, as the application does,
    and dies of the fatal signal its first argument names:

        pelio_test_crash_child segv|abort|fpe|ill|bus|overflow [version]

    The dump goes to the application data folder's "crashes".
*/
namespace
{
volatile int sink = 0;

// An address that is never mapped, hidden from the compiler's bounds checks.
volatile uintptr_t unmappedAddress = 16;

// Deeper than any stack; the limit only keeps the compiler from calling it endless.
int recurse (int depth, int limit)
{
    volatile char frame[512];
    frame[depth % 512] = (char) depth;
    return depth >= limit ? 0 : recurse (depth + 1, limit) + frame[0];
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;

    // No core file for a crash that is the point of the exercise.
    rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);

    const juce::String mode (argv[1]);
    const juce::String version (argc > 2 ? argv[2] : Orvo::ApplicationInfo::version);

    Orvo::CrashReporter reporter;
    reporter.setup ("pelio", "Orvo Pelio", version, Locations::getApplicationDataFolder().getChildFile ("crashes").getFullPathName(), 999999, {});

    if (mode == "segv")
        *reinterpret_cast<volatile int*> (unmappedAddress) = 1;
    else if (mode == "abort")
        std::abort();
    else if (mode == "fpe")
        std::raise (SIGFPE);
    else if (mode == "ill")
        __builtin_trap();
    else if (mode == "bus")
        std::raise (SIGBUS);
    else if (mode == "overflow")
        sink = recurse (0, std::numeric_limits<int>::max());

    return 3;
}
