/*
 * Runs end-to-end tests of the command-line client. Each runCli call is a separate process, so
 * state passes between calls only through the sandbox's files: the stored sign-in, cached product
 * documents, family settings and library folders. Before each test the Cli fixture points both
 * families' library folders into the sandbox. Its helpers sign in through standard input and read
 * a family's folder from "status" and a product's entry from "list --json". They also take the
 * expected files from the cached product document and compute CRC-32C checksums to compare the
 * installed files against it.
 */
#include "platform/Locations.h"
#include "products/SettingsKeys.h"
#include "products/jobs/Filesystem.h"
#include "services/Json.h"
#include "services/JsonFile.h"
#include "tests/cli/CliProcess.h"
#include "tests/net/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <set>

/*  pelio-cli end to end: the built client as a child process in this test's
    sandbox root, against the reference content server.
*/

namespace
{
using test::runCli;

class Cli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps a pointer to the shared server for the user, password and addresses the tests use.
        server = &test::useContentServer();

        // The families' library folders are given here, inside the sandbox: where the
        // only writable volumes are RAM disks (a container's /tmp) the client is
        // offered no default folder of its own.
        auto root = juce::File (juce::SystemStats::getEnvironmentVariable ("PELIO_ROOT", {}));
        ASSERT_TRUE (root.isDirectory());

        // Only these two families get folders, and the tests use the same names.
        for (auto family : { "Tarsel", "Quenmark" })
        {
            Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
            // Gives, for example, <root>/Orvo/Tarsel library. The folder is only named here, not
            // created.
            familySettings.set (SettingsKeys::libraryFolder, root.getChildFile ("Orvo").getChildFile (juce::String (family) + " library").getFullPathName());
            ASSERT_TRUE (familySettings.save());
        }
    }

    /** Signs the demo account in through the client, the password on standard input. */
    void signIn()
    {
        // The password goes in as one line on standard input, never as an argument.
        auto run = runCli ({ "login", server->user }, server->password.toStdString() + "\n");
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    /** The library folder of a family, as "status" reports it. */
    juce::File libraryOf (const juce::String& family)
    {
        // Parses a line such as "Library: ... Tarsel: <path>", taking everything after "Tarsel: "
        // as the path, trimmed. When no line matches, it records a failure and returns an empty
        // File.
        auto run = runCli ({ "status" });
        EXPECT_EQ (run.exitCode, 0) << run.err;

        for (auto& line : juce::StringArray::fromLines (run.out))
            if (line.startsWith ("Library:") && line.contains (" " + family + ": "))
                return juce::File (line.fromFirstOccurrenceOf (family + ": ", false, false).trim());

        ADD_FAILURE() << "no library folder for " << family << " in: " << run.out;
        return {};
    }

    /** The product's entry of "list --json". */
    nlohmann::json listEntry (int productId)
    {
        auto run = runCli ({ "list", "--json" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        // Without a callback and with exceptions turned off, parse returns a discarded value for
        // bad output instead of throwing, so the search below simply finds nothing.
        auto list = nlohmann::json::parse (run.out.toStdString(), nullptr, false);

        if (list.is_array())
            for (auto& entry : list)
                if (entry.value ("id", 0) == productId)
                    return entry;

        ADD_FAILURE() << "product " << productId << " missing from: " << run.out;
        return nlohmann::json::object();
    }

    /** The files of a product's cached document: (path below the library, size, crc, time). */
    struct ExpectedFile
    {
        juce::String path;
        juce::int64 size = 0;
        juce::uint32 crc = 0;
        juce::Time modified;
    };

    static std::vector<ExpectedFile> expectedFiles (int productId)
    {
        std::vector<ExpectedFile> files;
        // Reads the client's cached document, for example cache/products/1102.json. The test
        // shares the client's sandbox through the inherited environment, so both see the same
        // file.
        auto cache = Locations::getApplicationDataFolder().getChildFile ("cache/products/" + juce::String (productId) + ".json");
        auto document = nlohmann::json::parse (cache.loadFileAsString().toStdString(), nullptr, false);

        if (! document.is_object() || ! document.contains ("files"))
            return files;

        for (auto& entry : document["files"])
        {
            auto name = juce::String (entry.value ("NAME", std::string()));
            // Stored names carry a "$/" before the path below the library, and
            // fromFirstOccurrenceOf keeps the part after it. A name without "$/" gives an empty
            // path.
            files.push_back ({ name.fromFirstOccurrenceOf ("$/", false, false),
                               entry.value ("SIZE", (juce::int64) 0),
                               entry.value ("CRC32C", (juce::uint32) 0),
                               juce::Time::fromISO8601 (entry.value ("MTIME", std::string())) });
        }

        return files;
    }

    static juce::uint32 crcOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        // Uses the client's own CRC-32C, so the values compare directly with the document's CRC32C
        // field.
        return product::Filesystem::crc32c (bytes.getData(), bytes.getSize());
    }

    const test::ContentServer* server = nullptr;
};
} // namespace

