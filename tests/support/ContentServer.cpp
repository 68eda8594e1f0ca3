/*
 * Gives tests a blocking libcurl client for the reference content server, driven by the addresses
 * loaded from a server.env file. Each public method builds a URL from those addresses and goes
 * through request(), which collects the body and any Set-Cookie values into an Answer. Success
 * always means the transfer completed and the status was exactly 200. Admin calls go to adminUrl
 * without the CA file. Content calls (signIn, fetchFileList) pass caFile, and fetchFileList first
 * signs in, then sends the resulting cookie line as a header.
 */
#include "tests/support/ContentServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace test
{

namespace
{
    // Holds the result of one transfer; status stays 0 when no response code arrived, and
    // setCookies keeps each value in arrival order.
    struct Answer
    {
        bool ok = false;        // transfer completed
        long status = 0;
        std::string body;
        std::vector<std::string> setCookies;
    };

    // Write callback: returning the full chunk size tells libcurl all data was taken; any other
    // value would abort the transfer.
    size_t collectBody (char* data, size_t size, size_t count, void* target)
    {
        static_cast<std::string*> (target)->append (data, size * count);
        return size * count;
    }

    // Called once per header line, trailing CRLF included, which trim() removes: "Set-Cookie: a=1;
    // Path=/\r\n" is stored as "a=1; Path=/". The prefix check ignores case because header names
    // are case-insensitive.
    size_t collectHeader (char* data, size_t size, size_t count, void* target)
    {
        std::string line (data, size * count);

        if (juce::String (line).startsWithIgnoreCase ("Set-Cookie:"))
            static_cast<Answer*> (target)->setCookies.push_back (juce::String (line).fromFirstOccurrenceOf (":", false, false).trim().toStdString());

        return size * count;
    }

    /** One blocking request; the CA file is used for HTTPS addresses. */
    Answer request (const std::string& method, const juce::String& url, const std::string& body = {},
                    const std::vector<std::string>& headers = {}, const juce::String& caFile = {})
    {
        // The static initialiser runs curl_global_init once, on the first request; if it failed,
        // every later request returns an Answer with ok false.
        static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        Answer answer;

        if (! initialised)
            return answer;

        auto* handle = curl_easy_init();

        if (handle == nullptr)
            return answer;

        // The list must outlive curl_easy_perform, so it is freed only after the transfer.
        curl_slist* headerList = nullptr;

        for (auto& header : headers)
            headerList = curl_slist_append (headerList, header.c_str());

        curl_easy_setopt (handle, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt (handle, CURLOPT_CUSTOMREQUEST, method.c_str());
        // Stops libcurl from using signals for its timeouts, which the 60-second limit relies on
        // when calls come from several threads.
        curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (handle, CURLOPT_TIMEOUT, 60L);
        curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt (handle, CURLOPT_WRITEDATA, &answer.body);
        curl_easy_setopt (handle, CURLOPT_HEADERFUNCTION, collectHeader);
        // Points at the whole Answer because collectHeader fills setCookies rather than the body.
        curl_easy_setopt (handle, CURLOPT_HEADERDATA, &answer);
        curl_easy_setopt (handle, CURLOPT_HTTPHEADER, headerList);

        if (caFile.isNotEmpty())
            curl_easy_setopt (handle, CURLOPT_CAINFO, caFile.toRawUTF8());

        // A POST with an empty body, as from endAllSessions, still gets POSTFIELDS, so it goes out
        // with an explicit empty body.
        if (method == "POST" || ! body.empty())
        {
            curl_easy_setopt (handle, CURLOPT_POSTFIELDS, body.c_str());
            // An explicit size keeps libcurl from measuring the body with strlen.
            curl_easy_setopt (handle, CURLOPT_POSTFIELDSIZE, (long) body.size());
        }

        answer.ok = curl_easy_perform (handle) == CURLE_OK;
        // The status is read even after a failed transfer, so a stream cut after its headers can
        // show 200 with ok false; isSuccess needs both.
        curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &answer.status);
        curl_slist_free_all (headerList);
        curl_easy_cleanup (handle);
        return answer;
    }

    bool isSuccess (const Answer& answer)
    {
        return answer.ok && answer.status == 200;
    }

    // Sends every field, defaults included (-1, 0, false), so the server sees the whole rule; a
    // missing body becomes JSON null.
    nlohmann::json toJson (const FaultRule& rule)
    {
        return { { "pathContains", rule.pathContains },
                 { "count", rule.count },
                 { "status", rule.status },
                 { "closeAfterBytes", rule.closeAfterBytes },
                 { "corruptByteAt", rule.corruptByteAt },
                 { "bytesPerSecond", rule.bytesPerSecond },
                 { "noContent", rule.noContent },
                 { "emptyOk", rule.emptyOk },
                 { "dropSetCookie", rule.dropSetCookie },
                 { "garbleSetCookie", rule.garbleSetCookie },
                 { "invalidJson", rule.invalidJson },
                 { "extraFileName", rule.extraFileName },
                 { "body", rule.body.has_value() ? nlohmann::json (*rule.body) : nlohmann::json() },
                 { "appendBlanks", rule.appendBlanks },
                 { "unannounced", rule.unannounced } };
    }

    // Escapes the text as a URL parameter, so an '&' or '=' in a user name or password cannot
    // split the form.
    std::string formValue (const juce::String& text)
    {
        return juce::URL::addEscapeChars (text, true).toStdString();
    }
}

//==============================================================================
const ContentServer& ContentServer::get()
{
    // Built once on the first call and shared by every test; a failed load resets the result, so
    // no partial addresses from an incomplete file remain.
    static const ContentServer server = []
    {
        ContentServer result;
        auto* folder = std::getenv ("PELIO_TEST_SERVER_DIR");

        if (folder == nullptr || ! result.loadEnvironmentFile (juce::File (juce::String (folder)).getChildFile ("server.env")))
            result = {};

        return result;
    }();

    // Checked on every call, so each test that asks for a missing server fails, not only the
    // first.
    if (server.baseUrl.isEmpty())
        ADD_FAILURE() << "No reference content server: register the suite with SERVER (PELIO_TEST_SERVER_DIR names the folder of its server.env).";

    return server;
}

bool ContentServer::loadEnvironmentFile (const juce::File& file)
{
    // A missing file yields no lines, so every value stays empty and the method returns false.
    juce::StringArray lines;
    file.readLines (lines);
    juce::StringPairArray values;

    // Splits at the first '=' only: "PELIO_DEMO_PASSWORD = a=b" gives the value "a=b". Lines
    // without '=' are skipped, and a repeated key replaces the earlier value.
    for (auto& line : lines)
        if (line.contains ("="))
            values.set (line.upToFirstOccurrenceOf ("=", false, false).trim(), line.fromFirstOccurrenceOf ("=", false, false).trim());

    baseUrl = values["PELIO_SERVER_URL"];
    authUrl = values["PELIO_AUTH_URL"];
    caFile = values["PELIO_CA_BUNDLE"];
    adminUrl = values["PELIO_ADMIN_URL"];
    untrustedUrl = values["PELIO_UNTRUSTED_URL"];
    wrongHostUrl = values["PELIO_WRONG_HOST_URL"];
    user = values["PELIO_DEMO_USER"];
    password = values["PELIO_DEMO_PASSWORD"];
    otherUser = values["PELIO_OTHER_USER"];
    otherPassword = values["PELIO_OTHER_PASSWORD"];
    serverFolder = values["PELIO_SERVER_DIR"];

    // Only these four addresses are required; the other values may stay empty.
    return baseUrl.isNotEmpty() && authUrl.isNotEmpty() && caFile.isNotEmpty() && adminUrl.isNotEmpty();
}

void ContentServer::exportEnvironment() const
{
    // The last argument 1 overwrites values already in the environment.
    setenv ("PELIO_SERVER_URL", baseUrl.toRawUTF8(), 1);
    setenv ("PELIO_AUTH_URL", authUrl.toRawUTF8(), 1);
    setenv ("PELIO_CA_BUNDLE", caFile.toRawUTF8(), 1);
}

//==============================================================================
bool ContentServer::addFault (const FaultRule& rule) const
{
    return isSuccess (request ("POST", adminUrl + "/faults", toJson (rule).dump(), { "Content-Type: application/json" }));
}

bool ContentServer::clearFaults() const
{
    return isSuccess (request ("DELETE", adminUrl + "/faults"));
}

std::vector<LoggedRequest> ContentServer::getRequestLog() const
{
    std::vector<LoggedRequest> result;
    auto answer = request ("GET", adminUrl + "/log");

    if (! isSuccess (answer))
        return result;

    // Missing keys take the defaults given to value(). Any JSON error, such as malformed text or
    // an entry that is not an object, drops the whole log instead of returning part of it.
    try
    {
        for (auto& entry : nlohmann::json::parse (answer.body))
        {
            LoggedRequest logged;
            logged.method = entry.value ("method", std::string());
            logged.path = entry.value ("path", std::string());
            logged.query = entry.value ("query", std::string());
            logged.httpVersion = entry.value ("httpVersion", std::string());
            logged.hadCookie = entry.value ("hadCookie", false);
            logged.status = entry.value ("status", 0);
            logged.connection = entry.value ("connection", std::string());
            logged.port = entry.value ("port", 0);
            logged.userAgent = entry.value ("userAgent", std::string());
            logged.bytesSent = entry.value ("bytesSent", (juce::int64) 0);
            result.push_back (logged);
        }
    }
    catch (const nlohmann::json::exception&)
    {
        result.clear();
    }

    return result;
}

bool ContentServer::clearRequestLog() const
{
    return isSuccess (request ("DELETE", adminUrl + "/log"));
}

juce::String ContentServer::fetchFileList (int productId) const
{
    // Signs in afresh with the demo account on every call.
    auto cookies = signIn (user, password);

    if (cookies.isEmpty())
        return {};

    auto answer = request ("GET", baseUrl + "/products/urls/3.0.19/windows/" + juce::String (productId) + "/", {},
                           { cookies.toStdString() }, caFile);
    return isSuccess (answer) ? juce::String::fromUTF8 (answer.body.data(), (int) answer.body.size()) : juce::String();
}

//==============================================================================
juce::String ContentServer::signIn (const juce::String& userName, const juce::String& userPassword) const
{
    // The leading '&' only adds an empty first pair to the form.
    auto body = "&username=" + formValue (userName) + "&password=" + formValue (userPassword);
    auto answer = request ("POST", baseUrl + "/login/pelio/", body, { "Content-Type: application/x-www-form-urlencoded" }, caFile);

    // Fails on any non-200 answer, and also when no cookie came back, as under a dropSetCookie
    // rule.
    if (! isSuccess (answer) || answer.setCookies.empty())
        return {};

    juce::StringArray pairs;

    // Keeps only the name=value part before the first ';': "b=2; Path=/" becomes "b=2".
    for (auto& cookie : answer.setCookies)
        pairs.add (juce::String (cookie).upToFirstOccurrenceOf (";", false, false).trim());

    // A case-sensitive sort makes the line independent of header order: "x=1" and "a=2" give
    // "Cookie: a=2; x=1".
    pairs.sort (false);
    return "Cookie: " + pairs.joinIntoString ("; ");
}

bool ContentServer::offerUpdate (const juce::String& version) const
{
    nlohmann::json body = { { "version", version.toStdString() } };
    return isSuccess (request ("POST", adminUrl + "/update", body.dump(), { "Content-Type: application/json" }));
}

bool ContentServer::offerUpdate (const juce::String& version, const juce::String& checksum) const
{
    nlohmann::json body = { { "version", version.toStdString() }, { "sha256", checksum.toStdString() } };
    return isSuccess (request ("POST", adminUrl + "/update", body.dump(), { "Content-Type: application/json" }));
}

bool ContentServer::endAllSessions() const
{
    return isSuccess (request ("POST", adminUrl + "/sessions/end"));
}

nlohmann::json ContentServer::getCrashUploads() const
{
    auto answer = request ("GET", adminUrl + "/crashes");
    // Parsing without exceptions turns bad text into a value that is not an array, so a failure of
    // either kind returns an empty array.
    auto result = nlohmann::json::parse (answer.body, nullptr, false);
    return isSuccess (answer) && result.is_array() ? result : nlohmann::json::array();
}

bool ContentServer::clearCrashUploads() const
{
    return isSuccess (request ("DELETE", adminUrl + "/crashes"));
}

} // namespace test
