/*
 * Keeps a sign-in session with the content server. Requests go out through a DownloadManager with
 * the cookie jar as a header, and their completions feed the answer body and the set-cookie header
 * back into this object. A successful sign-in or sign-out answer can write files into the data
 * folder and then calls loadState, which rereads the credentials file and the persistent cookies
 * file and replaces the jar. storeCookies rebuilds the jar from each successful answer's
 * set-cookie header and saves the cookies that carry an expiry. The constructor must set
 * credentialsFile before loadState runs, because loadState reads it.
 */
#include "net/ServerLogin.h"
#include "platform/PrivateFile.h"
#include "products/ContentPath.h"
#include "services/Logging.h"
#include "services/SafeJson.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace Orvo
{

namespace
{
    using json = nlohmann::json;

    /** A member's text: the string itself, or "" when it is missing or not a string. */
    std::string getString (const json& object, const char* key, const std::string& fallback)
    {
        // A missing key and a non-string value both give the fallback, so an account member
        // holding a number never reaches get, which would throw on it.
        auto found = object.find (key);

        if (found == object.end() || ! found->is_string())
            return fallback;

        return found->get<std::string>();
    }

    /** Decodes standard base64, stopping at the first character outside the alphabet. */
    juce::MemoryBlock decodeBase64 (const std::string& text)
    {
        // Six bits per character collect in bits, and whenever eight or more are waiting, the top
        // eight become one byte. For example, values 19 then 22 give bits 1238 with bitCount 12,
        // so the byte 1238 >> 4 = 77 is appended and 4 bits stay.
        juce::MemoryBlock result;
        juce::uint32 bits = 0;
        int bitCount = 0;

        for (auto c : text)
        {
            int value;

            // A padding '=' or any other character ends decoding, and the leftover bits, always
            // fewer than eight, are dropped.
            if (c >= 'A' && c <= 'Z')
                value = c - 'A';
            else if (c >= 'a' && c <= 'z')
                value = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                value = c - '0' + 52;
            else if (c == '+')
                value = 62;
            else if (c == '/')
                value = 63;
            else
                break;

            // Bits shifted out of the 32-bit word are lost without harm: bitCount is at most 6
            // before this step and 12 after it, and only those low bits are ever read.
            bits = (bits << 6) | (juce::uint32) value;
            bitCount += 6;

            if (bitCount >= 8)
            {
                bitCount -= 8;
                auto byte = (juce::uint8) ((bits >> bitCount) & 0xff);
                result.append (&byte, 1);
            }
        }

        return result;
    }

    /** Server-supplied text in a log line: control characters could forge lines. */
    juce::String printable (std::string text)
    {
        // NUL bytes become '?' before the conversion, and the loop below turns every other control
        // character and DEL into '?', so a newline in a server value cannot start a log line of
        // its own.
        std::replace (text.begin(), text.end(), '\0', '?');
        juce::String result;

        for (auto c : juce::String::fromUTF8 (text.c_str(), (int) text.size()))
            result += (c < 0x20 || c == 0x7f ? juce::juce_wchar ('?') : c);

        return result;
    }
} // namespace

//==============================================================================
ServerLogin::ServerLogin (const juce::String& dataFolderToUse,
                          const juce::String& productNameToUse,
                          const juce::String& serverUrlToUse)
    : dataFolder (dataFolderToUse),
      productName (productNameToUse),
      serverUrl (serverUrlToUse),
      manager (3000, 1000)
{
    // Set here, before loadState below reads it, and fixed for the object's life; cookiesFile and
    // avatarFile are set only when this file holds an account.
    credentialsFile = getDataFile ("credentials_" + productName + ".json").getFullPathName();
    manager.setConcurrentDownloadLimit (10);
    manager.setThreadPriority (juce::Thread::Priority::low);
    manager.setMaximumBodySize (maximumAnswerSize);
    // As the listener, this object receives progress reports and passes them on to onProgress.
    manager.addListener (this);
    loadState();
}

ServerLogin::~ServerLogin()
{
    // The listener is removed before cancelling, so the manager no longer reports to this object
    // while it is destroyed.
    manager.removeListener (this);
    manager.cancelAllDownloads();
}

juce::File ServerLogin::getDataFile (const juce::String& name) const
{
    // The folder is resolved against the current working directory on every call. With an empty
    // name the result is the data folder itself, which writeFileEntry compares parents against.
    return juce::File::getCurrentWorkingDirectory().getChildFile (dataFolder).getChildFile (name);
}

//==============================================================================
int ServerLogin::loginWithCredentials (const juce::String& user,
                                       const juce::String& password,
                                       const juce::String& body,
                                       Callback callback)
{
    lastError.clear();

    // The user's fields are appended to the caller's body, so with an empty body the text begins
    // with "&".
    auto text = body;

    if (user.isNotEmpty())
    {
        text << "&username=" << juce::URL::addEscapeChars (user, true, false);

        // A password is sent only together with a username.
        if (password.isNotEmpty())
            text << "&password=" << juce::URL::addEscapeChars (password, true, false);
    }

    if (avatarFile.isNotEmpty())
    {
        juce::MemoryBlock avatar;

        // Only the avatar file's MD5, as hex text, is sent, not the picture; a missing or empty
        // file adds nothing. avatarFile is set only while credentials exist.
        if (juce::File (avatarFile).loadFileAsData (avatar) && avatar.getSize() > 0)
            text << "&avatar=" << juce::MD5 (avatar).toHexString();
    }

    // The current cookie jar goes along as the request's header, which is how a stored session
    // signs in without a password.
    auto id = manager.startAsyncDownload (
        serverUrl + "/login/" + productName + "/",
        text,
        [this, callback] (auto result)
        { loginFinished (std::move (result), callback); },
        {},
        getCookieHeader());

    // Kept until loginFinished resets it to -1; a later logout overwrites it.
    currentRequestId = id;
    return id;
}

int ServerLogin::loginWithStoredCookies (Callback callback)
{
    {
        // The lock is held only for the check, because the inner scope ends before the request
        // starts. A -1 return never calls the callback.
        const juce::ScopedLock sl (cookiesLock);

        if (cookies.empty())
            return -1;
    }

    // Only an avatar hash, when there is one, can end up in the body; otherwise the request
    // carries just the cookie header.
    return loginWithCredentials ({}, {}, {}, std::move (callback));
}

void ServerLogin::logout()
{
    // Logout has no callback. Its result shows only in lastError, the stored state and
    // currentRequestId going back to -1.
    currentRequestId = manager.startAsyncDownload (
        serverUrl + "/logout/",
        {},
        [this] (auto result)
        { logoutFinished (std::move (result)); },
        {},
        getCookieHeader());
}

int ServerLogin::serverGet (const juce::String& url, Callback callback)
{
    // currentRequestId is left alone, so getCurrentRequestId reflects only sign-in and sign-out.
    return manager.startAsyncDownload (
        url,
        {},
        [this, callback] (auto result)
        { getFinished (std::move (result), callback); },
        {},
        getCookieHeader());
}

void ServerLogin::loginFinished (DownloadManager::DownloadResult result, const Callback& callback)
{
    if (result.ok)
    {
        // handleAnswer runs first because its loadState replaces the jar from the cookies file.
        // storeCookies then rebuilds the jar from this answer's header. With no set-cookie header,
        // the jar read by loadState stays.
        handleAnswer (result.data.toString());
        storeCookies (getSetCookieHeader (result));
    }
    else
    {
        // handleAnswer, which clears lastError, does not run here, so the manager's error text
        // remains.
        lastError = result.error.toStdString();
    }

    // Reset before the callback, so the callback already sees no request running.
    currentRequestId = -1;

    if (callback)
        callback (std::move (result));
}

void ServerLogin::logoutFinished (DownloadManager::DownloadResult result)
{
    if (result.ok)
    {
        // The order here is the reverse of loginFinished: storeCookies writes the cookies file
        // first, and a success answer's loadState then reads the jar back from that file.
        storeCookies (getSetCookieHeader (result));
        handleAnswer (result.data.toString());
    }
    else
    {
        lastError = result.error.toStdString();
    }

    currentRequestId = -1;
}

void ServerLogin::getFinished (DownloadManager::DownloadResult result, const Callback& callback)
{
    // A GET's body goes to the callback untouched; only its cookies are taken over.
    if (result.ok)
        storeCookies (getSetCookieHeader (result));
    else
        lastError = result.error.toStdString();

    if (callback)
        callback (std::move (result));
}

void ServerLogin::cancelAllRequests()
{
    // After this the object no longer listens to the manager, so onProgress receives no further
    // reports.
    manager.removeListener (this);
    manager.cancelAllDownloads();

    // A cancelled request never completes, so none is running any more.
    currentRequestId = -1;
}

juce::String ServerLogin::getSetCookieHeader (const DownloadManager::DownloadResult& result)
{
    auto& headers = result.responseHeaders;

    // Only the first header whose key matches case-insensitively is used; several cookies inside
    // it, joined with commas, are separated later by splitCookies.
    for (int i = 0; i < headers.size(); ++i)
        if (headers.getAllKeys()[i].equalsIgnoreCase ("set-cookie"))
            return headers.getAllValues()[i];

    return {};
}

//==============================================================================
juce::String ServerLogin::getCookieHeader() const
{
    const juce::ScopedLock sl (cookiesLock);

    // Past this check, at least one "name=value; " pair is written, so trimming two characters
    // removes exactly the final "; ". Example: {"a":{"value":"1"},"b":{"value":"2"}} gives
    // "Cookie: a=1; b=2".
    if (! cookies.is_object() || cookies.empty())
        return {};

    std::string header = "Cookie: ";

    for (auto& [name, cookie] : cookies.items())
        header += name + "=" + getString (cookie, "value", {}) + "; ";

    header.resize (header.size() - 2);
    return juce::String::fromUTF8 (header.c_str(), (int) header.size());
}

juce::StringArray ServerLogin::splitCookies (const juce::String& headerText)
{
    juce::StringArray result;
    int start = 0;
    const int length = headerText.length();

    // Example: in "a=1; x=p, q, b=2" the comma after p is followed by " q" and then a comma, so it
    // stays. The comma after q reaches "b" and then "=", so the text splits into "a=1; x=p, q" and
    // " b=2".
    for (int i = 0; i < length; ++i)
    {
        if (headerText[i] != ',')
            continue;

        int next = i + 1;

        while (next < length && headerText[next] == ' ')
            ++next;

        while (next < length && headerText[next] != '=' && headerText[next] != ';' && headerText[next] != ',')
            ++next;

        if (next < length && headerText[next] == '=')
        {
            result.add (headerText.substring (start, i));
            // start skips only the comma, so the leading space stays in the next piece until
            // storeCookies trims it. An empty text yields one empty piece.
            start = i + 1;
        }
    }

    result.add (headerText.substring (start));
    return result;
}

void ServerLogin::storeCookies (const juce::String& headerText)
{
    if (headerText.isEmpty())
        return;

    try
    {
        json persistent = json::object();

        {
            const juce::ScopedLock sl (cookiesLock);
            // The jar is cleared first, so every cookie missing from this header is gone, not only
            // those marked "deleted".
            cookies = json::object();

            for (auto& cookieText : splitCookies (headerText))
            {
                juce::StringArray tokens;
                tokens.addTokens (cookieText, ";", {});
                tokens.trim();

                if (tokens.isEmpty())
                    continue;

                // The first token is "name=value"; a token without "=" gives the whole text as the
                // name and an empty value.
                auto name = tokens[0].upToFirstOccurrenceOf ("=", false, false).toStdString();
                auto value = tokens[0].fromFirstOccurrenceOf ("=", false, false).toStdString();

                // Because the jar was just cleared, erasing here only drops an earlier cookie of
                // the same name within this header.
                if (value == "deleted")
                {
                    cookies.erase (name);
                    continue;
                }

                if (name.empty())
                    continue;

                // A name repeated in the header takes the later value.
                cookies[name]["value"] = value;

                for (int i = 1; i < tokens.size(); ++i)
                    if (tokens[i].upToFirstOccurrenceOf ("=", false, false) == "expires")
                        cookies[name]["expires"] = tokens[i].fromFirstOccurrenceOf ("=", false, false).toStdString();
            }

            for (auto& [name, cookie] : cookies.items())
            {
                // cookie refers into the jar, so the expiry is removed from the jar's own entry
                // too. The saved copy holds only the value.
                if (cookie.contains ("expires"))
                {
                    cookie.erase ("expires");
                    persistent[name] = cookie;
                }
            }
        }

        // cookiesFile is empty when no credentials were loaded, and then nothing is saved. The old
        // file is deleted first, so an empty persistent set leaves no file. Writing happens after
        // the lock is released.
        if (cookiesFile.isNotEmpty())
        {
            juce::File file (cookiesFile);
            file.deleteFile();

            if (! persistent.empty() && ! PrivateFile::replaceWithText (file, persistent.dump (4)))
                log ("Failed to save cookies", logError);
        }
    }
    catch (const std::exception&)
    {
        // dump throws on a value that is not valid UTF-8, which lands here after the jar has
        // already been rebuilt.
        log ("Failed to save cookies", logError);
    }
}

//==============================================================================
void ServerLogin::handleAnswer (const juce::String& text)
{
    // Cleared up front, so only an "error" answer leaves lastError set; an unparsable body clears
    // it as well.
    lastError.clear();

    json answer;

    if (text.isEmpty() || ! SafeJson::parse (text, answer) || ! answer.is_object())
        return;

    try
    {
        auto status = answer.find ("status");

        if (status == answer.end())
            return;

        // A status that is not a string equals neither text and changes nothing.
        if (*status == "success")
        {
            // With "status" removed, every remaining member is offered to writeFileEntry as a
            // file.
            answer.erase ("status");

            for (auto& [key, value] : answer.items())
                writeFileEntry (key, value);

            // Rereads the credentials file that this answer may have just written, and replaces
            // the jar with the cookies file's contents.
            loadState();
        }
        else if (*status == "error")
        {
            auto message = answer.find ("message");

            // An absent message leaves lastError empty; {"status":"error","message":{"code":5}}
            // sets it to {"code":5}.
            if (message == answer.end())
                lastError.clear();
            else if (message->is_string())
                lastError = message->get<std::string>();
            else
                lastError = message->dump();
        }
    }
    catch (const std::exception&)
    {
        // A throw while writing a member, such as dump meeting invalid UTF-8, stops the loop:
        // files written before it stay, and loadState is skipped.
        log ("Could not read the server's answer", logError);
    }
}

void ServerLogin::writeFileEntry (const std::string& key, const json& value)
{
    // Example: "credentials_pelio_json" splits at its last underscore into the extension "json"
    // and the name "credentials_pelio.json". A key without an underscore is dropped without a log
    // line.
    auto underscore = key.rfind ('_');

    if (underscore == std::string::npos)
        return;

    auto extension = key.substr (underscore + 1);
    auto rawName = key.substr (0, underscore) + "." + extension;
    // Only a plain name directly inside the data folder, checked on the raw bytes.
    auto file = ContentPath::isSafeSegmentBytes (rawName) ? getDataFile (juce::String::fromUTF8 (rawName.data(), (int) rawName.size()))
                                                          : juce::File();

    // Both checks must pass: the segment test on the raw bytes, and the resolved file's parent
    // being the data folder itself.
    if (file == juce::File() || file.getParentDirectory() != getDataFile ({}))
    {
        log ("Ignored a file from the server whose name leaves the data folder: " + printable (key), logError);
        return;
    }

    bool written;

    // A "json" member is written as indented JSON whatever its type; every other extension needs a
    // base64 string.
    if (extension == "json")
    {
        written = PrivateFile::replaceWithText (file, value.dump (4));
    }
    else
    {
        if (! value.is_string())
        {
            log ("Ignored a file from the server that is not base64 text: " + printable (key), logError);
            return;
        }

        // Decoding stops at the first character outside the alphabet, so a value with line breaks
        // is cut at the first break.
        auto bytes = decodeBase64 (value.get<std::string>());
        written = PrivateFile::replaceWithData (file, bytes.getData(), bytes.getSize());
    }

    // Failures are only logged, and handleAnswer goes on with the next member.
    if (! written)
        log ("Error overwriting file: " + file.getFullPathName(), logError);
    else if (! file.existsAsFile())
        log (file.getFullPathName() + " written but it does not exist.", logError);
}

void ServerLogin::loadState()
{
    // Without readable credentials, username, cookiesFile and avatarFile stay empty and the jar
    // ends up empty, which also stops storeCookies from saving.
    username.clear();
    cookiesFile.clear();
    avatarFile.clear();

    auto credentials = juce::File (credentialsFile).loadFileAsString();
    json account;

    if (credentials.isNotEmpty() && SafeJson::parse (credentials, account) && account.is_object())
    {
        // Missing names fall back along a chain: {"username":"u"} gives firstName "u" and fullName
        // "u".
        username = getString (account, "username", {});
        firstName = getString (account, "firstname", username);
        fullName = getString (account, "fullname", firstName);
        cookiesFile = getDataFile ("cookies_" + productName + ".json").getFullPathName();
        avatarFile = getDataFile ("avatar.png").getFullPathName();
    }

    json stored;

    if (cookiesFile.isNotEmpty())
    {
        auto text = juce::File (cookiesFile).loadFileAsString();

        // A missing or unreadable cookies file gives an empty jar instead of keeping the old one.
        if (! SafeJson::parse (text, stored) || ! stored.is_object())
            stored = json::object();
    }
    else
    {
        stored = json::object();
    }

    // Files are read before the lock is taken and the lock covers only the swap, so
    // getCookieHeader on another thread sees either the old jar or the new one.
    const juce::ScopedLock sl (cookiesLock);
    cookies = std::move (stored);
}

//==============================================================================
void ServerLogin::downloadProgress (juce::URL url, juce::int64 current, juce::int64 total, juce::int64)
{
    // The manager's last argument is dropped.
    if (onProgress)
        onProgress (url, current, total);
}

void ServerLogin::allDownloadsFinished()
{
}

} // namespace Orvo
