#pragma once

#include "server/AccountStore.h"
#include "server/ContentStore.h"
#include "server/CrashStore.h"
#include "server/DocumentBuilder.h"
#include "server/FaultRules.h"
#include "server/ReplyWriter.h"
#include "server/ServerData.h"

#include <memory>
#include <mutex>
#include <optional>

namespace httplib
{
class Server;
struct Request;
struct Response;
}

namespace server
{

/**
    The API half of the content server, behind nginx on a loopback port:
    sign-in and sign-out, the catalogue, file lists, product documents, the
    update manifest, crash uploads and release notes, the "/served/" copies
    of the files, and a few helpers for testing HTTP clients.

    Paths that need an account answer 403 without a valid session cookie.
    Every answer passes the fault rules before it is written.

    bind(), run() and stop() are called by the main thread; the requests are
    served on the HTTP library's worker threads, which share only read-only
    data and the thread-safe stores.
*/
class ApiService
{
public:
    ApiService (const ServerData& data, const ContentStore& content, AccountStore& accounts,
                FaultRules& faults, CrashStore& crashes);
    ~ApiService();

    /** Listens on 127.0.0.1 on a free port; returns the port, or -1. */
    int bind();

    /** Serves until stop() is called. */
    void run();
    void stop();

    /** The version the update manifest offers ("" for none); the installer stays the
        data's. The manifest's "sha256" is the installer's own checksum unless a
        replacement is given ("" leaves the member out). Any thread.
    */
    void setUpdateOffer (const std::string& version, std::optional<std::string> checksumReplacement = std::nullopt);
    std::string getUpdateOffer() const;
    std::optional<std::string> getUpdateChecksumReplacement() const;

private:
    using Handler = Reply (ApiService::*) (const httplib::Request&);

    void addRoute (const char* method, const char* pattern, Handler handler);
    const AccountStore::Account* getSessionAccount (const httplib::Request& request) const;
    static std::string getBaseUrl (const httplib::Request& request);
    static std::map<std::string, std::string> getCookies (const httplib::Request& request);

    Reply login (const httplib::Request&);
    Reply logout (const httplib::Request&);
    Reply ownedProducts (const httplib::Request&);
    Reply fileList (const httplib::Request&);
    Reply productDocument (const httplib::Request&);
    Reply updateManifest (const httplib::Request&);
    Reply crashUpload (const httplib::Request&);
    Reply releaseNotes (const httplib::Request&);
    Reply servedFile (const httplib::Request&);
    Reply testRedirect (const httplib::Request&);
    Reply testEcho (const httplib::Request&);
    Reply testBytes (const httplib::Request&);

    /** The product a file-list or product-document request names, when the session's
        account owns it and the platform is known; otherwise null and the refusal.
    */
    const Product* findRequestedProduct (const httplib::Request& request, const std::string& platform, Reply& refusal) const;

    const ServerData& data;
    const ContentStore& content;
    AccountStore& accounts;
    FaultRules& faults;
    CrashStore& crashes;
    DocumentBuilder documents;
    std::unique_ptr<httplib::Server> http;

    mutable std::mutex updateLock;
    std::string updateOffer;
    std::optional<std::string> updateChecksumReplacement;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApiService)
};

} // namespace server
