/*
 * Runs the HTTP API that the client application talks to, mapping each route to a member handler
 * that returns a Reply. addRoute() wraps every handler: it first asks the fault rules for a rule
 * for the request path, skips the handler when that rule replaces the answer, and hands the Reply
 * and the rule to ReplyWriter, which writes the response. Sign-in state lives in AccountStore and
 * reaches handlers through two cookies; product documents come from the documents builder over the
 * server data, content store and fault rules. The update offer is the only state changed at run
 * time, and updateLock guards it.
 */
#include "server/ApiService.h"
#include "server/TextTools.h"

#include <httplib.h>

namespace server
{

namespace
{
    // Builds a Set-Cookie value. A persistent cookie gets both an absolute expiry and a Max-Age in
    // whole seconds, clamped at zero; 30 days ahead gives about 2592000. A non-persistent cookie
    // gets neither, so the client keeps it only while it runs, and expires is not used.
    std::string cookieHeader (const char* name, const std::string& value, juce::int64 expires, bool persistent)
    {
        // "expires" in lower case: clients of this protocol look for exactly that attribute name.
        auto header = std::string (name) + "=" + value;

        if (persistent)
            header += "; expires=" + TextTools::toHttpDate (expires)
                    + "; Max-Age=" + std::to_string (std::max<juce::int64> (0, (expires - juce::Time::currentTimeMillis()) / 1000));

        return header + "; path=/; secure; HttpOnly; SameSite=Lax";
    }

    void addSessionCookies (Reply& reply, const AccountStore::Tokens& tokens)
    {
        // One timestamp serves the persistent cookie; the session cookie's expiry of 0 is not used
        // because that cookie is not persistent.
        auto now = juce::Time::currentTimeMillis();
        reply.headers.emplace_back ("Set-Cookie", cookieHeader (AccountStore::rememberCookie, tokens.remember, now + AccountStore::rememberLifetimeMs, true));
        reply.headers.emplace_back ("Set-Cookie", cookieHeader (AccountStore::sessionCookie, tokens.session, 0, false));
    }

    void addDeletedCookies (Reply& reply)
    {
        for (auto* name : { AccountStore::rememberCookie, AccountStore::sessionCookie })
            reply.headers.emplace_back ("Set-Cookie", std::string (name) + "=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; path=/; secure; HttpOnly");
    }

    std::string contentTypeOf (const std::string& path)
    {
        // The extension test ignores case, so PHOTO.PNG is image/png; anything unrecognised is
        // sent as raw bytes.
        auto name = juce::String (path).toLowerCase();

        if (name.endsWith (".png"))  return "image/png";
        if (name.endsWith (".webp")) return "image/webp";
        if (name.endsWith (".svg"))  return "image/svg+xml";
        if (name.endsWith (".json")) return "application/json";
        return "application/octet-stream";
    }

