/*
 * Serves the test-control endpoints listed in the header. Its handlers read or change the shared
 * fault rules, crash store, request log and account sessions, and the API service's update offer.
 * Every handler replies through answer(), so bodies are compact JSON and refusals are a 400 with a
 * message. The services it is given are held by reference and must outlive it; it owns only the
 * request log and the HTTP server.
 */
#include "server/AdminService.h"
#include "services/SafeJson.h"

#include <httplib.h>

namespace server
{

namespace
{
    void answer (httplib::Response& response, const nlohmann::json& document, int status = 200)
    {
        response.status = status;
        // dump(-1) writes compact JSON, and the replace handler substitutes invalid UTF-8 in
        // strings instead of throwing inside a worker thread.
        response.set_content (document.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
    }

    void answerError (httplib::Response& response, const std::string& message)
    {
        answer (response, { { "status", "error" }, { "message", message } }, 400);
    }

    // The shared body for every handler that has nothing else to report.
    const nlohmann::json success = { { "status", "success" } };
}

AdminService::AdminService (ApiService& apiToUse, AccountStore& accountsToUse, FaultRules& faultsToUse,
                            CrashStore& crashesToUse, const juce::File& accessLog)
    : api (apiToUse),
      accounts (accountsToUse),
      faults (faultsToUse),
      crashes (crashesToUse),
      requestLog (accessLog),
      http (std::make_unique<httplib::Server>())
{
    http->Get ("/health", [] (const httplib::Request&, httplib::Response& response)
    {
        answer (response, { { "status", "ok" } });
    });

    http->Get ("/faults", [this] (const httplib::Request&, httplib::Response& response)
    {
        answer (response, faults.toJson());
    });

    http->Post ("/faults", [this] (const httplib::Request& request, httplib::Response& response)
    {
        nlohmann::json document;
        FaultRule rule;
        std::string error;

        // Parsing and validation both finish before faults.add(), so a malformed body leaves the
        // rule list unchanged.
        if (! Orvo::SafeJson::parse (request.body, document))
            return answerError (response, "the body is not JSON");

        if (! FaultRule::fromJson (document, rule, error))
            return answerError (response, error);

        faults.add (rule);
        answer (response, success);
    });

    http->Delete ("/faults", [this] (const httplib::Request&, httplib::Response& response)
    {
        faults.clear();
        answer (response, success);
    });

    http->Get ("/log", [this] (const httplib::Request&, httplib::Response& response)
    {
        answer (response, requestLog.read());
    });

    http->Delete ("/log", [this] (const httplib::Request&, httplib::Response& response)
    {
        // clear() reports failure as false; only then is the answer a 400.
        if (requestLog.clear())
            answer (response, success);
        else
            answerError (response, "the request log cannot be emptied");
    });

    http->Get ("/crashes", [this] (const httplib::Request&, httplib::Response& response)
    {
        answer (response, crashes.toJson());
    });

    http->Delete ("/crashes", [this] (const httplib::Request&, httplib::Response& response)
    {
        crashes.clear();
        answer (response, success);
    });

    http->Get ("/update", [this] (const httplib::Request&, httplib::Response& response)
    {
        // The version string is passed on as it stands, empty included; sha256 appears only while
        // a replacement checksum is set.
        nlohmann::json document = { { "version", api.getUpdateOffer() } };

        if (auto replacement = api.getUpdateChecksumReplacement())
            document["sha256"] = *replacement;

        answer (response, document);
    });

    http->Post ("/update", [this] (const httplib::Request& request, httplib::Response& response)
    {
        nlohmann::json document;

        // version is required and must be a string; sha256 is optional, but if present it must be
        // a string too.
        if (! Orvo::SafeJson::parse (request.body, document) || ! document.is_object()
            || ! document.contains ("version") || ! document["version"].is_string()
            || (document.contains ("sha256") && ! document["sha256"].is_string()))
            return answerError (response, "expected {\"version\": \"...\"} with an optional \"sha256\": \"...\"");

        std::optional<std::string> checksum;

        if (document.contains ("sha256"))
            checksum = document["sha256"].get<std::string>();

        // A body without sha256 stores an empty optional, which clears any replacement set by an
        // earlier POST.
        api.setUpdateOffer (document["version"].get<std::string>(), checksum);
        answer (response, success);
    });

    http->Post ("/sessions/end", [this] (const httplib::Request&, httplib::Response& response)
    {
        accounts.endAllSessions();
        answer (response, success);
    });
}

AdminService::~AdminService() = default;

int AdminService::bind()
{
    // bind_to_any_port picks a free loopback port and returns it, or -1 on failure.
    return http->bind_to_any_port ("127.0.0.1");
}

void AdminService::run()
{
    // Blocks the calling thread until stop() is called from another thread.
    http->listen_after_bind();
}

void AdminService::stop()
{
    http->stop();
}

} // namespace server