TEST_F (Cli, SignsInListsDownloadsVerifiesAndUninstalls)
{
    auto login = runCli ({ "login", server->user }, server->password.toStdString() + "\n");
    ASSERT_EQ (login.exitCode, 0) << login.err;
    EXPECT_TRUE (login.out.contains ("Signed in as Dana Demo <" + server->user + ">")) << login.out;
    EXPECT_FALSE (login.out.contains (server->password)) << "the password is never echoed";

    auto list = runCli ({ "list" });
    ASSERT_EQ (list.exitCode, 0) << list.err;
    auto lines = juce::StringArray::fromLines (list.out.trimEnd());
    // More than ten lines means the header plus many products.
    ASSERT_GT (lines.size(), 10) << list.out;
    EXPECT_TRUE (lines[0].startsWith ("ID")) << lines[0];

    struct Row
    {
        const char* id;
        const char* text;
    };

    // Each row's text is matched as a substring of the line that starts with its id, so the column
    // padding is part of the expectation. Rows whose text begins at the product name leave the
    // family column unchecked.
    for (auto row : { Row { "1102 ", "Tarsel    Night Circuit        1.0.3    not installed" },
                      Row { "1105 ", "Future Atlas         1.0.0    incompatible" },
                      Row { "1106 ", "Silent Archive       1.0.0    not available  -" },
                      Row { "2001 ", "Quenmark  Quenmark             1.7.0    not installed" } })
    {
        bool found = false;

        // found keeps the result for the last line with that prefix. The trailing space in each id
        // keeps, for example, 1102 from matching a longer id such as 11020.
        for (auto& l : lines)
            if (l.startsWith (row.id))
                found = l.contains (row.text);

        EXPECT_TRUE (found) << row.id << " in:\n"
                            << list.out;
    }

    auto before = listEntry (1102);
    EXPECT_EQ (before.value ("state", ""), "not installed");
    EXPECT_EQ (before.value ("stateCode", -1), 2);
    EXPECT_EQ (before.value ("name", ""), "Night Circuit") << "the catalogue's underscore is a plain space here";
    EXPECT_EQ (before.value ("family", ""), "Tarsel");
    EXPECT_GT (before.value ("size", (juce::int64) 0), 0);

    auto library = libraryOf ("Tarsel");
    ASSERT_TRUE (library.isDirectory());

    // Download.
    auto download = runCli ({ "download", "1102" });
    ASSERT_EQ (download.exitCode, 0) << download.out << download.err;
    EXPECT_TRUE (download.out.contains ("Night Circuit (1102): installed")) << download.out;
    EXPECT_FALSE (download.out.contains ("\r")) << "no progress redraws without a terminal";

    auto files = expectedFiles (1102);
    ASSERT_FALSE (files.empty());

    for (auto& expected : files)
    {
        auto file = library.getChildFile (expected.path);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
        EXPECT_EQ (file.getSize(), expected.size) << expected.path;
        EXPECT_EQ (crcOf (file), expected.crc) << expected.path;

        // Times are compared only when the document gives one, and in whole seconds. For example,
        // 1700000000123 ms and 1700000000999 ms both give 1700000000.
        if (expected.modified.toMilliseconds() != 0)
        {
            EXPECT_EQ (file.getLastModificationTime().toMilliseconds() / 1000, expected.modified.toMilliseconds() / 1000) << expected.path;
        }
    }

    EXPECT_EQ (listEntry (1102).value ("state", ""), "installed");

    auto again = runCli ({ "download", "1102" });
    EXPECT_EQ (again.exitCode, 0) << again.err;
    // Downloading an installed product again still exits 0 and prints a notice instead of
    // downloading.
    EXPECT_TRUE (again.out.contains ("Night Circuit is already installed.")) << again.out;

    // Verify: a whole product passes, a changed byte fails the full check.
    auto verify = runCli ({ "verify", "1102", "--full" });
    EXPECT_EQ (verify.exitCode, 0) << verify.err;
    EXPECT_TRUE (verify.out.contains ("Night Circuit (1102): installed")) << verify.out;

    // The first expected file is the one altered below.
    auto victim = library.getChildFile (files.front().path);
    auto modified = victim.getLastModificationTime();
    {
        juce::MemoryBlock bytes;
        victim.loadFileAsData (bytes);
        // Flips bits in the byte at the middle index, for example index 5 of a 10-byte file, so
        // the size stays the same.
        static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x5a;
        ASSERT_TRUE (victim.replaceWithData (bytes.getData(), bytes.getSize()));
        // Puts back the time that replaceWithData changed.
        victim.setLastModificationTime (modified);
    }

    // Same size and date: only the full check reads the bytes.
    auto quick = runCli ({ "verify", "1102" });
    EXPECT_EQ (quick.exitCode, 0) << quick.err;
    EXPECT_TRUE (quick.out.contains ("Night Circuit (1102): installed")) << quick.out;

    auto broken = runCli ({ "verify", "1102", "--full" });
    // A failed check exits 1 and reports on standard error.
    EXPECT_EQ (broken.exitCode, 1);
    EXPECT_TRUE (broken.err.contains ("Night Circuit (1102): incomplete")) << broken.out << broken.err;

    // A file cut short is found by every check, and "update" repairs it.
    ASSERT_TRUE (victim.replaceWithText ("short"));
    // list reports the state as well, here from the changed size alone.
    EXPECT_EQ (listEntry (1102).value ("state", ""), "incomplete");

    // update without ids finds the damaged product and fetches the file again, after which its CRC
    // matches the document.
    auto repair = runCli ({ "update" });
    EXPECT_EQ (repair.exitCode, 0) << repair.out << repair.err;
    EXPECT_TRUE (repair.out.contains ("Night Circuit (1102): installed")) << repair.out;
    EXPECT_EQ (crcOf (victim), files.front().crc);

    auto nothingToDo = runCli ({ "update" });
    EXPECT_EQ (nothingToDo.exitCode, 0) << nothingToDo.err;
    EXPECT_TRUE (nothingToDo.out.contains ("Every product is up to date.")) << nothingToDo.out;

    auto uninstall = runCli ({ "uninstall", "1102" });
    ASSERT_EQ (uninstall.exitCode, 0) << uninstall.out << uninstall.err;
    EXPECT_TRUE (uninstall.out.contains ("Night Circuit (1102): not installed")) << uninstall.out;

    // After uninstall, no file of the product is left in the library.
    for (auto& expected : files)
        EXPECT_FALSE (library.getChildFile (expected.path).exists()) << expected.path;

    EXPECT_EQ (listEntry (1102).value ("state", ""), "not installed");

    auto logout = runCli ({ "logout" });
    EXPECT_EQ (logout.exitCode, 0) << logout.err;
    auto afterLogout = runCli ({ "list" });
    // Logout removes the stored sign-in for later processes, so list fails.
    EXPECT_NE (afterLogout.exitCode, 0);
    EXPECT_TRUE (afterLogout.err.contains ("Not signed in")) << afterLogout.err;
}

