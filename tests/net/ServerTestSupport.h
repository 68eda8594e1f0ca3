#pragma once

#include "tests/support/ContentServer.h"
#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>

namespace test
{

/** The fixture's content server, with this process pointed at it (base URLs and
    test certificate authority), no fault rules and an empty request log.
    The fault rules and the request log are shared by every test process, so the
    suites that use them hold the server's resource lock.
*/
const ContentServer& useContentServer();

/** Fault rules that last as long as this object, also when the test fails. */
class Faults
{
public:
    Faults() = default;
    explicit Faults (const FaultRule& rule) { add (rule); }
    ~Faults();

    void add (const FaultRule& rule);

    JUCE_DECLARE_NON_COPYABLE (Faults)
};

/** A rule that slows the bodies of matching requests to the rate. */
FaultRule throttled (const std::string& pathContains, juce::int64 bytesPerSecond);

/** A rule that answers matching requests with the status. */
FaultRule answering (const std::string& pathContains, int status);

/** The server's deterministic test bytes: "/test/bytes?size=N", or the chunked form. */
juce::URL bytesUrl (juce::int64 size, bool chunked = false);

/** The body the server sends for bytesUrl (size). */
juce::MemoryBlock expectedBytes (juce::int64 size);

/** The messages of every log entry of this process so far. */
juce::StringArray logMessages();

/** Requests in the server's log whose path contains the text. */
std::vector<LoggedRequest> requestsTo (const juce::String& pathPart);

/** A loopback TCP port that accepts connections but never answers, while the object lives. */
class SilentListener
{
public:
    SilentListener();
    int getPort() const noexcept { return port; }

private:
    juce::StreamingSocket socket;
    int port = 0;
};

} // namespace test
