#pragma once

#include "server/FaultRules.h"

#include <juce_core/juce_core.h>
#include "services/Json.h"

#include <string>
#include <utility>
#include <vector>

namespace httplib
{
struct Response;
}

namespace server
{

/** An answer of the API service before it is written, so that a fault rule can still change it. */
struct Reply
{
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;   // Set-Cookie among them
    std::string body;
    juce::File file;            // when set, the body is this file
    bool isJson = false;
    bool chunked = false;       // sent without a Content-Length

    static Reply json (const nlohmann::ordered_json& document, int status = 200);
    static Reply text (int status, const std::string& text);
    static Reply error (int status, const std::string& message);   // {"status": "error", "message": ...}
};

//==============================================================================
/**
    Writes a reply into a cpp-httplib response, after applying a fault rule
    when one applies. Bodies are streamed, so that a rule can throttle them,
    change a byte or break the connection part-way.

    Runs on the request's thread; nothing is shared.
*/
class ReplyWriter
{
public:
    static void write (Reply reply, const FaultRule* rule, httplib::Response& response);

    /** Makes every body still being sent end at its next piece, so that the
        service can stop without waiting for slow, throttled answers. Any thread.
    */
    static void abortAll();

private:
    ReplyWriter() = delete;
};

} // namespace server