TEST_F (Cli, AWrongPasswordPrintsTheServersMessage)
{
    auto run = runCli ({ "login", server->user }, "not-the-password\n");

    // Wrong credentials exit 1 with the server's message on standard error, and no session is
    // stored, as the list below shows.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.err.contains ("Wrong e-mail address or password.")) << run.err;
    EXPECT_FALSE (run.out.contains ("Signed in"));

    auto list = runCli ({ "list" });
    EXPECT_EQ (list.exitCode, 1);
    EXPECT_TRUE (list.err.contains ("Not signed in")) << list.err;
}

TEST_F (Cli, AnUntrustedServerIsRefusedInPlainWords)
{
    // The test needs the server's untrusted address, since an empty one would test nothing.
    ASSERT_TRUE (server->untrustedUrl.isNotEmpty());

    for (auto& arguments : { juce::StringArray { "login", server->user }, juce::StringArray { "list" } })
    {
        // list needs a session first, obtained through the trusted address, while login needs
        // none.
        if (arguments[0] == "list")
            signIn();

        // Both the content and the auth address are overridden for this one process, so each of
        // its requests goes to the untrusted address.
        auto run = runCli (arguments, server->password.toStdString() + "\n", { { "PELIO_SERVER_URL", server->untrustedUrl.toStdString() }, { "PELIO_AUTH_URL", server->untrustedUrl.toStdString() } });

        EXPECT_EQ (run.exitCode, 1) << arguments.joinIntoString (" ");
        EXPECT_TRUE (run.err.contains ("was refused because its certificate could not be verified")) << run.err;
        EXPECT_FALSE (run.out.contains ("Signed in")) << run.out;
        EXPECT_FALSE (run.out.contains ("Tarsel")) << run.out;
    }

    // After both runs, the check is that no logged request came in on the untrusted address's
    // port.
    for (auto& request : server->getRequestLog())
        EXPECT_NE (request.port, juce::URL (server->untrustedUrl).getPort()) << "no request may pass the refused handshake: " << request.path;
}

