/*
 * Turns nginx's JSON-lines access log into an array of request records and empties it on demand.
 * read first waits for the file size to settle, then parses each line independently, skipping any
 * it cannot use. clear truncates the file in place.
 */
#include "server/RequestLog.h"
#include "server/TextTools.h"
#include "services/SafeJson.h"

#include <thread>

#include <unistd.h>

namespace server
{

RequestLog::RequestLog (const juce::File& accessLog)
    : file (accessLog)
{
}

nlohmann::json RequestLog::read() const
{
    // nginx writes a request's line just after its last byte went out; a short
    // quiet spell makes sure a client that has just finished finds its requests.
    auto size = file.getSize();

    // The wait is at least 100 ms and at most 50 rounds, about five seconds. It ends as soon as
    // the size is the same across one 100 ms pause.
    for (int i = 0; i < 50; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        auto newSize = file.getSize();

        if (newSize == size)
            break;

        size = newSize;
    }

    auto result = nlohmann::json::array();
    juce::StringArray lines;
    file.readLines (lines);

    for (auto& line : lines)
    {
        nlohmann::json entry;

        // Empty lines, lines that are not JSON and JSON values that are not objects are skipped
        // rather than failing the whole read.
        if (line.isEmpty() || ! Orvo::SafeJson::parse (line.toStdString(), entry) || ! entry.is_object())
            continue;

        // entry.value throws when a member is present but not a string; such a line is dropped
        // silently.
        try
        {
            // For "/a%20b?x=1" the path becomes the decoded "/a b" and the query stays the raw
            // "x=1"; without '?' the query is empty.
            auto target = entry.value ("target", std::string());
            auto question = target.find ('?');
            auto path = target.substr (0, question);

            // Number fields that are missing or not numeric come out as 0, and hadCookie is true
            // only for the exact string "1".
            result.push_back ({ { "method", entry.value ("method", std::string()) },
                                { "path", TextTools::unescape (path, false) },
                                { "query", question == std::string::npos ? std::string() : target.substr (question + 1) },
                                { "httpVersion", entry.value ("protocol", std::string()) },
                                { "hadCookie", entry.value ("cookie", std::string()) == "1" },
                                { "status", juce::String (entry.value ("status", std::string())).getIntValue() },
                                { "connection", entry.value ("connection", std::string()) },
                                { "port", juce::String (entry.value ("port", std::string())).getIntValue() },
                                { "userAgent", entry.value ("agent", std::string()) },
                                { "bytesSent", juce::String (entry.value ("bytes", std::string())).getLargeIntValue() } });
        }
        catch (const nlohmann::json::exception&)
        {
        }
    }

    return result;
}

// A truncate that fails because the file does not exist still counts as cleared; any other failure
// returns false.
bool RequestLog::clear() const
{
    // nginx appends, so after truncation its next line starts the file again.
    return ::truncate (file.getFullPathName().toRawUTF8(), 0) == 0 || ! file.exists();
}

} // namespace server
