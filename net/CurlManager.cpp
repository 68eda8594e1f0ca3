#include "net/CurlManager.h"
#include "services/Logging.h"

#include <curl/curl.h>

#include <mutex>
#include <vector>

namespace Orvo
{

//==============================================================================
/*  The TLS sessions and name lookups of every request, with one lock per kind
    of shared data; and the idle multi handles with their open connections.
    libcurl's shared connection cache is not used: it is not safe between
    threads that run transfers at the same time.
*/
struct CurlManager::Share
{
    ~Share()
    {
        // The idle handles' connections use the share, so they close first.
        for (auto* multi : idle)
            curl_multi_cleanup (multi);

        if (handle != nullptr)
            curl_share_cleanup (handle);
    }

    bool create()
    {
        handle = curl_share_init();

        return handle != nullptr
               && curl_share_setopt (handle, CURLSHOPT_LOCKFUNC, &Share::lock) == CURLSHE_OK
               && curl_share_setopt (handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock) == CURLSHE_OK
               && curl_share_setopt (handle, CURLSHOPT_USERDATA, this) == CURLSHE_OK
               && curl_share_setopt (handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK
               && curl_share_setopt (handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    }

    static void lock (CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Share*> (user)->locks[(size_t) data % CURL_LOCK_DATA_LAST].lock();
    }

    static void unlock (CURL*, curl_lock_data data, void* user)
    {
        static_cast<Share*> (user)->locks[(size_t) data % CURL_LOCK_DATA_LAST].unlock();
    }

    CURLSH* handle = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    static constexpr size_t maxIdle = 16;
    std::mutex idleLock;
    std::vector<CURLM*> idle;
};

//==============================================================================
CurlManager::CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_init (CURL_GLOBAL_ALL);

    auto created = std::make_unique<Share>();

    // Requests still work without it, each with connections of its own.
    if (created->create())
        share = std::move (created);
    else
        log ("curl initialization failed", logError);
}

CurlManager::~CurlManager()
{
    const juce::ScopedLock sl (lock);
    share.reset();
    curl_global_cleanup();
}

void* CurlManager::getShareHandle() const noexcept
{
    return share != nullptr ? share->handle : nullptr;
}

void* CurlManager::takeIdleMultiHandle()
{
    if (share == nullptr)
        return nullptr;

    const std::lock_guard<std::mutex> sl (share->idleLock);

    if (share->idle.empty())
        return nullptr;

    // The most recently used one: its connections are the least likely to have timed out.
    auto* multi = share->idle.back();
    share->idle.pop_back();
    return multi;
}

void CurlManager::keepIdleMultiHandle (void* multi)
{
    if (multi == nullptr)
        return;

    if (share != nullptr)
    {
        const std::lock_guard<std::mutex> sl (share->idleLock);

        if (share->idle.size() < Share::maxIdle)
        {
            share->idle.push_back (multi);
            return;
        }
    }

    curl_multi_cleanup (multi);
}

CurlManager::Ptr CurlManager::getInstance()
{
    // weak_ptr::lock() never revives an instance whose last holder is already
    // destroying it, so a new instance is made instead.
    static juce::SpinLock instanceLock;
    static std::weak_ptr<CurlManager> instance;

    const juce::SpinLock::ScopedLockType sl (instanceLock);

    if (auto existing = instance.lock())
        return existing;

    Ptr created (new CurlManager());
    instance = created;
    return created;
}

juce::String CurlManager::getDefaultUserAgent()
{
    return "curl/" + juce::String (curl_version_info (CURLVERSION_NOW)->version);
}

} // namespace Orvo
