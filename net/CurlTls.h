#pragma once

#include <curl/curl.h>

namespace Orvo
{

/**
    Certificate checking for every libcurl handle of the application.

    Each request verifies the server's certificate and host name against the
    system's certificate authorities, plus the extra ones that ServerUrls names
    (the reference server's test authority). The authorities are read once per
    process into one certificate store (again only when the extra file
    changes), and every TLS connection uses that store instead of parsing the
    bundle anew.

    Any thread may call it.
*/
class CurlTls
{
public:
    /** Turns on peer and host verification for the handle and installs the
        certificate store. Returns the first failing libcurl result.
    */
    static CURLcode configure (CURL* handle);

private:
    CurlTls() = delete;
};

} // namespace Orvo
