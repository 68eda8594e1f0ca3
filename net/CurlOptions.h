#pragma once

#include "net/CurlManager.h"

#include <curl/curl.h>

namespace Orvo
{

/**
    What every libcurl request of the application has in common, in one place:
    the options that the stream and the transfer engine both set, the request
    header list, and the wait for network activity.

    Only the network classes' implementation files include this header, so
    that libcurl stays out of the headers that the rest of the program sees.
    Any thread may call it, for handles that it owns.
*/
class CurlOptions
{
public:
    /** The options of one request that both front ends set. */
    struct Request
    {
        const char* url = nullptr;
        const char* userAgent = nullptr;
        long maximumRedirects = 5;   // 0 follows no redirect
        char* errorBuffer = nullptr; // CURL_ERROR_SIZE bytes, or null
    };

    /** Sets the request's URL, user agent, redirect rules, certificate checks and
        error buffer, and what every request of the application shares: https
        only (also for redirects), no signals, the process's TLS sessions and
        name lookups, and a clean-up that never waits for a name lookup. Returns the first failing result; options after it are not set.
    */
    static CURLcode setCommon (CURL* handle, const Request& request, const CurlManager& manager);

    /** A connection time-out in seconds and the abort of transfers slower than
        100 bytes per second for 10 seconds.
    */
    static CURLcode setConnectionTimeout (CURL* handle, long seconds);

    /** The non-empty lines of the text (separated by "\r\n" or "\n") as a header
        list, or null when there are none or libcurl could not take them.
    */
    static curl_slist* makeHeaderList (const juce::String& lines);

    /** Waits until one of the multi handle's transfers can make progress, libcurl's
        own timer runs out or longestWait milliseconds have passed, whichever comes
        first; another thread may end the wait early with curl_multi_wakeup().
        Unlike select(), there is no limit on descriptor numbers.
    */
    static CURLMcode waitForActivity (CURLM* multi, int longestWaitMilliseconds);

private:
    CurlOptions() = delete;
};

} // namespace Orvo
