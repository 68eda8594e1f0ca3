/*
 * Drives the account session against the test content server: signing in with credentials,
 * resuming from stored cookies, signing out, and the failures of refused credentials, server
 * errors, unreachable hosts, untrusted certificates and deletion mid-request. The helpers wrap the
 * asynchronous calls: each starts a request, pumps the message loop until the callback fills an
 * optional, and checks that the session's current request id is set while the request runs and
 * back to -1 afterwards. Assertions read the files the session writes into the application data
 * folder and the server's request log, and the log messages are searched for passwords and cookie
 * values.
 */
#include "net/ServerLogin.h"
#include "platform/Locations.h"
#include "platform/PrivateFile.h"
#include "services/SafeJson.h"
#include "tests/net/ServerTestSupport.h"

#include <gtest/gtest.h>

/*  The account session against the reference content server. */

using Orvo::ServerLogin;
using Result = Orvo::DownloadManager::DownloadResult;

namespace
{
juce::File dataFolder()
{
    // The folder is created on every call, so paths can be built in it before any session has
    // written there.
    auto folder = Locations::getApplicationDataFolder();
    folder.createDirectory();
    return folder;
}

juce::File dataFile (const juce::String& name) { return dataFolder().getChildFile (name); }

std::unique_ptr<ServerLogin> makeSession (const juce::String& serverUrl)
{
    // Every session here shares one data folder, so a session made later sees what an earlier one
    // stored; the resume tests depend on that.
    return std::make_unique<ServerLogin> (dataFolder().getFullPathName(), "pelio", serverUrl);
}

/** Signs in and waits for the answer. */
Result signIn (ServerLogin& session, const juce::String& user, const juce::String& password)
{
    // The callback fills the optional and runMessagesUntil keeps the loop turning until it has; if
    // the wait times out, value_or gives a default Result so the caller's checks fail instead of
    // the optional throwing.
    std::optional<Result> result;
    auto id = session.loginWithCredentials (user, password, {}, [&] (Result r)
                                            { result.emplace (std::move (r)); });
    EXPECT_EQ (session.getCurrentRequestId(), id);
    EXPECT_TRUE (test::runMessagesUntil ([&]
                                         { return result.has_value(); }));
    // -1 is the id while nothing is in flight, so this shows the session cleared the id by the
    // time the answer was delivered.
    EXPECT_EQ (session.getCurrentRequestId(), -1);
    return result.value_or (Result());
}

void signOut (ServerLogin& session)
{
    session.logout();
    // logout starts a request instead of finishing at once, so the id must be set right after the
    // call, and the loop is pumped until it returns to -1.
    EXPECT_NE (session.getCurrentRequestId(), -1);
    EXPECT_TRUE (test::runMessagesUntil ([&]
                                         { return session.getCurrentRequestId() == -1; }));
}

nlohmann::json readJson (const juce::File& file)
{
    nlohmann::json document;
    EXPECT_TRUE (Orvo::SafeJson::parse (file.loadFileAsString(), document)) << file.getFullPathName();
    return document;
}

/** The cookie values of a set-cookie header, and which of them carry an expiry date. */
std::map<std::string, std::pair<std::string, bool>> cookiesOf (const Result& result)
{
    // Keys and values are read by index because one response may carry several set-cookie headers,
    // and each value may hold several cookies that splitCookies separates. For example "sid=abc;
    // expires=...; path=/" gives sid → {abc, true}, while "csrf=x; path=/" gives csrf → {x,
    // false}; a later cookie of the same name overwrites an earlier one.
    std::map<std::string, std::pair<std::string, bool>> cookies;

    for (int i = 0; i < result.responseHeaders.size(); ++i)
    {
        // Header names are matched without regard to case, so "Set-Cookie" counts as well.
        if (! result.responseHeaders.getAllKeys()[i].equalsIgnoreCase ("set-cookie"))
            continue;

        for (auto& cookie : ServerLogin::splitCookies (result.responseHeaders.getAllValues()[i]))
        {
            auto nameValue = cookie.upToFirstOccurrenceOf (";", false, false).trim();
            auto name = nameValue.upToFirstOccurrenceOf ("=", false, false).toStdString();
            auto value = nameValue.fromFirstOccurrenceOf ("=", false, false).toStdString();
            cookies[name] = { value, cookie.contains ("; expires=") };
        }
    }

    return cookies;
}

void expectNoSecretsLogged (const std::vector<std::string>& secrets)
{
    auto log = test::logMessages().joinIntoString ("\n");
    // No cookie header line may reach the log at all, whatever its value.
    EXPECT_FALSE (log.containsIgnoreCase ("cookie:")) << log;

    for (auto& secret : secrets)
    {
        // Values of three characters or fewer are skipped so that very short text cannot match
        // unrelated log words.
        if (secret.size() > 3)
        {
            EXPECT_FALSE (log.contains (juce::String (secret))) << secret;
        }
    }
}
} // namespace