    /** The test pattern of /test/bytes: byte i is i modulo 251. */
    std::string testPattern (juce::int64 size)
    {
        // The pattern restarts every 251 bytes: byte 251 is 0 again and byte 300 is 49. testBytes
        // has already range-checked size before this allocation.
        std::string bytes ((size_t) size, '\0');

        for (juce::int64 i = 0; i < size; ++i)
            bytes[(size_t) i] = (char) (i % 251);

        return bytes;
    }
}

//==============================================================================
ApiService::ApiService (const ServerData& dataToUse, const ContentStore& contentToUse, AccountStore& accountsToUse,
                        FaultRules& faultsToUse, CrashStore& crashesToUse)
    : data (dataToUse),
      content (contentToUse),
      accounts (accountsToUse),
      faults (faultsToUse),
      crashes (crashesToUse),
      documents (dataToUse, contentToUse, faultsToUse),
      http (std::make_unique<httplib::Server>())
{
    // The offer starts from the data file only when the file marks an update as offered; otherwise
    // it keeps its initial value until the admin endpoint sets one.
    if (data.update.offered)
        updateOffer = data.update.version;

    // Throttled answers hold a worker for their whole length; many clients stream at once.
    http->new_task_queue = [] { return new httplib::ThreadPool (64); };
    // Read and write timeouts of 60 seconds limit how long a stalled client can hold one of the 64
    // workers.
    http->set_read_timeout (60, 0);
    http->set_write_timeout (60, 0);
    // 256 << 20 is 256 MiB, the largest request body accepted, which is the same cap testBytes
    // puts on its answers.
    http->set_payload_max_length ((size_t) 256 << 20);

    // Capture groups become request.matches. For /products/urls/, group 2 is the platform and
    // group 3 the product id; for /products/list/, they are groups 1 and 2. findRequestedProduct()
    // always reads the id from the last group.
    addRoute ("GET",  "/login/([a-z0-9]+)/", &ApiService::login);
    addRoute ("POST", "/login/([a-z0-9]+)/", &ApiService::login);
    addRoute ("GET",  "/logout/", &ApiService::logout);
    addRoute ("GET",  "/products/owned/", &ApiService::ownedProducts);
    addRoute ("GET",  "/products/urls/([^/]+)/([^/]+)/(-?[0-9]+)/", &ApiService::fileList);
    addRoute ("GET",  "/products/list/([^/]+)/(-?[0-9]+)\\.json", &ApiService::productDocument);
    addRoute ("GET",  "/update/([^/]+)/", &ApiService::updateManifest);
    addRoute ("POST", "/crash/", &ApiService::crashUpload);
    addRoute ("GET",  "/version/", &ApiService::releaseNotes);
    addRoute ("GET",  "/served/(.+)", &ApiService::servedFile);
    addRoute ("GET",  "/test/redirect", &ApiService::testRedirect);
    addRoute ("GET",  "/test/echo", &ApiService::testEcho);
    addRoute ("POST", "/test/echo", &ApiService::testEcho);
    addRoute ("GET",  "/test/bytes", &ApiService::testBytes);
    // Both byte routes share one handler, which tells them apart by request.path.
    addRoute ("GET",  "/test/chunked", &ApiService::testBytes);
}

ApiService::~ApiService() = default;

void ApiService::addRoute (const char* method, const char* pattern, Handler handler)
{
    // Runs on a worker thread for each matching request; handler is a member pointer called on
    // this service.
    auto serve = [this, handler] (const httplib::Request& request, httplib::Response& response)
    {
        // A rule is looked up by path for every request, before any handler work.
        auto rule = faults.take (request.path);

        // A rule that replaces the answer stands for a server that failed before doing anything.
        auto replaced = rule.has_value() && (rule->status != 0 || rule->noContent || rule->emptyOk);
        // When the rule replaces the answer, the handler never runs and an empty Reply goes to the
        // writer; any other rule still reaches the writer along with the handler's reply.
        auto reply = replaced ? Reply() : (this->*handler) (request);
        ReplyWriter::write (std::move (reply), rule.has_value() ? &*rule : nullptr, response);
    };

    // Only GET is tested for; any other method string is registered as POST.
    if (std::string (method) == "GET")
        http->Get (pattern, serve);
    else
        http->Post (pattern, serve);
}

int ApiService::bind()
{
    // Listens on loopback only and returns the chosen port, or -1.
    return http->bind_to_any_port ("127.0.0.1");
}

void ApiService::run()
{
    http->listen_after_bind();
}

void ApiService::stop()
{
    http->stop();
}

void ApiService::setUpdateOffer (const std::string& version, std::optional<std::string> checksumReplacement)
{
    // The offer and the checksum change together under one lock, so each getter sees values from a
    // completed call.
    std::lock_guard<std::mutex> guard (updateLock);
    updateOffer = version;
    updateChecksumReplacement = std::move (checksumReplacement);
}

std::optional<std::string> ApiService::getUpdateChecksumReplacement() const
{
    std::lock_guard<std::mutex> guard (updateLock);
    return updateChecksumReplacement;
}

// Returns a copy taken under the lock, because the admin endpoint may change the offer during a
// request.
std::string ApiService::getUpdateOffer() const
{
    std::lock_guard<std::mutex> guard (updateLock);
    return updateOffer;
}

//==============================================================================
std::string ApiService::getBaseUrl (const httplib::Request& request)
{
    // nginx names the address the client used; direct requests fall back to the Host header.
    auto base = request.get_header_value ("X-Pelio-Base-Url");
    return base.empty() ? "http://" + request.get_header_value ("Host") : base;
}

std::map<std::string, std::string> ApiService::getCookies (const httplib::Request& request)
{
    std::map<std::string, std::string> cookies;

    // Every Cookie header is parsed; emplace keeps the first value seen for a name, so a later
    // duplicate does not replace it.
    for (size_t i = 0; i < request.get_header_value_count ("Cookie"); ++i)
        for (auto& [name, value] : TextTools::parseCookies (request.get_header_value ("Cookie", i)))
            cookies.emplace (name, value);

    return cookies;
}

const AccountStore::Account* ApiService::getSessionAccount (const httplib::Request& request) const
{
    // Only the session cookie counts here; a persistent cookie alone does not sign a request in.
    auto cookies = getCookies (request);
    auto session = cookies.find (AccountStore::sessionCookie);
    return session != cookies.end() ? accounts.findSession (session->second) : nullptr;
}

const Product* ApiService::findRequestedProduct (const httplib::Request& request, const std::string& platform, Reply& refusal) const
{
    auto* account = getSessionAccount (request);
    // The id comes from the last capture group on every route; the patterns allow only an optional
    // minus and digits, so -3 parses as -3.
    auto id = juce::String (request.matches[request.matches.size() - 1].str()).getIntValue();
    auto* product = data.findProduct (id);

    // The checks run in this order, and the first to fail decides. A signed-out request gets 403
    // before any other check, and a signed-in request for platform mac gets 404 Unknown platform
    // even when the product exists.
    if (account == nullptr)
        refusal = Reply::error (403, "Not signed in");
    else if (platform != "windows")
        refusal = Reply::error (404, "Unknown platform");
    else if (product == nullptr)
        refusal = Reply::error (404, "Unknown product");
    else if (! ServerData::owns (account->spec, id))
        refusal = Reply::error (403, "This account does not own the product");
    else
        return product;

    // On every refusal the result is null, and refusal holds the reply to send.
    return nullptr;
}

//==============================================================================
Reply ApiService::login (const httplib::Request& request)
{
    // The product name from the path only shapes the credentials key in the answer.
    auto productName = request.matches[1].str();
    // Form fields come only from a URL-encoded POST body; a GET or a multipart request yields an
    // empty map and so falls through to resuming from cookies.
    auto form = request.method == "POST" && ! request.is_multipart_form_data() ? TextTools::parseForm (request.body)
                                                                                : std::map<std::string, std::string>();
    auto cookies = getCookies (request);
    const AccountStore::Account* account = nullptr;
    std::string previousRemember;

    // A non-empty username means a password sign-in; without one, the request tries to resume an
    // existing session.
    if (! form["username"].empty())
    {
        account = accounts.checkPassword (form["username"], form["password"]);

        if (account == nullptr)
            return Reply::json ({ { "status", "error" }, { "message", "Wrong e-mail address or password." } });
    }
    else
    {
        // Resuming tries the session cookie first, then the persistent one. The persistent token
        // is kept so that startSession() can revoke it once it has been replaced.
        previousRemember = cookies[AccountStore::rememberCookie];
        account = accounts.findSession (cookies[AccountStore::sessionCookie]);

        if (account == nullptr)
            account = accounts.findRemembered (previousRemember);

        if (account == nullptr)
        {
            auto reply = Reply::json ({ { "status", "error" }, { "message", "Your session has expired. Please sign in again." } });

            // Cookies are cleared only when the client sent some, so a client that sent none gets
            // no Set-Cookie headers.
            if (! cookies.empty())
                addDeletedCookies (reply);

            return reply;
        }
    }

    nlohmann::ordered_json answer;
    answer["status"] = "success";
    // The key joins the product name from the path into credentials_<name>_json; product abc gives
    // credentials_abc_json.
    answer["credentials_" + productName + "_json"] = { { "username", account->spec.email },
                                                       { "firstname", account->spec.firstName },
                                                       { "fullname", account->spec.fullName } };

    // The picture is sent only when the client's copy differs.
    if (form["avatar"] != account->avatarDigest)
        answer["avatar_png"] = TextTools::toBase64 (account->avatarPng.data(), account->avatarPng.size());

    auto reply = Reply::json (answer);
    // Every successful login, by password or by resuming, starts a fresh session and sets both
    // cookies. After a password sign-in previousRemember is empty, so no earlier persistent token
    // is revoked.
    addSessionCookies (reply, accounts.startSession (*account, previousRemember));
    return reply;
}

Reply ApiService::logout (const httplib::Request& request)
{
    auto cookies = getCookies (request);
    // Missing cookies become empty strings, which endSession() erases harmlessly; the reply is
    // success and clears both cookies either way.
    accounts.endSession (cookies[AccountStore::sessionCookie], cookies[AccountStore::rememberCookie]);

    auto reply = Reply::json ({ { "status", "success" } });
    addDeletedCookies (reply);
    return reply;
}

Reply ApiService::ownedProducts (const httplib::Request& request)
{
    auto* account = getSessionAccount (request);

    if (account == nullptr)
        return Reply::error (403, "Not signed in");

    // The catalogue is built from this account's spec and the request's base URL.
    return Reply::json (documents.catalogue (account->spec, getBaseUrl (request)));
}

Reply ApiService::fileList (const httplib::Request& request)
{
    Reply refusal;
    auto* product = findRequestedProduct (request, request.matches[2].str(), refusal);
    return product != nullptr ? Reply::json (documents.fileList (*product, getBaseUrl (request))) : refusal;
}

Reply ApiService::productDocument (const httplib::Request& request)
{
    Reply refusal;
    auto* product = findRequestedProduct (request, request.matches[1].str(), refusal);
    return product != nullptr ? Reply::json (documents.productDocument (*product)) : refusal;
}

Reply ApiService::updateManifest (const httplib::Request& request)
{
    // Needs no sign-in; the offer and checksum are read through the locked getters on each
    // request.
    return Reply::json (documents.updateManifest (request.matches[1].str(), getUpdateOffer(), getBaseUrl (request),
                                                  getUpdateChecksumReplacement()));
}

Reply ApiService::crashUpload (const httplib::Request& request)
{
    std::map<std::string, std::string> fields;
    const httplib::MultipartFormData* upload = nullptr;

    // A part named files that has a filename is the report, and the last such part wins. Parts
    // without a filename become plain fields; any other file part is ignored.
    for (auto& [name, part] : request.files)
    {
        if (name == "files" && ! part.filename.empty())
            upload = &part;
        else if (part.filename.empty())
            fields[name] = part.content;
    }

    if (upload == nullptr)
        return Reply::error (400, "No crash report in the upload");

    // A storage failure is a 500, while a request that lacks the report gets a 400.
    if (! crashes.store (fields, upload->filename, upload->content_type, upload->content))
        return Reply::error (500, "The crash report could not be stored");

    return Reply::json ({ { "status", "success" } });
}

Reply ApiService::releaseNotes (const httplib::Request& request)
{
    // family is matched lower-cased, so Orvo and orvo find the same notes.
    auto family = juce::String (request.get_param_value ("family")).toLowerCase().toStdString();
    auto notes = data.releaseNotes.find (family);

    // An unknown family gets a 404 with an empty body.
    if (notes == data.releaseNotes.end())
        return Reply::text (404, "");

    auto reply = Reply::text (200, notes->second);
    reply.contentType = "text/markdown; charset=utf-8";
    return reply;
}

Reply ApiService::servedFile (const httplib::Request& request)
{
    auto* file = content.find (request.matches[1].str());

    if (file == nullptr)
        return Reply::text (404, "Not found\n");

    Reply reply;
    // The reply carries the stored file object rather than its contents, and its type comes from
    // the storage path's extension.
    reply.file = file->file;
    reply.contentType = contentTypeOf (file->storagePath);
    reply.isJson = reply.contentType == "application/json";
    // Last-Modified is the stored modification time in HTTP date format.
    reply.headers.emplace_back ("Last-Modified", TextTools::toHttpDate (file->modificationTime));
    return reply;
}

//==============================================================================
Reply ApiService::testRedirect (const httplib::Request& request)
{
    auto target = request.get_param_value ("to");
    // times is clamped to 1–20; a missing value becomes 1, and non-numeric text parses as 0 and is
    // then raised to 1.
    auto times = juce::jlimit (1, 20, request.has_param ("times") ? juce::String (request.get_param_value ("times")).getIntValue() : 1);

    // Only paths of this server: the helper must not send clients elsewhere.
    if (target.empty() || target[0] != '/' || (target.size() > 1 && target[1] == '/'))
        return Reply::error (400, "\"to\" must be a path on this server");

    // "plain_port" ends the chain at a plain-HTTP address of this machine, for
    // clients that must refuse to leave https.
    auto plainPort = juce::String (request.get_param_value ("plain_port")).getIntValue();
    // plain_port affects only the last hop and only when it is between 1 and 65535; otherwise the
    // final Location is the path itself.
    auto finalTarget = plainPort > 0 && plainPort < 65536 ? "http://127.0.0.1:" + std::to_string (plainPort) + target : target;

    auto reply = Reply::text (302, "");
    reply.headers.emplace_back ("Location", times > 1 ? "/test/redirect?to=" + TextTools::escapeUrlSegment (target)
                                                           + "&times=" + std::to_string (times - 1)
                                                           + (plainPort > 0 ? "&plain_port=" + std::to_string (plainPort) : std::string())
                                                      : finalTarget);
    return reply;
}

Reply ApiService::testEcho (const httplib::Request& request)
{
    // Echoes the request back as JSON so that tests can see exactly what arrived.
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();

    for (auto& [name, value] : request.headers)
    {
        // Header names are lower-cased, so repeats that differ only in case merge into one key.
        auto key = juce::String (name).toLowerCase().toStdString();

        // nginx's own bookkeeping is not part of what the client sent.
        if (key == "x-pelio-base-url" || key == "connection" || key == "remote-addr" || key.rfind ("local-", 0) == 0
            || key.rfind ("remote-", 0) == 0)
            continue;

        // Repeated headers are joined with a comma and a space in the order they are stored; two
        // Accept headers a and b give "a, b".
        headers[key] = headers.contains (key) ? headers[key].get<std::string>() + ", " + value : value;
    }

    nlohmann::ordered_json params = nlohmann::ordered_json::object();

    for (auto& [name, value] : request.params)
        params[name] = value;

    auto files = nlohmann::ordered_json::array();

    for (auto& [name, part] : request.files)
        files.push_back ({ { "name", name },
                           { "filename", part.filename },
                           { "contentType", part.content_type },
                           { "size", part.content.size() },
                           { "contentBase64", TextTools::toBase64 (part.content.data(), part.content.size()) } });

    // query is the raw text after the first '?', as it stands in the target, while params holds
    // the parsed values.
    auto question = request.target.find ('?');

    nlohmann::ordered_json answer;
    answer["method"] = request.method;
    answer["path"] = request.path;
    answer["query"] = question == std::string::npos ? std::string() : request.target.substr (question + 1);
    answer["params"] = params;
    answer["headers"] = headers;
    answer["body"] = request.body;
    // The body appears twice, and the base64 copy keeps every byte of a binary body.
    answer["bodyBase64"] = TextTools::toBase64 (request.body.data(), request.body.size());
    answer["files"] = files;
    return Reply::json (answer);
}

Reply ApiService::testBytes (const httplib::Request& request)
{
    // A missing size gives an empty answer; the 256 MiB cap is the same as the payload limit set
    // in the constructor.
    auto size = request.has_param ("size") ? juce::String (request.get_param_value ("size")).getLargeIntValue() : 0;

    if (size < 0 || size > ((juce::int64) 256 << 20))
        return Reply::error (400, "size must be between 0 and 256 MiB");

    auto reply = Reply::text (200, testPattern (size));
    reply.contentType = "application/octet-stream";
    // The same bytes are marked chunked only on /test/chunked; /test/bytes leaves the flag false.
    reply.chunked = request.path == "/test/chunked";
    return reply;
}

} // namespace server
