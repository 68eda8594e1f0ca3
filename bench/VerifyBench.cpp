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
        pelio_bench_verify make-small DIR COUNT
            Writes COUNT small files (17 bytes to 4 kB) into DIR/Samples.
        pelio_bench_verify list DIR OUTFILE
            Writes the file-list document of a product whose library folder is
            DIR and whose files are every regular file under DIR, with their
            sizes, checksums and modification times.
        pelio_bench_verify product LISTFILE DIR full|quick
            Loads that list as the file list of a product of the family "Tarsel"
            with the library folder DIR, in a sandbox root of its own, and times
            the product manager's verify job on it: the content check (full) or
            the check of sizes and dates (quick). Prints "seconds=S peak_kb=K
            bytes=B failed=F" (F: files not found valid).

    Exits with 1 when a file cannot be read, the two checksums disagree, or the
    verify job finds the product other than installed.
*/

#include "net/ServerLogin.h"
#include "platform/Locations.h"
#include "products/ProductManager.h"
#include "products/SettingsKeys.h"
#include "products/jobs/Filesystem.h"
#include "products/jobs/VerifyJob.h"
#include "services/Json.h"
#include "services/JsonFile.h"
#include "services/Logging.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

//==============================================================================
int makeSmallFiles (const juce::File& folder, int count)
{
    auto samples = folder.getChildFile ("Samples");

    if (! samples.createDirectory())
        return 1;

    std::mt19937 generator (7);
    std::string content;

    for (int i = 0; i < count; ++i)
    {
        content.resize (17 + generator() % 4080);

        for (auto& c : content)
            c = (char) generator();

        auto file = samples.getChildFile ("s" + juce::String (i).paddedLeft ('0', 5) + ".tsl");

        if (! file.replaceWithData (content.data(), content.size()))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    return 0;
}

int writeFileList (const juce::File& folder, const juce::File& output)
{
    std::vector<std::string> files;
    foundFiles = &files;

    if (nftw (folder.getFullPathName().toRawUTF8(), collectRegularFile, 64, FTW_PHYS) != 0)
        return 1;

    std::sort (files.begin(), files.end());
    nlohmann::json list = { { "files", nlohmann::json::array() } };
    juce::int64 total = 0;
    std::vector<char> buffer (size_t (1) << 20);

    for (auto& path : files)
    {
        juce::File file (path);
        juce::FileInputStream stream (file);

        if (! stream.openedOk())
            return 1;

        juce::uint32 checksum = 0;

        for (int got; (got = stream.read (buffer.data(), (int) buffer.size())) > 0;)
            checksum = product::Filesystem::crc32c (buffer.data(), (size_t) got, checksum);

        list["files"].push_back ({ { "NAME", ("$tarsel$/" + file.getRelativePathFrom (folder)).toStdString() },
                                   { "SIZE", file.getSize() },
                                   { "CRC32C", checksum },
                                   { "MTIME", file.getLastModificationTime().toISO8601 (true).toStdString() } });
        total += file.getSize();
    }

    list["total_length"] = total;
    return output.replaceWithText (juce::String (list.dump())) ? 0 : 1;
}

//==============================================================================
bool runMessagesUntil (std::function<bool()> condition)
{
    auto end = juce::Time::getMillisecondCounter() + 60000;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

nlohmann::json catalogueWithOneProduct()
{
    nlohmann::json product = { { "PRODUCT_ID", "1" },
                               { "FAMILY", "Tarsel" },
                               { "CATEGORY", "core" },
                               { "DISPLAY_NAME", "Bench Product" },
                               { "LAST_MODIFICATION", "2024-01-01" } };

    return { { "families", { "TARSEL" } },
             { "familyNames", { { "TARSEL", "Tarsel" } } },
             { "categories", { { "TARSEL", { "core" } } } },
             { "data", { { "TARSEL", { { "core", { product } } } } } } };
}

int benchmarkProduct (const juce::File& listFile, const juce::File& library, bool fullCheck)
{
    auto* temporary = std::getenv ("TMPDIR");
    auto rootTemplate = std::string (temporary != nullptr && *temporary != 0 ? temporary : "/tmp") + "/pelio-bench-root.XXXXXX";
    auto* root = mkdtemp (rootTemplate.data());

    if (root == nullptr)
        return 1;

    struct RootRemover
    {
        ~RootRemover() { juce::File (path).deleteRecursively(); }
        juce::String path;
    } remover { root };

    setenv ("PELIO_ROOT", root, 1);
    juce::MessageManager::getInstance();

    int failed = 0;
    double seconds = 0.0;
    juce::int64 bytes = 0;

    {
        auto dataFolder = Locations::getApplicationDataFolder();
        dataFolder.createDirectory();

        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Tarsel"));
        familySettings.set (SettingsKeys::libraryFolder, library.getFullPathName());
        familySettings.save();

        Orvo::ServerLogin session (dataFolder.getFullPathName() + "/", "pelio", "https://127.0.0.1:9");
        Orvo::JsonFile settings (dataFolder.getChildFile ("settings.json"));
        ProductManager manager (session, settings);

        Orvo::DownloadManager::DownloadResult answer;
        answer.ok = true;
        answer.httpCode = 200;
        auto catalogue = catalogueWithOneProduct().dump();
        answer.data.append (catalogue.data(), catalogue.size());
        manager.parseCatalogue (answer);

        // The start-up jobs of the load end before the clock starts.
        if (! manager.hasProduct (1)
            || ! runMessagesUntil ([&]
                                   { return manager.getGeneralPool().getNumJobs() == 0; }))
            return 1;

        auto& record = manager.getProduct (1);

        if (! manager.updateFileList (record, listFile.loadFileAsString())
            || ! runMessagesUntil ([&]
                                   { return ! record.fileListPending; }))
            return 1;

        // A product that is not installed yet is checked silently, so the clock measures
        // the check itself and not the pacing of a check that the user watches.
        record.state = product::notInstalled;

        auto start = Clock::now();
        ProductManager::VerifyJob job (manager, 1, fullCheck, false);
        job.runJob();
        seconds = secondsSince (start);

        for (auto& file : record.fileList.get()->files)
        {
            if (! file.isValid)
                ++failed;

            bytes += file.size;
        }

        if (record.state != product::installed)
            failed = juce::jmax (failed, 1);
    }

    struct rusage usage = {};
    getrusage (RUSAGE_SELF, &usage);
    std::printf ("seconds=%.3f peak_kb=%lld bytes=%lld failed=%d\n", seconds, (long long) usage.ru_maxrss, (long long) bytes, failed);

    Orvo::Logging::deleteInstance();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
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

    if (mode == "make-small" && argc == 4)
        return makeSmallFiles (juce::File (argv[2]), std::atoi (argv[3]));

    if (mode == "list" && argc == 4)
        return writeFileList (juce::File (argv[2]), juce::File (argv[3]));

    if (mode == "product" && argc == 5 && (std::string (argv[4]) == "full" || std::string (argv[4]) == "quick"))
        return benchmarkProduct (juce::File (argv[2]), juce::File (argv[3]), std::string (argv[4]) == "full");

    std::fprintf (stderr, "usage: pelio_bench_verify crc | files DIR [--list] | make-small DIR COUNT\n"
                          "       | list DIR OUTFILE | product LISTFILE DIR full|quick\n");
    return 2;
}
