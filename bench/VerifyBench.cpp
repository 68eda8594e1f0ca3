/*  pelio_bench_verify: the checksum side of `scripts/bench verify`.

        pelio_bench_verify crc
            Checksums 1 GiB in memory with the processor's CRC-32C instruction
            and with the portable tables, three rounds each (alternating), and
            prints "hardware_gbps=H portable_gbps=P" (medians, 10^9 bytes a
            second).
        pelio_bench_verify files DIR [--list]
            Checksums every regular file under DIR (links are not followed),
            reading each through one fixed 1 MiB buffer, and prints
            "seconds=S bytes=B files=N". With --list, first one line per file:
            the checksum in eight hex digits, a space and the path.

    Exits with 1 when a file cannot be read or the two checksums disagree.
*/

#include "products/jobs/Filesystem.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Checksum = juce::uint32 (*) (const void*, size_t, juce::uint32) noexcept;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

//==============================================================================
int benchmarkMemory()
{
    constexpr size_t numBytes = size_t (1) << 30;
    constexpr int rounds = 3;

    std::vector<juce::uint64> words (numBytes / sizeof (juce::uint64));
    std::mt19937_64 generator (1);

    for (auto& word : words)
        word = generator();

    const bool hardware = product::Filesystem::hasHardwareCrc32c();
    std::vector<double> hardwareRates, portableRates;
    juce::uint32 hardwareChecksum = 0, portableChecksum = 0;

    auto measure = [&] (Checksum checksum, std::vector<double>& rates)
    {
        auto start = Clock::now();
        auto result = checksum (words.data(), numBytes, 0);
        rates.push_back ((double) numBytes / 1.0e9 / secondsSince (start));
        return result;
    };

    for (int round = 0; round < rounds; ++round)
    {
        if (hardware)
            hardwareChecksum = measure (product::Filesystem::crc32cHardware, hardwareRates);

        portableChecksum = measure (product::Filesystem::crc32cPortable, portableRates);
    }

    std::printf ("hardware_gbps=%.2f portable_gbps=%.2f checksum=%08x\n",
                 hardware ? median (hardwareRates) : 0.0,
                 median (portableRates),
                 (unsigned) portableChecksum);

    if (hardware && hardwareChecksum != portableChecksum)
    {
        std::fprintf (stderr, "the hardware checksum %08x differs from the portable one\n", (unsigned) hardwareChecksum);
        return 1;
    }

    return 0;
}

//==============================================================================
std::vector<std::string>* foundFiles = nullptr;

int collectRegularFile (const char* path, const struct stat* info, int type, struct FTW*)
{
    if (type == FTW_F && S_ISREG (info->st_mode))
        foundFiles->push_back (path);

    return 0;
}

int benchmarkFiles (const char* folder, bool list)
{
    constexpr size_t bufferSize = size_t (1) << 20;
    auto buffer = std::make_unique<juce::uint8[]> (bufferSize);

    auto start = Clock::now();

    std::vector<std::string> files;
    foundFiles = &files;

    if (nftw (folder, collectRegularFile, 64, FTW_PHYS) != 0)
    {
        std::fprintf (stderr, "cannot list %s: %s\n", folder, std::strerror (errno));
        return 1;
    }

    long long totalBytes = 0;
    int failed = 0;

    for (auto& path : files)
    {
        auto fd = open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
        {
            std::fprintf (stderr, "cannot open %s: %s\n", path.c_str(), std::strerror (errno));
            ++failed;
            continue;
        }

        juce::uint32 checksum = 0;
        ssize_t got = 0;

        while ((got = read (fd, buffer.get(), bufferSize)) != 0)
        {
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                std::fprintf (stderr, "cannot read %s: %s\n", path.c_str(), std::strerror (errno));
                ++failed;
                break;
            }

            checksum = product::Filesystem::crc32c (buffer.get(), (size_t) got, checksum);
            totalBytes += got;
        }

        close (fd);

        if (list && got == 0)
            std::printf ("%08x %s\n", (unsigned) checksum, path.c_str());
    }

    std::printf ("seconds=%.3f bytes=%lld files=%d\n", secondsSince (start), totalBytes, (int) files.size());
    return failed == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    std::string mode (argc > 1 ? argv[1] : "");

    if (mode == "crc" && argc == 2)
        return benchmarkMemory();

    if (mode == "files" && (argc == 3 || (argc == 4 && std::string (argv[3]) == "--list")))
        return benchmarkFiles (argv[2], argc == 4);

    std::fprintf (stderr, "usage: pelio_bench_verify crc | files DIR [--list]\n");
    return 2;
}
