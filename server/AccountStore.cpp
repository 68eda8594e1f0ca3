/*
 * Keeps the accounts, their password hashes and the two token maps behind sign-in. create() builds
 * each account with a random password, a PBKDF2 hash and an avatar picture. checkPassword()
 * rehashes a submitted password with the stored salt. startSession() issues a session token and a
 * persistent token, both random hex, and records each with an expiry in its own map; findSession()
 * and findRemembered() read those maps, and endSession() and endAllSessions() drop entries, all
 * under the same mutex. Account pointers handed out point into objects owned by the unique_ptr
 * vector, so they keep their address as the vector grows.
 */
#include "server/AccountStore.h"
#include "server/ImageMaker.h"
#include "server/TextTools.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace server
{

namespace
{
    // The number of PBKDF2 rounds used by every derive() call, so it sets the cost of create() and
    // of each checkPassword(), including checks for unknown addresses.
    constexpr int hashIterations = 100000;

    // RAND_bytes returns 1 only on success; any other result becomes false so that callers can
    // refuse to go on.
    bool randomBytes (unsigned char* data, size_t size)
    {
        return RAND_bytes (data, (int) size) == 1;
    }

    std::string randomToken()
    {
        // The 32 random bytes become 64 hex characters; a failed random source yields an empty
        // token.
        unsigned char bytes[32];

        if (! randomBytes (bytes, sizeof (bytes)))
            return {};

        return TextTools::toHex (bytes, sizeof (bytes));
    }

    /** Sixteen letters and digits in four groups, without look-alikes: about 79 bits. */
    std::string randomPassword()
    {
        static const std::string alphabet = "abcdefghjkmnpqrstuvwxyz23456789";
        std::string password;

        // The 19 characters are four groups of four symbols from the 31-symbol alphabet, with
        // dashes at indices 4, 9 and 14.
        while (password.size() < 19)
        {
            unsigned char byte = 0;

            if (! randomBytes (&byte, 1))
                return {};

            // Bytes beyond the last whole multiple of the alphabet would favour its start.
            if (byte >= 248)
                continue;

            // The dash goes in just before the next symbol, and only after a byte has been
            // accepted, so a byte rejected at size 4 cannot add a second dash.
            if (password.size() % 5 == 4)
                password += '-';

            // With 31 symbols, 248 is 8 × 31, so each accepted byte from 0 to 247 picks every
            // symbol exactly eight times; for example, byte 40 gives index 9, which is 'k'.
            password += alphabet[byte % alphabet.size()];
        }

        return password;
    }

    std::vector<unsigned char> derive (const std::string& password, const std::vector<unsigned char>& salt)
    {
        // Derives a 32-byte key with PBKDF2-HMAC-SHA256; an OpenSSL failure gives an empty vector,
        // which create() treats as an error and checkPassword() as a mismatch.
        std::vector<unsigned char> result (32);

        if (PKCS5_PBKDF2_HMAC (password.data(), (int) password.size(), salt.data(), (int) salt.size(),
                               hashIterations, EVP_sha256(), (int) result.size(), result.data()) != 1)
            return {};

        return result;
    }

    std::string md5Hex (const std::string& bytes)
    {
        // The buffer is sized for the largest digest, and length receives the real size: 16 for
        // MD5, so the hex text has 32 digits.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;

        if (EVP_Digest (bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
            return {};

        return TextTools::toHex (digest, length);
    }

    juce::int64 now()
    {
        return juce::Time::currentTimeMillis();
    }
}

// Stops at the first failure and sets error; accounts already added stay in place, and passwords
// keeps theirs in the same order.
bool AccountStore::create (const std::vector<AccountSpec>& specs, std::vector<std::string>& passwords, juce::String& error)
{
    for (auto& spec : specs)
    {
        auto account = std::make_unique<Account>();
        account->spec = spec;
        account->salt.resize (16);

        auto password = randomPassword();

        if (password.empty() || ! randomBytes (account->salt.data(), account->salt.size()))
        {
            error = "no random numbers for the passwords";
            return false;
        }

        account->passwordHash = derive (password, account->salt);

        // The colour and the image seed both come from the same hash of the address, and alpha is
        // forced to fully opaque.
        auto colour = juce::Colour ((juce::uint32) TextTools::hash (spec.email)).withAlpha ((juce::uint8) 255);
        account->avatarPng = ImageMaker::make (ImageMaker::Kind::avatar, "png", colour, TextTools::hash (spec.email));
        account->avatarDigest = md5Hex (account->avatarPng);

        if (account->passwordHash.empty() || account->avatarDigest.empty())
        {
            error = "cannot hash with OpenSSL";
            return false;
        }

        // A password is recorded only once its hash and avatar have succeeded, so passwords lines
        // up with the accounts added by this call.
        passwords.push_back (password);
        accounts.push_back (std::move (account));
    }

    return true;
}

const AccountStore::Account* AccountStore::checkPassword (const std::string& email, const std::string& password) const
{
    // Only the input is trimmed and lower-cased; a stored spec.email matches only if it is already
    // in that form.
    auto wanted = juce::String (email).trim().toLowerCase().toStdString();
    const Account* match = nullptr;

    // There is no early exit: every account is compared, and if two share an address, the later
    // one wins.
    for (auto& account : accounts)
        if (account->spec.email == wanted)
            match = account.get();

    // An unknown address costs as much as a wrong password, so that timing does not tell them apart.
    static const std::vector<unsigned char> unknownSalt (16, 0x5a);
    auto hash = derive (password, match != nullptr ? match->salt : unknownSalt);

    // Turns away an unknown address, a failed derivation (empty hash) and a length mismatch before
    // the byte comparison.
    if (match == nullptr || hash.size() != match->passwordHash.size() || hash.empty())
        return nullptr;

    // CRYPTO_memcmp takes the same time wherever the bytes first differ.
    return CRYPTO_memcmp (hash.data(), match->passwordHash.data(), hash.size()) == 0 ? match : nullptr;
}

// Shared by both lookups. An empty token never matches, even before the lock is taken. An entry
// whose expiry is before now counts as absent but stays in the map until startSession() sweeps it.
const AccountStore::Account* AccountStore::find (const std::map<std::string, Entry>& map, const std::string& token) const
{
    if (token.empty())
        return nullptr;

    std::lock_guard<std::mutex> guard (lock);
    auto found = map.find (token);

    if (found == map.end() || found->second.expires < now())
        return nullptr;

    return found->second.account;
}

const AccountStore::Account* AccountStore::findSession (const std::string& sessionToken) const
{
    return find (sessions, sessionToken);
}

const AccountStore::Account* AccountStore::findRemembered (const std::string& rememberToken) const
{
    return find (remembered, rememberToken);
}

AccountStore::Tokens AccountStore::startSession (const Account& account, const std::string& previousRememberToken)
{
    // Both tokens are drawn before the lock is taken, so the random source never runs while other
    // threads wait.
    Tokens tokens { randomToken(), randomToken() };

    std::lock_guard<std::mutex> guard (lock);

    // Removing the replaced persistent token first leaves a resuming client with only the new
    // persistent token from this chain.
    if (! previousRememberToken.empty())
        remembered.erase (previousRememberToken);

    // Expired entries go whenever a session starts, so the maps stay small.
    for (auto* map : { &sessions, &remembered })
        for (auto entry = map->begin(); entry != map->end();)
            entry = entry->second.expires < now() ? map->erase (entry) : std::next (entry);

    // Each entry holds the account's address and an absolute expiry: 12 hours from now for the
    // session and 30 days for the persistent token.
    sessions[tokens.session] = { &account, now() + sessionLifetimeMs };
    remembered[tokens.remember] = { &account, now() + rememberLifetimeMs };
    return tokens;
}

void AccountStore::endSession (const std::string& sessionToken, const std::string& rememberToken)
{
    std::lock_guard<std::mutex> guard (lock);
    // Erasing an absent or empty token changes nothing, so a request with missing cookies does no
    // harm.
    sessions.erase (sessionToken);
    remembered.erase (rememberToken);
}

void AccountStore::endAllSessions()
{
    std::lock_guard<std::mutex> guard (lock);
    sessions.clear();
    remembered.clear();
}

} // namespace server
