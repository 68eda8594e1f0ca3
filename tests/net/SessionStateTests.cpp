/*
 * Tests the login session's local state without contacting a server: splitting a joined Set-Cookie
 * value into cookies, keeping the cookie jar in memory, saving only cookies with a lowercase
 * expires attribute to a private file, and turning a success answer's entries into files in the
 * data folder. The helpers give each test the application data folder, seed account data so
 * cookies get saved, parse written JSON and gather log messages. Each test builds a ServerLogin on
 * that folder and drives it through storeCookies, handleAnswer, loadState and the getters. A
 * session reads its saved credentials and cookies when constructed, so tests that seed those files
 * write them before the constructor runs.
 */
#include "net/ServerLogin.h"
#include "platform/Locations.h"
#include "platform/PrivateFile.h"
#include "services/Logging.h"
#include "services/SafeJson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

/*  The session's handling of answers and cookies, without a server: what it
    stores, where, and what it refuses. The requests themselves are tested
    against the reference content server.
*/

using Orvo::ServerLogin;

namespace
{
// Returns the application data folder, creating it first if it is missing, so a test can write
// into it before anything else has made it.
juce::File dataFolder()
{
    auto folder = Locations::getApplicationDataFolder();
    folder.createDirectory();
    return folder;
}

juce::File dataFile (const char* name) { return dataFolder().getChildFile (name); }

/** A session whose data folder holds account data, so that cookies are saved. */
std::unique_ptr<ServerLogin> makeSignedInSession()
{
    // Writing the credentials file before construction gives the session account data. Without it,
    // storeCookies keeps cookies only in memory, as WithoutAccountDataCookiesLiveOnlyInMemory
    // checks.
    test::writeFile (dataFile ("credentials_pelio.json"), R"({ "username": "ann@example.com" })");
    return std::make_unique<ServerLogin> (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");
}

nlohmann::json readJson (const juce::File& file)
{
    nlohmann::json result;
    // If parsing fails, the test is marked failed with the file's path, and an empty json is
    // returned so the comparison that follows fails instead of reading garbage.
    EXPECT_TRUE (Orvo::SafeJson::parse (file.loadFileAsString(), result)) << file.getFullPathName();
    return result;
}

juce::StringArray logLines()
{
    juce::StringArray lines;

    // Copies only the message text of each recorded entry, so callers can match lines with
    // StringArray helpers.
    for (auto& entry : Orvo::Logging::getInstance()->getEntries())
        lines.add (entry.message);

    return lines;
}
} // namespace

//==============================================================================
TEST (SessionCookies, SplitsJoinedHeadersOnlyWhereANewCookieBegins)
{
    // Each case pairs a header value with the pieces expected from it. A comma splits only where a
    // new name=value cookie follows: the comma inside the expiry date, "a=x,y" and "a=x, y; b=2"
    // all stay whole. Whitespace after a splitting comma stays at the front of the next piece, so
    // "a=1,   b=2; path=/" gives "a=1" and "   b=2; path=/".
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        { "sid=abc; path=/; expires=Wed, 21 Oct 2026 07:28:00 GMT, lang=en; path=/",
          { "sid=abc; path=/; expires=Wed, 21 Oct 2026 07:28:00 GMT", " lang=en; path=/" } },
        { "a=1,b=2", { "a=1", "b=2" } },
        { "a=1,   b=2; path=/", { "a=1", "   b=2; path=/" } },
        { "sid=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT", { "sid=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT" } },
        { "a=x,y", { "a=x,y" } },
        { "a=x, y; b=2", { "a=x, y; b=2" } },
        { "a=1", { "a=1" } },
    };

    for (auto& [text, expected] : cases)
    {
        auto parts = ServerLogin::splitCookies (text);
        // ASSERT ends the test on a wrong count, so the loop below never indexes past the end of
        // parts.
        ASSERT_EQ (parts.size(), (int) expected.size()) << text;

        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ (parts[(int) i], expected[i]) << text;
    }
}