TEST_F (Cli, ThePasswordIsNeverTakenFromTheCommandLine)
{
    // Four ways of putting the password on the command line. Each one is a usage error with exit
    // code 2.
    for (auto& arguments : { juce::StringArray { "login", server->user, server->password },
                             juce::StringArray { "login", server->user, "--password=" + server->password },
                             juce::StringArray { "login", server->user, "--password", server->password },
                             juce::StringArray { "login", server->user, "-p", server->password } })
    {
        auto run = runCli (arguments, "");
        EXPECT_EQ (run.exitCode, 2) << arguments.joinIntoString (" ");
        EXPECT_TRUE (run.err.contains ("password is never taken from the command line")) << run.err;
        EXPECT_FALSE (run.out.contains ("Signed in")) << run.out;
    }

    // Without a line on standard input nothing is sent.
    auto empty = runCli ({ "login", server->user }, "");
    EXPECT_EQ (empty.exitCode, 1);
    EXPECT_TRUE (empty.err.contains ("No password given.")) << empty.err;

    // This covers every run above: none of them reached the login path.
    for (auto& request : server->getRequestLog())
        EXPECT_FALSE (juce::String (request.path).startsWith ("/login/")) << "nothing reached the server";
}

TEST_F (Cli, UnusableArgumentsAndUnknownProductsFail)
{
    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };

    // Usage errors exit 2, and each message is looked for as a substring of standard error.
    for (auto& c : { Case { {}, "No command given." },
                     Case { { "fetch" }, "Unknown command: fetch" },
                     Case { { "download" }, "download needs at least one product id" },
                     Case { { "verify", "11x" }, "Not a product id: 11x" },
                     Case { { "list", "--full" }, "--full does not go with list." },
                     Case { { "list", "--colour" }, "Unknown option: --colour" } })
    {
        auto run = runCli (c.arguments);
        EXPECT_EQ (run.exitCode, 2) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
    }

    auto help = runCli ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.contains ("download ID... [--with-expansions]")) << help.out;
    EXPECT_TRUE (help.out.contains ("library FAMILY FOLDER")) << help.out;

    // The product checks need the catalogue, so these cases sign in first, and their failures exit
    // 1.
    signIn();
    auto unknown = runCli ({ "download", "424242" });
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_TRUE (unknown.err.contains ("Unknown product id: 424242")) << unknown.err;

    auto unavailable = runCli ({ "download", "1106" });
    EXPECT_EQ (unavailable.exitCode, 1);
    EXPECT_TRUE (unavailable.err.contains ("Silent Archive can not be downloaded: it is not available.")) << unavailable.err;

    auto notInstalled = runCli ({ "uninstall", "1104" });
    EXPECT_EQ (notInstalled.exitCode, 1);
    EXPECT_TRUE (notInstalled.err.contains ("Tarsel Starter Pack can not be uninstalled: it is not installed.")) << notInstalled.err;
}

TEST_F (Cli, AFileThatIsRefusedFailsTheDownload)
{
    signIn();
    // Declared after signIn, so the sign-in is unaffected. While faults is in scope, requests
    // matched by "Starter 02" are answered with 403.
    test::Faults faults (test::answering ("Starter 02", 403));

    auto run = runCli ({ "download", "1104" });

    EXPECT_EQ (run.exitCode, 1) << run.out;
    EXPECT_TRUE (run.err.contains ("Failed to download \"Tarsel Starter Pack\".")) << run.err;
    EXPECT_TRUE (run.err.contains ("The download of Tarsel Starter Pack failed.")) << run.err;
    // One refused file leaves the product incomplete, and both failure lines are reported as well.
    EXPECT_TRUE (run.err.contains ("Tarsel Starter Pack (1104): incomplete")) << run.err;
}

