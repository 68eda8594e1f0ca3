/*
 * Implements the test helpers around the single content-server object, either configuring it
 * (fault rules, request log) or reading its records back. useContentServer points the process at
 * the server and resets its shared state, Faults clears the rules when it dies, and the other
 * functions build rules and URLs or filter the server's and the logger's records.
 */
#include "tests/net/ServerTestSupport.h"
#include "services/Logging.h"

#include <gtest/gtest.h>

namespace test
{

const ContentServer& useContentServer()
{
    auto& server = ContentServer::get();
    server.exportEnvironment();

    // Also makes the log the framework's logger, which reports killed threads.
    Orvo::Logging::getInstance();
    EXPECT_TRUE (server.clearFaults());
    EXPECT_TRUE (server.clearRequestLog());
    return server;
}

Faults::~Faults()
{
    // Clears all of the server's fault rules, including any added by another live Faults object.
    ContentServer::get().clearFaults();
}

void Faults::add (const FaultRule& rule)
{
    // On failure ASSERT_TRUE returns from add and reports the rule's path.
    ASSERT_TRUE (ContentServer::get().addFault (rule)) << rule.pathContains;
}

FaultRule throttled (const std::string& pathContains, juce::int64 bytesPerSecond)
{
    FaultRule rule;
    rule.pathContains = pathContains;
    rule.bytesPerSecond = bytesPerSecond;
    return rule;
}

FaultRule answering (const std::string& pathContains, int status)
{
    FaultRule rule;
    rule.pathContains = pathContains;
    rule.status = status;
    return rule;
}

juce::URL bytesUrl (juce::int64 size, bool chunked)
{
    // The size goes into the query, so size 1000 gives "/test/bytes?size=1000".
    return juce::URL (ContentServer::get().baseUrl + (chunked ? "/test/chunked" : "/test/bytes"))
        .withParameter ("size", juce::String (size));
}

juce::MemoryBlock expectedBytes (juce::int64 size)
{
    // The server's test pattern: byte i is i modulo 251.
    juce::MemoryBlock bytes ((size_t) size);

    // For example byte 250 holds 250 and byte 251 wraps to 0.
    for (juce::int64 i = 0; i < size; ++i)
        bytes[(size_t) i] = (char) (i % 251);

    return bytes;
}

juce::StringArray logMessages()
{
    juce::StringArray messages;

    for (auto& entry : Orvo::Logging::getInstance()->getEntries())
        messages.add (entry.message);

    return messages;
}

std::vector<LoggedRequest> requestsTo (const juce::String& pathPart)
{
    std::vector<LoggedRequest> found;

    for (auto& request : ContentServer::get().getRequestLog())
        if (juce::String (request.path).contains (pathPart))
            found.push_back (request);

    return found;
}

SilentListener::SilentListener()
{
    // Port 0 asks the system for any free port, which getBoundPort reads back; port stays 0 if the
    // listener could not be created.
    if (socket.createListener (0, "127.0.0.1"))
        port = socket.getBoundPort();

    EXPECT_NE (port, 0);
}

} // namespace test
