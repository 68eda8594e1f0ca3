#pragma once

#include <juce_core/juce_core.h>
#include "services/Json.h"

namespace server
{

/**
    Reads nginx's access log, one JSON object per request (the log format of
    the server's nginx configuration), into the request log that tests read.

    The log never holds cookie values: nginx writes only whether a Cookie
    header was present.

    Any thread may call it; nginx appends to the file at the same time.
*/
class RequestLog
{
public:
    explicit RequestLog (const juce::File& accessLog);

    /** Every request nginx has finished, oldest first: method, path (decoded),
        query, httpVersion, hadCookie, status, connection, port, userAgent and bytesSent.
        Waits until nginx has stopped writing for a moment, so that requests
        whose answers a client has just received are included.
    */
    nlohmann::json read() const;

    /** Empties the log. */
    bool clear() const;

private:
    juce::File file;
};

} // namespace server