TEST_F (Cli, APlugInProductInstallsThroughItsInstaller)
{
    signIn();
    // The plug-in folder as this test process works it out. Client and test share the sandbox, so
    // both name the same folder.
    auto pluginFolder = Locations::getVst2PluginFolder();

    auto run = runCli ({ "download", "1001" });

    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE (run.out.contains ("Tarsel (1001): installed")) << run.out;
    EXPECT_FALSE (test::getChildNames (pluginFolder).isEmpty()) << "the installer put the plug-in into " << pluginFolder.getFullPathName();
    EXPECT_EQ (listEntry (1001).value ("state", ""), "installed");
}

TEST_F (Cli, ProductDocumentsComeThroughTheMetadataServiceOnlyWhenOutOfDate)
{
    signIn();
    // Clearing the log after sign-in leaves only the first list's requests in it.
    ASSERT_TRUE (server->clearRequestLog());

    auto first = runCli ({ "list" });
    ASSERT_EQ (first.exitCode, 0) << first.err;

    // One batch of the metadata service: one engine, its streams on one connection.
    auto documents = test::requestsTo ("/products/list/windows/");
    ASSERT_GT (documents.size(), 10u);
    std::set<std::string> connections;

    for (auto& request : documents)
    {
        // Each document request came over HTTP/2 with status 200. Collecting the connection ids
        // shows whether they all shared one connection.
        EXPECT_EQ (request.httpVersion, "HTTP/2.0") << request.path;
        EXPECT_EQ (request.status, 200) << request.path;
        connections.insert (request.connection);
    }

    EXPECT_EQ (connections.size(), 1u);

    // The cached documents are current now: nothing is fetched again, and the list is the same.
    ASSERT_TRUE (server->clearRequestLog());
    // A second list with an unchanged cache makes no document requests and prints identical
    // output.
    auto second = runCli ({ "list" });
    ASSERT_EQ (second.exitCode, 0) << second.err;
    EXPECT_TRUE (test::requestsTo ("/products/list/windows/").empty());
    EXPECT_EQ (second.out, first.out);
}

TEST_F (Cli, TheLibraryCommandListsAndSetsFamilyFoldersWithTheChecksOfTheSettingsPages)
{
    signIn();
    // The sandbox's home folder serves for folders that must be refused or accepted.
    auto root = Locations::getHomeFolder();
    auto before = libraryOf ("Tarsel");

    auto listing = runCli ({ "library" });
    ASSERT_EQ (listing.exitCode, 0) << listing.err;
    // Family names are padded to one column width: "Tarsel" plus four spaces and "Quenmark" plus
    // two both take 10 characters.
    EXPECT_TRUE (listing.out.contains ("Tarsel    " + before.getFullPathName())) << listing.out;
    EXPECT_TRUE (listing.out.contains ("Quenmark  ")) << listing.out;

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        juce::String message;
    };

    // Folders whose refusal leaves nothing behind even when it fails; the system
    // folders are judged in LibraryFolderRules' own tests.
    auto appData = Locations::getApplicationDataFolder().getFullPathName();

    // A wrong number of arguments is a usage error (2), and an unknown family or an unsuitable
    // folder is a failure (1). The reasons named are the home folder itself, Music below it, a
    // system folder, and a place inside the application data folder.
    for (auto& c : { Case { { "library", "Tarsel" }, 2, "library takes a family and a folder, or nothing" },
                     Case { { "library", "Nosuch", root.getChildFile ("x").getFullPathName() }, 1, "Unknown family: Nosuch" },
                     Case { { "library", "Tarsel", root.getFullPathName() }, 1, "Unable to set library to: '" + root.getFullPathName() + "'. Not a suitable location for content: it is the home folder itself." },
                     Case { { "library", "Tarsel", root.getChildFile ("Music").getFullPathName() }, 1, "it is the user folder" },
                     Case { { "library", "Tarsel", "/proc/Tarsel library" }, 1, "Unable to set library to: '/proc/Tarsel library'. Not a suitable location for content: it lies inside a system folder \"/proc\"." },
                     Case { { "library", "Tarsel", appData + "/content" }, 1, "it lies inside the application's own folder" } })
    {
        auto run = runCli (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n"
                                             << run.out << run.err;
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
    }

    // The refused folder inside the application data folder was not created.
    EXPECT_FALSE (juce::File (appData + "/content").exists());
    EXPECT_EQ (libraryOf ("Tarsel"), before) << "a refused folder changes nothing";

    // A new folder is made, every product of the family is checked there, and the
    // next download goes into it. The family name is matched in any letter case.
    auto chosen = root.getChildFile ("Sound Libraries/Tarsel");
    // A lower-case family name and a trailing slash are given, yet the stored and reported path
    // has no slash.
    auto set = runCli ({ "library", "tarsel", chosen.getFullPathName() + "/" });
    ASSERT_EQ (set.exitCode, 0) << set.out << set.err;
    EXPECT_TRUE (set.out.contains ("The library folder of Tarsel is now " + chosen.getFullPathName() + ".")) << set.out;
    // Setting the folder reports each product's state there, and nothing is installed in the new
    // folder yet.
    EXPECT_TRUE (set.out.contains ("Tarsel Starter Pack (1104): not installed")) << set.out;
    EXPECT_TRUE (chosen.isDirectory());
    EXPECT_EQ (libraryOf ("Tarsel"), chosen);

    {
        // The family settings file holds the new path.
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Tarsel"));
        EXPECT_EQ (familySettings.get (SettingsKeys::libraryFolder, juce::String()), chosen.getFullPathName());
    }

    auto again = runCli ({ "library", "Tarsel", chosen.getFullPathName() });
    EXPECT_EQ (again.exitCode, 0) << again.err;
    // Setting the same folder again succeeds and reports that it already is the folder.
    EXPECT_TRUE (again.out.contains ("is already")) << again.out;

    // The next download lands in the chosen folder.
    auto download = runCli ({ "download", "1104" });
    ASSERT_EQ (download.exitCode, 0) << download.out << download.err;
    EXPECT_FALSE (test::getChildNames (chosen).isEmpty());
    EXPECT_TRUE (runCli ({ "library" }).out.contains ("Tarsel    " + chosen.getFullPathName()));
}