//==============================================================================
TEST (ServerLogin, SignInStoresAccountAvatarAndOnlyPersistentCookies)
{
    auto& server = test::useContentServer();
    auto session = makeSession (server.baseUrl);
    ASSERT_EQ (session->getUsername(), "");

    auto result = signIn (*session, server.user, server.password);

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (session->getLastError(), "");
    EXPECT_EQ (juce::String (session->getUsername()), server.user);
    EXPECT_FALSE (session->getFirstName().empty());
    EXPECT_FALSE (session->getFullName().empty());

    auto credentials = dataFile ("credentials_pelio.json");
    ASSERT_TRUE (credentials.existsAsFile());
    EXPECT_TRUE (PrivateFile::isPrivate (credentials));
    EXPECT_EQ (juce::String (readJson (credentials).value ("username", "")), server.user);

    auto avatar = dataFile ("avatar.png");
    EXPECT_EQ (session->getAvatarFile(), avatar.getFullPathName());
    ASSERT_TRUE (avatar.existsAsFile());
    EXPECT_GT (avatar.getSize(), 0);
    EXPECT_TRUE (PrivateFile::isPrivate (avatar));

    // Every cookie of the answer is sent from now on; only those with an expiry date are saved.
    auto cookies = cookiesOf (result);
    ASSERT_FALSE (cookies.empty());
    auto header = session->getCookieHeader();
    auto saved = readJson (dataFile ("cookies_pelio.json"));
    bool anyPersistent = false;

    for (auto& [name, valueAndPersistent] : cookies)
    {
        auto& [value, persistent] = valueAndPersistent;
        EXPECT_TRUE (header.contains (juce::String (name + "=" + value))) << name;
        // A session cookie found in the file, or a persistent one missing from it, both fail this
        // check.
        EXPECT_EQ (saved.contains (name), persistent) << name;
        anyPersistent = anyPersistent || persistent;

        if (persistent)
        {
            // Each saved entry holds only the value, for example {"value": "abc"} for sid=abc.
            EXPECT_EQ (saved[name], nlohmann::json ({ { "value", value } })) << name;
        }
    }

    // At least one persistent cookie must exist, or the file checks above would pass without
    // testing anything.
    EXPECT_TRUE (anyPersistent);
    EXPECT_TRUE (PrivateFile::isPrivate (dataFile ("cookies_pelio.json")));

    // The request was a POST of the form body; the second sign-in sends the avatar's digest.
    auto requests = test::requestsTo ("/login/pelio/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    // The first sign-in sends no cookie because none was stored before it.
    EXPECT_FALSE (requests[0].hadCookie);

    // The password and every cookie value count as secrets that must not appear in the log.
    std::vector<std::string> secrets { server.password.toStdString() };

    for (auto& [name, valueAndPersistent] : cookies)
        secrets.push_back (valueAndPersistent.first);

    expectNoSecretsLogged (secrets);
}

TEST (ServerLogin, RefusedSignInSetsLastErrorAndStoresNothing)
{
    auto& server = test::useContentServer();
    auto session = makeSession (server.baseUrl);

    auto result = signIn (*session, server.user, "not the password");

    // ok only means an HTTP answer arrived; the refusal itself is reported through getLastError.
    EXPECT_TRUE (result.ok) << "the server answered";
    EXPECT_FALSE (session->getLastError().empty());
    EXPECT_EQ (session->getUsername(), "");
    EXPECT_FALSE (dataFile ("credentials_pelio.json").exists());
    EXPECT_FALSE (dataFile ("avatar.png").exists());
    expectNoSecretsLogged ({ "not the password" });

    // A later success clears the error.
    signIn (*session, server.user, server.password);
    EXPECT_EQ (session->getLastError(), "");
}

TEST (ServerLogin, ResumesAStoredSessionWithItsCookies)
{
    auto& server = test::useContentServer();

    {
        // This session is destroyed at the end of the block, so the next one must rebuild its
        // state from the stored files alone.
        auto first = makeSession (server.baseUrl);
        ASSERT_TRUE (signIn (*first, server.user, server.password).ok);
    }

    // Clearing the log leaves only the resume's requests to count.
    server.clearRequestLog();
    auto session = makeSession (server.baseUrl);
    // Username and cookie header come from the stored files at construction, before any request is
    // made.
    EXPECT_EQ (juce::String (session->getUsername()), server.user);
    EXPECT_NE (session->getCookieHeader(), "");

    std::optional<Result> result;
    auto id = session->loginWithStoredCookies ([&] (Result r)
                                               { result.emplace (std::move (r)); });
    // A positive id means a request started; -1 is returned when there is nothing to resume, as
    // the sign-out test shows.
    EXPECT_GT (id, 0);
    EXPECT_EQ (session->getCurrentRequestId(), id);
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return result.has_value(); }));

    EXPECT_TRUE (result->ok) << result->error;
    EXPECT_EQ (session->getLastError(), "");
    EXPECT_EQ (juce::String (session->getUsername()), server.user);

    auto requests = test::requestsTo ("/login/pelio/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST") << "the avatar's digest is the body";
    EXPECT_TRUE (requests[0].hadCookie);

    // The session's requests carry its cookies.
    std::optional<Result> owned;
    session->serverGet (server.baseUrl + "/products/owned/", [&] (Result r)
                        { owned.emplace (std::move (r)); });
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return owned.has_value(); }));
    EXPECT_TRUE (owned->ok) << owned->error;
    // The owned-products request went through the session, and the server log shows it carried the
    // cookie header.
    EXPECT_TRUE (test::requestsTo ("/products/owned/").at (0).hadCookie);
}

