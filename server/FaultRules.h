#pragma once

#include <juce_core/juce_core.h>
#include "services/Json.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace server
{

/** What a test asks the server to do wrong for the requests whose path contains a text. */
struct FaultRule
{
    std::string pathContains;          // matched against the decoded path, without the query
    int count = -1;                    // requests it applies to; -1 = until cleared
    int status = 0;                    // answer with this status instead (non-zero)
    juce::int64 closeAfterBytes = -1;  // send this many body bytes, then break the connection
    juce::int64 corruptByteAt = -1;    // change the byte at this offset of the body
    juce::int64 bytesPerSecond = 0;    // throttle the body to this rate
    bool noContent = false;            // answer 204 with no body
    bool emptyOk = false;              // answer 200 with an empty body
    bool dropSetCookie = false;        // leave out Set-Cookie headers
    bool garbleSetCookie = false;      // send malformed Set-Cookie headers
    bool invalidJson = false;          // replace a JSON body with text that is not JSON
    std::string extraFileName;         // a file list gets one more entry with this name (else like its first)
    std::optional<std::string> body;   // replace the body with this text (a JSON answer stays one)
    juce::int64 appendBlanks = 0;      // add this many blanks after the body, made as they are sent
    bool unannounced = false;          // send the body chunked, without a length

    /** Reads a rule from the admin endpoint's JSON (member names as the fields above). */
    static bool fromJson (const nlohmann::json& object, FaultRule& rule, std::string& error);

    nlohmann::json toJson() const;
};

//==============================================================================
/**
    The fault rules in force, in the order they were added.

    Any thread may call every method: the API service's request threads take
    rules while the admin endpoint adds and clears them.
*/
class FaultRules
{
public:
    FaultRules() = default;

    void add (const FaultRule& rule);
    void clear();

    /** The first rule that applies to the path, counting this request against it.
        A rule whose count runs out is removed.
    */
    std::optional<FaultRule> take (const std::string& path);

    /** Whether some rule would apply to the path, without counting a request. */
    bool matches (const std::string& path) const;

    nlohmann::json toJson() const;

private:
    mutable std::mutex lock;
    std::vector<FaultRule> rules;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FaultRules)
};

} // namespace server
