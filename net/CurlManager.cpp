#include "net/CurlManager.h"

#include <curl/curl.h>

namespace Orvo
{

CurlManager::CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_init (CURL_GLOBAL_ALL);
}

CurlManager::~CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_cleanup();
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
