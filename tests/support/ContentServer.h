#pragma once

#include <juce_core/juce_core.h>
#include "services/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace test
{

/** What a test asks the reference content server to do wrong (see ContentServer::addFault). */
struct FaultRule
{
    std::string pathContains;          // applies to requests whose path (without query) contains this text
    int count = -1;                    // how many matching requests it applies to; -1 = until cleared
    int status = 0;                    // answer with this HTTP status instead (non-zero)
    juce::int64 closeAfterBytes = -1;  // send this many body bytes, then break the connection/stream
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
};

/** One request that went through the server's nginx. */
struct LoggedRequest
{
    std::string method, path, query;   // path decoded, query as sent
    std::string httpVersion;           // "HTTP/2.0" or "HTTP/1.1"
    bool hadCookie = false;
    int status = 0;
    std::string connection;            // identifies the client's connection (same value = same TCP/TLS connection)
    int port = 0;                      // the port it came in on (content, auth or untrusted server)
    std::string userAgent;
    juce::int64 bytesSent = 0;         // body bytes sent to the client
};

//==============================================================================
/**
    The reference content server of the test run, as the CTest fixture
    "content_server" started it, and a small client for its admin endpoint.

    Fault rules apply to every request that reaches the server's API service:
    the API paths and the "/served/" copies of the files. A file list hands out
    the "/served/" address of each file whose path a rule matches when the list
    is requested, and the static "/files/" address otherwise, so add rules
    before asking for the file list.

    Suites that use it are registered with the SERVER flag; their tests take
    turns, since rules and the request log belong to the whole server.

    Any thread may call the methods; each one is a blocking request.
*/
class ContentServer
{
public:
    /** The server of the test fixture (read from $PELIO_TEST_SERVER_DIR/server.env).
        Fails the test (gtest) when there is none; the result then has empty addresses.
    */
    static const ContentServer& get();

    /** Reads a server.env file; false when it is missing or incomplete. */
    bool loadEnvironmentFile (const juce::File& file);

    juce::String baseUrl, authUrl, caFile, adminUrl, untrustedUrl;

    /** The content behind a certificate of the trusted test CA that names another host. */
    juce::String wrongHostUrl;
    juce::String user, password, otherUser, otherPassword;
    juce::String serverFolder;

    /** Sets PELIO_SERVER_URL, PELIO_AUTH_URL and PELIO_CA_BUNDLE in this process's environment. */
    void exportEnvironment() const;

    //==============================================================================
    bool addFault (const FaultRule& rule) const;
    bool clearFaults() const;

    /** Every request through nginx, oldest first. */
    std::vector<LoggedRequest> getRequestLog() const;
    bool clearRequestLog() const;

    /** The product file-list document for a product of the demo data, as the server serves
        it to the demo account (with "urls"); empty on failure.
    */
    juce::String fetchFileList (int productId) const;

    //==============================================================================
    /** Signs in through nginx and returns the session's cookie header line
        ("Cookie: orvo_remember=...; orvo_session=..."), or empty text on failure.
    */
    juce::String signIn (const juce::String& userName, const juce::String& userPassword) const;

    /** Makes the update manifest offer a version ("" for none). */
    bool offerUpdate (const juce::String& version) const;

    /** Offers a version whose manifest carries this "sha256" in place of the
        installer's own ("" leaves the member out).
    */
    bool offerUpdate (const juce::String& version, const juce::String& checksum) const;

    /** Ends every session, as if the server had restarted. */
    bool endAllSessions() const;

    /** The crash reports received so far: fields, fileName, contentType, size, storedAs. */
    nlohmann::json getCrashUploads() const;
    bool clearCrashUploads() const;
};

} // namespace test
