#include "net/AsyncDownload.h"
#include "net/DownloadManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <netdb.h>

/*  Cancelling requests whose name lookup hangs. This program replaces the C
    library's getaddrinfo: lookups of one test host block until the test lets
    them go, so a cancellation that waited for the lookup would be seen.
*/

namespace
{
constexpr const char* slowHost = "slow-lookup.invalid";

struct SlowLookup
{
    std::mutex mutex;
    std::condition_variable condition;
    bool entered = false, released = false, gaveUp = false;

    void reset()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        entered = released = gaveUp = false;
    }

    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return condition.wait_for (lock, std::chrono::seconds (20), [this]
                                   { return entered; });
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        condition.notify_all();
    }

    /** Runs on libcurl's resolver thread. */
    void block()
    {
        std::unique_lock<std::mutex> lock (mutex);
        entered = true;
        condition.notify_all();

        // The limit only keeps a faulty build from hanging for good.
        if (! condition.wait_for (lock, std::chrono::seconds (20), [this]
                                  { return released; }))
            gaveUp = true;
    }
};

SlowLookup slowLookup;
} // namespace

extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result) noexcept
{
    using Function = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
    static auto real = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "getaddrinfo"));

    if (node != nullptr && std::strcmp (node, slowHost) == 0)
    {
        slowLookup.block();
        return EAI_NONAME;
    }

    return real != nullptr ? real (node, service, hints, result) : EAI_FAIL;
}

//==============================================================================
TEST (NameLookup, CancellingDuringASlowLookupNeverWaitsForIt)
{
    const juce::URL url (juce::String ("https://") + slowHost + "/file.bin");

    const std::vector<std::pair<const char*, std::function<void()>>> cancellations {
        { "download manager",
          [&]
          {
              Orvo::DownloadManager manager (3000, 30000);
              manager.startAsyncDownload (url, [] (Orvo::DownloadManager::DownloadResult)
                                          { ADD_FAILURE() << "a cancelled download delivers nothing"; });
              ASSERT_TRUE (slowLookup.waitUntilEntered());
              manager.cancelAllDownloads();
          } },
        { "async download",
          [&]
          {
              Orvo::AsyncDownload download (
                  url, [] (Orvo::AsyncDownload*, juce::MemoryBlock, bool)
                  { ADD_FAILURE() << "a deleted download calls nothing back"; },
                  3000);
              ASSERT_TRUE (slowLookup.waitUntilEntered());
          } },
    };

    for (auto& [frontEnd, cancel] : cancellations)
    {
        slowLookup.reset();

        // Returns only once the request is gone. Had it waited for the lookup,
        // the lookup would have given up before being let go.
        cancel();
        slowLookup.release();

        EXPECT_FALSE (slowLookup.gaveUp) << frontEnd << ": cancelling waited for the name lookup";
        test::runMessages (100);
    }
}