TEST (ServerLogin, ResumingWithoutAvatarSendsAGetWithoutBody)
{
    auto& server = test::useContentServer();

    {
        auto first = makeSession (server.baseUrl);
        ASSERT_TRUE (signIn (*first, server.user, server.password).ok);
    }

    // Without the avatar file there is no digest for the body, so the resume must fall back to a
    // GET.
    dataFile ("avatar.png").deleteFile();
    server.clearRequestLog();

    auto session = makeSession (server.baseUrl);
    std::optional<Result> result;
    session->loginWithStoredCookies ([&] (Result r)
                                     { result.emplace (std::move (r)); });
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return result.has_value(); }));

    auto requests = test::requestsTo ("/login/pelio/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_TRUE (requests[0].hadCookie);
}

TEST (ServerLogin, SignOutFollowsTheServersAnswer)
{
    auto& server = test::useContentServer();
    auto session = makeSession (server.baseUrl);
    ASSERT_TRUE (signIn (*session, server.user, server.password).ok);
    // Captured before signing out so the empty header afterwards is shown to be a change, not the
    // starting state.
    auto before = session->getCookieHeader();
    server.clearRequestLog();

    signOut (*session);

    auto requests = test::requestsTo ("/logout/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_TRUE (requests[0].hadCookie);
    EXPECT_EQ (session->getLastError(), "");

    // The server deleted both cookies: nothing is sent or stored any more.
    EXPECT_NE (before, "");
    EXPECT_EQ (session->getCookieHeader(), "");
    EXPECT_FALSE (dataFile ("cookies_pelio.json").exists());

    std::optional<Result> resumed;
    // With no cookies left there is nothing to resume, so no request starts and -1 comes back.
    EXPECT_EQ (session->loginWithStoredCookies ([&] (Result r)
                                                { resumed.emplace (std::move (r)); }),
               -1);

    // Signing out while signed out still asks the server, without cookies.
    auto signedOut = makeSession (server.baseUrl);
    // Removing the credentials file and reloading gives a session with no stored state, though the
    // data folder is the same.
    dataFile ("credentials_pelio.json").deleteFile();
    signedOut->loadState();
    ASSERT_EQ (signedOut->getCookieHeader(), "");
    server.clearRequestLog();

    signOut (*signedOut);
    requests = test::requestsTo ("/logout/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_FALSE (requests[0].hadCookie);
}

TEST (ServerLogin, SignInBodyEscapesTheCredentials)
{
    auto& server = test::useContentServer();

    // The echo helper stands in for the sign-in path ("#" keeps the appended
    // path out of the request), so that the body can be seen.
    auto session = makeSession (server.baseUrl + "/test/echo#");

    auto result = signIn (*session, "a+b c", "p&w (1)");
    nlohmann::json echo;
    ASSERT_TRUE (Orvo::SafeJson::parse (result.data.toString(), echo)) << result.data.toString();
    EXPECT_EQ (echo.value ("method", ""), "POST");
    // "+" becomes %2B, a space %20, "&" %26 and the parentheses %28 and %29, so the values cannot
    // split the form fields; the body begins with "&" before the first field.
    EXPECT_EQ (echo.value ("body", ""), "&username=a%2Bb%20c&password=p%26w%20%281%29");

    // A password without a username is not sent; with nothing to send the request is a GET.
    auto withoutUser = signIn (*session, {}, "secret");
    ASSERT_TRUE (Orvo::SafeJson::parse (withoutUser.data.toString(), echo));
    EXPECT_EQ (echo.value ("method", ""), "GET");
    // The default "x" shows the body key is present and empty rather than missing.
    EXPECT_EQ (echo.value ("body", "x"), "");
}

TEST (ServerLogin, ServerWithAnUntrustedCertificateIsRefused)
{
    auto& server = test::useContentServer();
    auto session = makeSession (server.untrustedUrl);

    auto result = signIn (*session, server.user, server.password);

    EXPECT_FALSE (result.ok);
    // httpCode 0 means no HTTP status was received at all, and the error text must name the
    // certificate.
    EXPECT_EQ (result.httpCode, 0);
    EXPECT_TRUE (juce::String (session->getLastError()).containsIgnoreCase ("certificate")) << session->getLastError();
    EXPECT_FALSE (dataFile ("credentials_pelio.json").exists());
    EXPECT_EQ (session->getCookieHeader(), "");
    expectNoSecretsLogged ({ server.password.toStdString() });
}

TEST (ServerLogin, TransportFailureAndServerErrorSetLastError)
{
    auto& server = test::useContentServer();

    // The rule lasts until faults goes out of scope, so each /login/ request made in this test is
    // answered with 503.
    test::Faults faults (test::answering ("/login/", 503));

    auto session = makeSession (server.baseUrl);
    auto result = signIn (*session, server.user, server.password);

    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.httpCode, 503);
    EXPECT_EQ (session->getLastError(), "") << "libcurl has nothing to say about a status";
    EXPECT_FALSE (dataFile ("credentials_pelio.json").exists());

    auto unreachable = makeSession ("https://127.0.0.1:9");
    auto refused = signIn (*unreachable, server.user, server.password);
    EXPECT_FALSE (refused.ok);
    // The unreachable session gets a transport error, which, unlike a status, fills getLastError.
    EXPECT_FALSE (unreachable->getLastError().empty());
}

TEST (ServerLogin, DeletingTheSessionCancelsItsRequests)
{
    auto& server = test::useContentServer();

    // The throttled login body keeps the sign-in in flight while messages are pumped, so the
    // session is deleted mid-request.
    test::Faults faults (test::throttled ("/login/", 10));

    int calls = 0;
    auto session = makeSession (server.baseUrl);
    session->loginWithCredentials (server.user, server.password, {}, [&] (Result)
                                   { ++calls; });
    test::runMessages (500);
    // Destroying the session must cancel its request: the callback never runs and no credentials
    // are written, even after more messages are pumped.
    session.reset();

    test::runMessages (300);
    EXPECT_EQ (calls, 0);
    EXPECT_FALSE (dataFile ("credentials_pelio.json").exists());
}
