/*  pelio_bench_net: the transfer side of `scripts/bench net`.

        pelio_bench_net urls SERVER_ENV PRODUCT_ID OUT_FILE
            Signs in to the reference server and writes the download addresses
            of the product's files to OUT_FILE, one a line.
        pelio_bench_net engine URL_FILE [STREAMS] [EXTRA_DESCRIPTORS]
            Fetches every address with the transfer engine, STREAMS at a time
            (8), after opening EXTRA_DESCRIPTORS (0) descriptors.
        pelio_bench_net manager URL_FILE [DOWNLOADS]
            Fetches every address with the download manager, DOWNLOADS at a
            time (8), delivering on the message thread.
        pelio_bench_net run COMMAND [ARGUMENTS...]
            Runs a command and measures it the same way.

    Each measuring mode prints one line: "seconds=S peak_kb=K bytes=B failed=F".
    Peak memory is the process's (or the command's) largest resident size.
*/

#include "net/DownloadManager.h"
#include "net/MultiplexedCurl.h"
#include "tests/support/ContentServer.h"

#include <juce_events/juce_events.h>
#include "services/Json.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace
{
// Reads VmHWM, the process's peak resident size in kilobytes, from the Linux status file; 0 when
// the line is missing.
juce::int64 ownPeakKilobytes()
{
    juce::StringArray lines;
    juce::File ("/proc/self/status").readLines (lines);

    for (auto& line : lines)
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

void report (double seconds, juce::int64 peakKilobytes, juce::int64 bytes, int failed)
{
    // Example line: "seconds=1.234 peak_kb=52000 bytes=1048576 failed=0".
    std::printf ("seconds=%.3f peak_kb=%lld bytes=%lld failed=%d\n", seconds, (long long) peakKilobytes, (long long) bytes, failed);
}

juce::StringArray readUrls (const char* path)
{
    juce::StringArray urls;
    // A relative path is resolved against the working directory, and blank lines are dropped.
    juce::File::getCurrentWorkingDirectory().getChildFile (path).readLines (urls);
    urls.removeEmptyStrings();
    return urls;
}

int writeUrls (const char* envFile, int productId, const char* outFile)
{
    test::ContentServer server;

    if (! server.loadEnvironmentFile (juce::File::getCurrentWorkingDirectory().getChildFile (envFile)))
        return 1;

    // With exceptions disabled, bad JSON yields a discarded value instead of throwing, and the
    // is_object test below rejects it.
    auto document = nlohmann::json::parse (server.fetchFileList (productId).toStdString(), nullptr, false);

    if (! document.is_object() || ! document.contains ("urls"))
    {
        std::cerr << "no file list for product " << productId << "\n";
        return 1;
    }

    juce::StringArray urls;

    // Only the values are written; nlohmann::json keeps object keys sorted, so the addresses come
    // out in the order of their keys.
    for (auto& [crc, url] : document["urls"].items())
        urls.add (juce::String (url.get<std::string>()));

    // The file ends with a newline; the result maps to exit status 0 or 1.
    return juce::File::getCurrentWorkingDirectory().getChildFile (outFile).replaceWithText (urls.joinIntoString ("\n") + "\n", false, false, "\n") ? 0 : 1;
}

int runEngine (const juce::StringArray& urls, int streams, int extraDescriptors)
{
    std::vector<int> descriptors;

    // The descriptors stay open for the whole run, so every descriptor the engine opens gets a
    // higher number.
    for (int i = 0; i < extraDescriptors; ++i)
        descriptors.push_back (open ("/dev/null", O_RDONLY));

    Orvo::MultiplexedCurl engine (streams);
    engine.userAgent = "pelio/3.0.19";
    engine.retryLimit = 5;
    juce::int64 bytes = 0;
    int failed = 0;

    // The callback can run more than once per transfer; only the call with finished set is
    // counted.
    for (auto& url : urls)
        engine.addTransfer (juce::URL (url), [&] (Orvo::MultiplexedCurl::Transfer& t)
                            {
                                if (! t.finished)
                                    return;

                                bytes += (juce::int64) t.data.size();
                                failed += t.ok ? 0 : 1; });

    auto start = juce::Time::getMillisecondCounterHiRes();
    // The clock covers perform() alone; queuing the transfers is not timed.
    engine.perform();
    report ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, ownPeakKilobytes(), bytes, failed);

    for (auto descriptor : descriptors)
        close (descriptor);

    // The exit status is 1 when any transfer failed.
    return failed == 0 ? 0 : 1;
}

int runManager (const juce::StringArray& urls, int downloads)
{
    // The message manager must exist before the download manager, whose results are delivered on
    // this thread.
    juce::MessageManager::getInstance();

    Orvo::DownloadManager manager (30000, 30000);
    manager.setConcurrentDownloadLimit (downloads);
    juce::int64 bytes = 0;
    int failed = 0, delivered = 0;

    // Unlike engine mode, the time here includes starting the downloads.
    auto start = juce::Time::getMillisecondCounterHiRes();

    for (auto& url : urls)
        manager.startAsyncDownload (juce::URL (url), [&] (Orvo::DownloadManager::DownloadResult result)
                                    {
                                        ++delivered;
                                        bytes += (juce::int64) result.data.getSize();
                                        failed += result.ok ? 0 : 1; });

    // Results arrive only while messages are dispatched, so the loop runs the queue in 5 ms slices
    // until every callback has run.
    while (delivered < urls.size())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    report ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, ownPeakKilobytes(), bytes, failed);
    return failed == 0 ? 0 : 1;
}

int runCommand (char** arguments)
{
    auto start = juce::Time::getMillisecondCounterHiRes();
    auto child = fork();

    if (child == 0)
    {
        // Exit status 127 in the child marks a command that could not be started.
        execvp (arguments[0], arguments);
        _exit (127);
    }

    int status = 0;
    rusage usage {};

    // wait4 also fills in the child's resource usage; on Linux ru_maxrss is in kilobytes.
    if (child < 0 || wait4 (child, &status, 0, &usage) < 0)
        return 1;

    // failed is 0 only for a normal exit with status 0; no bytes are counted for a command.
    report ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, usage.ru_maxrss, 0, WIFEXITED (status) && WEXITSTATUS (status) == 0 ? 0 : 1);
    // The child's exit status is passed on; a child ended by a signal gives 1.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String mode (argc > 1 ? argv[1] : "");

    if (mode == "urls" && argc == 5)
        return writeUrls (argv[2], juce::String (argv[3]).getIntValue(), argv[4]);

    // Example: "engine urls.txt 16" fetches 16 at a time and opens no extra descriptors.
    if (mode == "engine" && argc >= 3)
        return runEngine (readUrls (argv[2]), argc > 3 ? juce::String (argv[3]).getIntValue() : 8, argc > 4 ? juce::String (argv[4]).getIntValue() : 0);

    if (mode == "manager" && argc >= 3)
        return runManager (readUrls (argv[2]), argc > 3 ? juce::String (argv[3]).getIntValue() : 8);

    // argv is terminated by a null pointer, so argv + 2 is the null-terminated array execvp needs.
    if (mode == "run" && argc >= 3)
        return runCommand (argv + 2);

    // Any other mode or argument count prints the usage and ends with 2.
    std::cerr << "usage: pelio_bench_net urls SERVER_ENV PRODUCT_ID OUT_FILE | engine URL_FILE [STREAMS] [EXTRA_DESCRIPTORS]"
                 " | manager URL_FILE [DOWNLOADS] | run COMMAND...\n";
    return 2;
}