TEST_F (Cli, AFamilyWithoutALibraryFolderGetsOneFromTheLibraryCommand)
{
    signIn();

    // As on a machine whose only roomy disk is a RAM disk: no stored folder and no
    // default. The family's settings name a folder that may not be used.
    {
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Tarsel"));
        familySettings.set (SettingsKeys::libraryFolder, "/proc");
        ASSERT_TRUE (familySettings.save());
    }

    auto home = Locations::getHomeFolder();
    auto chosen = home.getChildFile ("Tarsel library");
    // Setting a folder works even though the stored one is refused, and the following download
    // then uses it.
    auto run = runCli ({ "library", "Tarsel", chosen.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;

    auto download = runCli ({ "download", "1104" });
    ASSERT_EQ (download.exitCode, 0) << download.out << download.err;
    EXPECT_TRUE (download.out.contains ("Tarsel Starter Pack (1104): installed")) << download.out;
    EXPECT_FALSE (test::getChildNames (chosen).isEmpty());
}

TEST_F (Cli, ALibraryFolderPlantedInAFamilysSettingsIsNeverUsed)
{
    signIn();

    // Whatever wrote the shared settings file, the home folder itself is no library.
    auto home = Locations::getHomeFolder();
    // Its content is checked after the download to show that nothing was written into home.
    auto victim = home.getChildFile ("notes.txt");
    test::writeFile (victim, "mine");

    // Writes the home folder into the family settings and returns whether the save worked. It is
    // used twice below.
    auto plant = [&home]
    {
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Tarsel"));
        familySettings.set (SettingsKeys::libraryFolder, home.getFullPathName());
        return familySettings.save();
    };

    ASSERT_TRUE (plant());
    auto listing = runCli ({ "library" });
    ASSERT_EQ (listing.exitCode, 0) << listing.err;
    // The listing must not show home as Tarsel's folder. The newline stops a longer path that
    // starts with home from matching.
    EXPECT_FALSE (listing.out.contains ("Tarsel    " + home.getFullPathName() + "\n")) << listing.out;
    EXPECT_NE (libraryOf ("Tarsel"), home);

    // The download's result is not checked, only that it wrote nothing into home.
    auto download = runCli ({ "download", "1104" });
    EXPECT_FALSE (home.getChildFile ("Starter Pack").exists());
    EXPECT_EQ (victim.loadFileAsString(), "mine");

    // No entry in home may contain "starter" in any letter case.
    for (auto& name : test::getChildNames (home))
        EXPECT_FALSE (name.containsIgnoreCase ("starter")) << name;

    // Each use of the folder refuses it again (a default may have taken its place meanwhile).
    ASSERT_TRUE (plant());
    // With --verbose, the refusal goes to standard error and quotes the planted path.
    auto verbose = runCli ({ "status", "--verbose" });
    EXPECT_TRUE (verbose.err.contains ("Library folder of Tarsel refused: \"" + home.getFullPathName() + "\"")) << verbose.err;
}
