#pragma once

#include "net/DownloadManager.h"
#include "net/ServerUrls.h"

#include "services/Json.h"

#include <string>

namespace Orvo
{

/**
    The user's session with the content server.

    Signs in with e-mail address and password, keeps the session as cookies
    that go with every request, stores what the server's answers hand over
    (account details, avatar, persistent cookies) in the data folder, and signs
    out. The credentials file is what makes a stored session: without it no
    cookies are loaded or saved.

    Every operation is called on the message thread, and every completion
    arrives there, except getCookieHeader(), which any thread may call: the
    cookie jar is guarded by a lock that every read and every change of the jar
    takes.
*/
class ServerLogin : public DownloadManager::Listener
{
public:
    using Callback = std::function<void (DownloadManager::DownloadResult)>;

    /** dataFolder: where the session's files live; productName: "pelio", part of
        the file names and of the sign-in path; serverUrl: the content server's origin.
        Reads the stored session at once.
    */
    ServerLogin (const juce::String& dataFolder,
                 const juce::String& productName,
                 const juce::String& serverUrl = ServerUrls::getContentServerUrl());

    /** Cancels running requests; their callbacks are not called. */
    ~ServerLogin() override;

    //==============================================================================
    /** Signs in. An empty username sends no username and no password; an empty
        body with nothing appended makes the request a GET. Returns the request's id.
    */
    int loginWithCredentials (const juce::String& username,
                              const juce::String& password,
                              const juce::String& body,
                              Callback callback);

    /** Confirms the stored session with the server; -1 (no request) when no cookies are stored. */
    int loginWithStoredCookies (Callback callback);

    /** Signs out; whatever changes comes from the server's answer. */
    void logout();

    /** A GET of any URL with the session's cookies. An answer larger than
        maximumAnswerSize fails (not ok) without being received whole.
    */
    int serverGet (const juce::String& url, Callback callback);

    /** The largest body the session takes from the server: many times its largest
        document (a catalogue of thousands of products, a file list of a quarter of a
        million files), so that a hostile answer cannot fill the memory.
    */
    static constexpr juce::int64 maximumAnswerSize = 64 * 1024 * 1024;

    /** "Cookie: name=value; name=value" in name order, or "" without cookies. Any thread may call it. */
    juce::String getCookieHeader() const;

    /** Stops listening to the session's requests and cancels them all. */
    void cancelAllRequests();

    /** Reads the account details and the persistent cookies from the data folder. */
    void loadState();

    //==============================================================================
    const std::string& getUsername() const noexcept { return username; }
    const std::string& getFirstName() const noexcept { return firstName; }
    const std::string& getFullName() const noexcept { return fullName; }
    const juce::String& getAvatarFile() const noexcept { return avatarFile; }
    const std::string& getLastError() const noexcept { return lastError; }
    int getCurrentRequestId() const noexcept { return currentRequestId; }

    /** Receives the progress reports of the session's requests; may be empty. */
    std::function<void (juce::URL url, juce::int64 current, juce::int64 total)> onProgress;

    //==============================================================================
    void downloadProgress (juce::URL url, juce::int64 current, juce::int64 total, juce::int64 delta) override;
    void allDownloadsFinished() override;

    //==============================================================================
    /** What the session does with the body of every successful sign-in or sign-out
        answer: a "success" answer's other members are written as files into the
        data folder (a member "name_ext" becomes the file "name.ext": JSON for
        "json", base64-decoded bytes otherwise) and the stored state is read again;
        an "error" answer's "message" becomes lastError. Names that would leave the
        data folder are ignored and logged.
    */
    void handleAnswer (const juce::String& text);

    /** What the session does with the "set-cookie" header of every successful
        answer: the jar is replaced by the header's cookies (a value "deleted"
        drops the cookie), and those with an expiry date are saved, without it,
        to the cookies file. An empty text changes nothing.
    */
    void storeCookies (const juce::String& headerText);

    /** Splits a "set-cookie" header text, several headers joined with ",", into
        single cookies. A comma only separates two cookies when a "=" follows it
        before the next ";" or ",", so an expiry date's comma stays inside.
    */
    static juce::StringArray splitCookies (const juce::String& headerText);

private:
    //==============================================================================
    void loginFinished (DownloadManager::DownloadResult, const Callback&);
    void logoutFinished (DownloadManager::DownloadResult);
    void getFinished (DownloadManager::DownloadResult, const Callback&);
    void writeFileEntry (const std::string& key, const nlohmann::json& value);
    juce::File getDataFile (const juce::String& name) const;
    static juce::String getSetCookieHeader (const DownloadManager::DownloadResult&);

    juce::String dataFolder;
    juce::String productName;
    juce::String serverUrl;
    std::string firstName;
    std::string fullName;
    std::string lastError;
    std::string username;
    juce::String cookiesFile;
    juce::String credentialsFile;
    juce::String avatarFile;
    DownloadManager manager;
    int currentRequestId = -1;

    juce::CriticalSection cookiesLock;
    nlohmann::json cookies = nlohmann::json::object();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServerLogin)
};

} // namespace Orvo
