#pragma once

#include "server/ServerData.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace server
{

/**
    The accounts of the data file with their passwords and sessions.

    Every start gives each account a fresh random password; only a salted
    PBKDF2-SHA256 hash of it is kept. A sign-in opens a session, carried by
    two cookies: a persistent one that lets a client resume later and a
    non-persistent one for the running session, which the protected paths
    require.

    Any thread may call every method; one lock guards the sessions.
*/
class AccountStore
{
public:
    AccountStore() = default;

    struct Account
    {
        AccountSpec spec;
        std::string avatarPng;
        std::string avatarDigest;      // MD5 of avatarPng, 32 lower-case hex digits
        std::vector<unsigned char> salt, passwordHash;
    };

    struct Tokens
    {
        std::string session, remember;
    };

    /** The cookie that the protected paths require (no expiry: lives while the client runs). */
    static constexpr const char* sessionCookie = "orvo_session";

    /** The cookie that lets a client resume a session after a restart (with an expiry). */
    static constexpr const char* rememberCookie = "orvo_remember";

    //==============================================================================
    /** Creates the accounts, each with a new random password; passwords receives them in order. */
    bool create (const std::vector<AccountSpec>& specs, std::vector<std::string>& passwords, juce::String& error);

    /** The account with this e-mail address (any case) and password, or null. */
    const Account* checkPassword (const std::string& email, const std::string& password) const;

    /** The account of a running session, or null. */
    const Account* findSession (const std::string& sessionToken) const;

    /** The account of a persistent cookie, or null. */
    const Account* findRemembered (const std::string& rememberToken) const;

    /** Opens a session; the persistent token it replaces (if any) stops working. */
    Tokens startSession (const Account& account, const std::string& previousRememberToken = {});

    /** Ends a session and its persistent token. */
    void endSession (const std::string& sessionToken, const std::string& rememberToken);

    /** Ends every session, as a server restart would. */
    void endAllSessions();

    const std::vector<std::unique_ptr<Account>>& getAccounts() const   { return accounts; }

    static constexpr juce::int64 sessionLifetimeMs = 12 * 3600 * 1000LL;
    static constexpr juce::int64 rememberLifetimeMs = 30 * 86400 * 1000LL;

private:
    struct Entry
    {
        const Account* account = nullptr;
        juce::int64 expires = 0;
    };

    const Account* find (const std::map<std::string, Entry>& map, const std::string& token) const;

    std::vector<std::unique_ptr<Account>> accounts;
    mutable std::mutex lock;
    std::map<std::string, Entry> sessions, remembered;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountStore)
};

} // namespace server