TEST (SessionCookies, KeepsEveryCookieButSavesOnlyThoseWithAnExpiryDate)
{
    auto session = makeSignedInSession();
    // Two cookies joined by a comma; only sid carries an expires attribute.
    session->storeCookies ("sid=abc; path=/; expires=Wed, 21 Oct 2026 07:28:00 GMT, lang=en; path=/");

    // The header lists cookies by name (lang before sid), not in the order they arrived.
    EXPECT_EQ (session->getCookieHeader(), "Cookie: lang=en; sid=abc");

    auto file = dataFile ("cookies_pelio.json");
    // Only the value is saved: path and expiry are dropped, and lang, which has no expiry, is left
    // out entirely.
    EXPECT_EQ (readJson (file), nlohmann::json::parse (R"({ "sid": { "value": "abc" } })"));
    // Pins the exact layout of the saved text: four-space indentation with each key on its own
    // line.
    EXPECT_TRUE (file.loadFileAsString().contains ("\n    \"sid\": {\n        \"value\": \"abc\"\n    }"));
    EXPECT_TRUE (PrivateFile::isPrivate (file));

    // The next answer's cookies replace the jar; an empty header changes nothing.
    session->storeCookies ("a=1, token=x; Expires=Wed, 21 Oct 2026 07:28:00 GMT");
    // The jar is replaced, not merged: sid and lang from the previous answer are gone.
    EXPECT_EQ (session->getCookieHeader(), "Cookie: a=1; token=x");
    // The saved file is deleted rather than left holding the old sid, because the new jar has no
    // cookie that counts as persistent.
    EXPECT_FALSE (file.exists()) << "\"Expires\" is not \"expires\": nothing persistent";

    session->storeCookies ({});
    EXPECT_EQ (session->getCookieHeader(), "Cookie: a=1; token=x");

    // A fresh session on the same folder resumes with the saved cookies only.
    session->storeCookies ("sid=abc; expires=Wed, 21 Oct 2026 07:28:00 GMT, lang=en");
    // The first session is destroyed before the second is built, so the new one starts only from
    // what reached the files.
    session.reset();
    ServerLogin resumed (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");
    // lang had no expiry, so it was never saved and does not come back.
    EXPECT_EQ (resumed.getCookieHeader(), "Cookie: sid=abc");
    // The username comes from the credentials file that makeSignedInSession wrote.
    EXPECT_EQ (resumed.getUsername(), "ann@example.com");
}

TEST (SessionCookies, DeletedCookieLeavesNoTraceInJarOrFile)
{
    // The cookie file is seeded before construction so the session loads sid into its jar.
    test::writeFile (dataFile ("cookies_pelio.json"), R"({ "sid": { "value": "abc" } })");
    auto session = makeSignedInSession();
    ASSERT_EQ (session->getCookieHeader(), "Cookie: sid=abc");

    // A cookie whose expiry is in the past deletes it. The jar becomes empty, so the saved file is
    // deleted as well.
    session->storeCookies ("sid=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT");

    EXPECT_EQ (session->getCookieHeader(), "");
    EXPECT_FALSE (dataFile ("cookies_pelio.json").exists());

    // With the jar empty there is no stored session to resume.
    EXPECT_EQ (session->loginWithStoredCookies ({}), -1);
    // -1 from both calls shows that no login request was started.
    EXPECT_EQ (session->getCurrentRequestId(), -1);
}

TEST (SessionCookies, WithoutAccountDataCookiesLiveOnlyInMemory)
{
    // No credentials file is written here, so this session has no account data.
    ServerLogin session (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");
    session.storeCookies ("sid=abc; expires=Wed, 21 Oct 2026 07:28:00 GMT");

    EXPECT_EQ (session.getCookieHeader(), "Cookie: sid=abc");
    EXPECT_FALSE (dataFile ("cookies_pelio.json").exists());
    // No avatar was ever stored, so its path is empty.
    EXPECT_EQ (session.getAvatarFile(), "");
}

TEST (SessionCookies, HeaderReadOnWorkerThreadsIsAlwaysOneWholeJar)
{
    // The jar changes on the message thread while download threads read the
    // header; the jar's lock makes every read see one complete jar.
    auto session = makeSignedInSession();
    // The headers a reader may legally see: empty before the first store, the exact header of each
    // jar storeCookies builds, and "Cookie: a=1", which loadState leaves after reading back the
    // file where a is the only saved cookie. Any other string means a reader saw a jar halfway
    // through being replaced.
    const std::set<juce::String> wholeJars { "", "Cookie: a=1", "Cookie: a=1; b=2; c=3", "Cookie: d=4" };

    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, torn { 0 };
    std::vector<std::thread> readers;

    for (int i = 0; i < 3; ++i)
    {
        // Three readers loop until stop is set, counting reads and any header outside the set. The
        // counters are atomic because all three threads update them at once.
        readers.emplace_back ([&]
                              {
                                  while (! stop)
                                  {
                                      if (wholeJars.count (session->getCookieHeader()) == 0)
                                          ++torn;

                                      ++reads;
                                  } });
    }

    for (int i = 0; i < 400; ++i)
    {
        // Even turns store a jar with one persistent cookie, so the file is rewritten. Odd turns
        // store only d, which removes the file.
        session->storeCookies (i % 2 == 0 ? "a=1; expires=Wed, 21 Oct 2026 07:28:00 GMT, b=2, c=3" : "d=4");

        // Every 50th turn reloads the jar from disk, so the readers also meet the single-cookie
        // jar.
        if (i % 50 == 0)
            session->loadState();
    }

    // Keep changing until the readers have had a fair share of turns.
    for (int i = 0; reads < 1000 && i < 100000; ++i)
        session->storeCookies (i % 2 == 0 ? "d=4" : "a=1, b=2, c=3");

    // Setting stop ends each reader's loop, and join waits for them, so the counters are final
    // before they are checked.
    stop = true;

    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ (torn, 0);
    // A positive read count shows the readers really ran, which is what gives a zero torn count
    // its meaning.
    EXPECT_GT (reads, 0);
}

//==============================================================================
TEST (SessionAnswers, SuccessWritesTheNamedFilesOwnerOnlyAndReadsThemBack)
{
    // No credentials file exists yet, so the session starts with no username.
    ServerLogin session (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");
    ASSERT_EQ (session.getUsername(), "");

    // "iVBORw0KGgo=" is the PNG signature's first bytes; the "=" ends decoding.
    session.handleAnswer (R"({
        "status": "success",
        "credentials_pelio_json": { "username": "ann@example.com", "firstname": "Ann" },
        "avatar_png": "iVBORw0KGgo=",
        "notes": "ignored: no extension"
    })");

    // A success answer leaves the last error empty.
    EXPECT_EQ (session.getLastError(), "");
    EXPECT_EQ (session.getUsername(), "ann@example.com");
    EXPECT_EQ (session.getFirstName(), "Ann");
    // The credentials have no fullname, so the full name falls back to the first name.
    EXPECT_EQ (session.getFullName(), "Ann");
    // A key with a final underscore names a file: that underscore becomes the dot, so "avatar_png"
    // is written as avatar.png in the data folder, and the credentials key becomes the credentials
    // file that the names are read back from.
    EXPECT_EQ (session.getAvatarFile(), dataFile ("avatar.png").getFullPathName());

    auto credentials = dataFile ("credentials_pelio.json");
    // An object value is written as JSON text; a string value is base64-decoded into bytes, as the
    // avatar check shows.
    EXPECT_EQ (readJson (credentials), nlohmann::json::parse (R"({ "username": "ann@example.com", "firstname": "Ann" })"));
    // The credentials are pretty-printed with four-space indentation, like the cookie file.
    EXPECT_TRUE (credentials.loadFileAsString().startsWith ("{\n    \""));

    juce::MemoryBlock avatar;
    ASSERT_TRUE (dataFile ("avatar.png").loadFileAsData (avatar));
    const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    EXPECT_EQ (avatar, juce::MemoryBlock (signature, sizeof (signature)));

    EXPECT_TRUE (PrivateFile::isPrivate (credentials));
    EXPECT_TRUE (PrivateFile::isPrivate (dataFile ("avatar.png")));
    EXPECT_FALSE (dataFile ("notes").exists());
    // Exactly two files exist: the "notes" key has no underscore, so nothing is written for it.
    EXPECT_EQ (dataFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST (SessionAnswers, NamesDefaultToEachOther)
{
    ServerLogin session (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");

    // With only a username, both the first name and the full name fall back to it.
    session.handleAnswer (R"({ "status": "success", "credentials_pelio_json": { "username": "bob" } })");
    EXPECT_EQ (session.getFirstName(), "bob");
    EXPECT_EQ (session.getFullName(), "bob");

    session.handleAnswer (R"({ "status": "success", "credentials_pelio_json": { "username": "bob", "fullname": "Bob Berg" } })");
    // A full name does not fill in the first name, which still falls back to the username.
    EXPECT_EQ (session.getFirstName(), "bob");
    EXPECT_EQ (session.getFullName(), "Bob Berg");
}

TEST (SessionAnswers, FileNamesThatWouldLeaveTheDataFolderAreIgnoredAndLogged)
{
    // The home folder is the root searched at the end for anything that got out.
    auto root = Locations::getHomeFolder();

    // Relative paths land inside the sandbox too, where the search below finds them.
    auto workingFolder = test::makeFolder ("working-folder");
    workingFolder.setAsCurrentWorkingDirectory();

    // An absolute path in the test area whose name contains "escaped", so the final search would
    // find a file written there.
    auto absolute = test::makeFolder ("absolute").getChildFile ("pelio-escaped").getFullPathName().toStdString();

    ServerLogin session (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");

    // Once its last underscore becomes a dot, each name would lead to a parent folder, a
    // subfolder, the folder itself or its parent, a drive, a home folder, or be cut short by a
    // NUL.
    const std::vector<std::string> unsafe {
        "../escaped_json",
        "../../../escaped_png",
        "sub/dir_json",
        "..\\\\escaped_json",
        absolute + "_json",
        "._", // would be ".."
        "_", // would be "."
        "C:escaped_png",
        "~escaped_json", // the framework reads a leading "~" as a home folder
        "~_png",
        std::string ("credentials\0_pelio_png", 22), // a NUL would cut the name to "credentials"
        std::string ("escaped\0/../../x_png", 20),
    };

    // A valid credentials entry travels with the unsafe ones, so a refused name can be seen not to
    // stop the rest of the answer.
    nlohmann::json answer = { { "status", "success" }, { "credentials_pelio_json", { { "username", "ann" } } } };

    for (auto& name : unsafe)
        answer[name] = (juce::String (name).endsWith ("json") ? nlohmann::json::object() : nlohmann::json ("QUJD"));

    // Checks that no two names merged into one key. The NUL-bearing strings must stay separate
    // entries, and the two extra entries are status and the credentials.
    ASSERT_EQ (answer.size(), unsafe.size() + 2);
    session.handleAnswer (answer.dump());

    // The safe entry is still written.
    EXPECT_EQ (session.getUsername(), "ann");

    juce::Array<juce::File> everything;
    // Searches the whole home tree recursively. No file with "escaped" in its name may exist
    // anywhere, and every result must lie inside root.
    root.findChildFiles (everything, juce::File::findFilesAndDirectories, true);

    for (auto& file : everything)
    {
        EXPECT_FALSE (file.getFileName().containsIgnoreCase ("escaped")) << file.getFullPathName();
        EXPECT_TRUE (file.isAChildOf (root));
    }

    EXPECT_EQ (test::getChildNames (dataFolder()), juce::StringArray ({ "credentials_pelio.json" }));
    // Relative names would resolve against the working folder set above, which must still be
    // empty.
    EXPECT_EQ (workingFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    auto lines = logLines();
    int ignored = 0;

    for (auto& line : lines)
        if (line.startsWith ("Ignored a file from the server whose name leaves the data folder: "))
            ++ignored;

    // One log line for each refused name shows that every name was refused on its own, not the
    // whole answer dropped.
    EXPECT_EQ (ignored, (int) unsafe.size()) << lines.joinIntoString ("\n");
}

TEST (SessionAnswers, ErrorAnswerSetsLastErrorAndWritesNothing)
{
    ServerLogin session (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");

    // The error answer also carries a file entry, which must not be written.
    session.handleAnswer (R"({ "status": "error", "message": "Wrong password", "avatar_png": "QUJD" })");
    EXPECT_EQ (session.getLastError(), "Wrong password");
    EXPECT_EQ (dataFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // An answer that is not JSON, or has no status, is ignored and clears the error.
    for (auto* text : { "", "<html>Bad gateway</html>", "[1, 2]", R"({ "avatar_png": "QUJD" })", "{\"status\": \"error\"}" })
    {
        session.handleAnswer (text);
        // The last case is an error with no message, which also leaves the last error empty.
        EXPECT_EQ (session.getLastError(), "") << text;
    }

    // None of these answers writes a file, even the one that carries an avatar entry.
    EXPECT_EQ (dataFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (SessionAnswers, Base64StopsAtTheFirstCharacterOutsideTheAlphabet)
{
    ServerLogin session (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");

    // Decoding keeps whatever came before the first character outside the base64 alphabet, so "!"
    // and a newline both stop it after "ABC". Padding shortens the last group: "QUI=" gives two
    // bytes and "QQ==" one.
    const std::pair<const char*, std::string> cases[] = {
        { "QUJD", "ABC" },
        { "QUI=", "AB" },
        { "QQ==", "A" },
        { "QUJD!QUJD", "ABC" },
        { "QUJD\nQUJD", "ABC" },
        { "", "" },
        { "a+/9", "\x6b\xef\xfd" },
    };

    for (auto& [encoded, decoded] : cases)
    {
        // Every case writes data.bin through the same key, so the file read next holds that case's
        // result.
        session.handleAnswer (nlohmann::json { { "status", "success" }, { "data_bin", encoded } }.dump());

        juce::MemoryBlock bytes;
        dataFile ("data.bin").loadFileAsData (bytes);
        // Compared as a std::string built from the block's size, so the high bytes from "a+/9" are
        // checked exactly.
        EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()), decoded) << encoded;
    }
}

TEST (SessionState, CorruptFilesLeaveTheSessionSignedOutOrWithoutCookies)
{
    // Credentials that cannot be parsed, next to a valid cookie file.
    test::writeFile (dataFile ("credentials_pelio.json"), "{ not json");
    test::writeFile (dataFile ("cookies_pelio.json"), R"({ "sid": { "value": "abc" } })");

    {
        ServerLogin session (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");
        EXPECT_EQ (session.getUsername(), "");
        EXPECT_EQ (session.getCookieHeader(), "") << "no credentials file, no stored session";
        // With no cookies loaded, no stored-session login starts.
        EXPECT_EQ (session.loginWithStoredCookies ({}), -1);
    }

    test::writeFile (dataFile ("credentials_pelio.json"), R"({ "username": "ann" })");
    // Valid credentials, but a cookie file that is not a JSON object.
    test::writeFile (dataFile ("cookies_pelio.json"), "[[[");

    ServerLogin session (dataFolder().getFullPathName(), "pelio", "https://127.0.0.1:9");
    // A bad cookie file does not stop the credentials from loading; only the jar stays empty.
    EXPECT_EQ (session.getUsername(), "ann");
    EXPECT_EQ (session.getCookieHeader(), "");
}
