#include "net/CurlOptions.h"
#include "net/CurlTls.h"

namespace Orvo
{

CURLcode CurlOptions::setCommon (CURL* handle, const Request& request, const CurlManager& manager)
{
    CURLcode result = CURLE_OK;

    auto set = [&] (CURLoption option, auto value)
    {
        if (result == CURLE_OK)
            result = curl_easy_setopt (handle, option, value);
    };

    set (CURLOPT_URL, request.url);
    set (CURLOPT_USERAGENT, request.userAgent);
    set (CURLOPT_FOLLOWLOCATION, request.maximumRedirects > 0 ? 1L : 0L);
    set (CURLOPT_MAXREDIRS, request.maximumRedirects);
    set (CURLOPT_NOSIGNAL, 1L);

    // Nothing but https is ever fetched, whatever a server redirects to.
    set (CURLOPT_PROTOCOLS_STR, "https");
    set (CURLOPT_REDIR_PROTOCOLS_STR, "https");

    // A request cancelled during its name lookup leaves the lookup to finish on
    // its own thread instead of waiting for it.
    set (CURLOPT_QUICK_EXIT, 1L);

    if (auto* share = manager.getShareHandle())
        set (CURLOPT_SHARE, share);

    if (result == CURLE_OK)
        result = CurlTls::configure (handle);

    if (request.errorBuffer != nullptr)
        set (CURLOPT_ERRORBUFFER, request.errorBuffer);

    return result;
}

CURLcode CurlOptions::setConnectionTimeout (CURL* handle, long seconds)
{
    auto result = curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT, seconds);

    if (result == CURLE_OK)
        result = curl_easy_setopt (handle, CURLOPT_LOW_SPEED_LIMIT, 100L);

    if (result == CURLE_OK)
        result = curl_easy_setopt (handle, CURLOPT_LOW_SPEED_TIME, 10L);

    return result;
}

curl_slist* CurlOptions::makeHeaderList (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    curl_slist* list = nullptr;

    for (auto& line : lines)
    {
        if (line.isEmpty())
            continue;

        auto* appended = curl_slist_append (list, line.toRawUTF8());

        if (appended == nullptr)
            break;

        list = appended;
    }

    return list;
}

CURLMcode CurlOptions::waitForActivity (CURLM* multi, int longestWaitMilliseconds)
{
    // libcurl shortens the wait by itself when one of its timers runs out earlier.
    return curl_multi_poll (multi, nullptr, 0, juce::jmax (0, longestWaitMilliseconds), nullptr);
}

} // namespace Orvo
