#pragma once

#include <curl/curl.h>

namespace Orvo
{

/**
    Certificate checking for every libcurl handle of the application.

    Each request verifies the server's certificate and host name against the
    system's certificate authorities. When ServerUrls names extra certificate
    authorities (the reference server's test authority), they are trusted as
    well: libcurl is handed one bundle holding the system's authorities followed
    by the extra ones, because a bundle given to libcurl replaces its default
    file instead of adding to it.

    Any thread may call it.
*/
class CurlTls
{
public:
    /** Turns on peer and host verification for the handle and installs the
        certificate authorities. Returns the first failing libcurl result.
    */
    static CURLcode configure (CURL* handle);

private:
    CurlTls() = delete;
};

} // namespace Orvo
