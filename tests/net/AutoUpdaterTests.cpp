/*
 * Tests the self-updater against the reference content server: a check fetches a manifest from
 * "/update/", and the installer it names is fetched and compared with the manifest's SHA-256. On a
 * match it is written into a fresh private folder under the temporary folder and started, and a
 * quit is requested. The fixture clears the server's request log before each test and withdraws
 * any offered update after it. QuitCounter swaps the quit handler so that a quit only raises a
 * counter. Most scenarios run on both the blocking and the asynchronous path, with fault rules
 * from the support code replacing or corrupting server answers.
 */
#include "net/AutoUpdater.h"
#include "platform/Locations.h"
#include "platform/PrivateFolder.h"
#include "platform/SystemVersion.h"
#include "services/QuitRequest.h"
#include "tests/net/ServerTestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

/*  The self-updater against the reference content server: the manifest, the
    request, and installing the offered version into a private folder. */

namespace
{

/** Counts quit requests instead of quitting the test process. */
class QuitCounter
{
public:
    QuitCounter()
    {
        // The lambda captures this, so the handler is valid only while the counter lives; the
        // destructor puts back an empty handler before the counter goes away.
        Orvo::QuitRequest::setHandler ([this]
                                       { ++count; });
    }

    ~QuitCounter() { Orvo::QuitRequest::setHandler ({}); }

    // Tests set it back to 0 between rounds and poll it from message-loop predicates.
    std::atomic<int> count { 0 };
};

/** The kernel's version numbers, read independently of the code under test. */
juce::String expectedSystemVersion()
{
    // Read straight from the kernel and trimmed, so the trailing newline does not end up in the
    // last number.
    auto release = juce::File ("/proc/sys/kernel/osrelease").loadFileAsString().trim();
    juce::StringArray numbers;

    // Only the leading run of digits and dots is split, so "6.1.0-18-amd64" yields 6, 1 and 0 and
    // the suffix is dropped; empty parts from doubled dots are skipped and at most three numbers
    // are kept.
    for (auto part : juce::StringArray::fromTokens (release.initialSectionContainingOnly ("0123456789."), ".", {}))
        if (numbers.size() < 3 && part.isNotEmpty())
            numbers.add (part);

    // Missing parts become zeros: "5.15" gives "5.15.0", and an empty or digit-free release gives
    // "0.0.0".
    while (numbers.size() < 3)
        numbers.add ("0");

    return numbers.joinIntoString (".");
}

/** The folders the updater made in the temporary folder. */
juce::Array<juce::File> updateFolders()
{
    // Not recursive; the pattern matches the folder prefix the installation test checks, so each
    // update that wrote an installer adds one entry.
    return Locations::getTemporaryFolder().findChildFiles (juce::File::findDirectories, false, "orvo-pelio-update-*");
}

int modeOf (const juce::File& file)
{
    struct stat info
    {
    };

    // lstat does not follow a final symlink, so the mode is the entry's own; masking with 07777
    // keeps permission, set-id and sticky bits and drops the file type, and -1 means the entry
    // could not be examined.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

class AutoUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = &test::useContentServer();
        // Clearing the log makes requestsTo see only this test's requests; a failed ASSERT here
        // aborts the test.
        ASSERT_TRUE (server->clearRequestLog());
    }

    void TearDown() override
    {
        // Withdrawing the offer keeps a version offered by one test from reaching the next, and
        // the message run delivers anything still queued from the test.
        server->offerUpdate ({});
        test::runMessages (20);
    }

    /** The installer bytes the server offers, fetched on their own. */
    juce::MemoryBlock fetchOfferedInstaller (const juce::URL& url)
    {
        juce::MemoryBlock bytes;
        // A helper that returns a value cannot use ASSERT_*; a failed read leaves the block empty,
        // which then fails the caller's checksum comparison.
        EXPECT_TRUE (Orvo::readEntireBinaryStream (url, bytes));
        return bytes;
    }

    /** Waits for the installer's record of its arguments beside it. */
    static juce::String waitForInstallerLog (const juce::File& installer)
    {
        auto record = installer.getSiblingFile ("Orvo Pelio Setup.log");
        // Waiting for a newline avoids reading a half-written record; the wait's result is not
        // checked, so a timeout shows up as a mismatch in the caller's EXPECT_EQ.
        test::runMessagesUntil ([&]
                                { return record.loadFileAsString().containsChar ('\n'); });
        return record.loadFileAsString();
    }

    // Set in SetUp and not owned here.
    const test::ContentServer* server = nullptr;
    // As a member, the counter's handler is in place before the test body builds any updater and
    // stays until the fixture is destroyed.
    QuitCounter quits;
};

} // namespace

//==============================================================================
TEST (SystemVersion, KeepsTheFirstThreeNumbersOfTheRelease)
{
    struct Case
    {
        const char* release;
        const char* expected;
    };

    for (auto& c : { Case { "6.1.0-18-amd64", "6.1.0" },
                     Case { "5.15", "5.15.0" },
                     Case { "6.8.12+bpo-amd64", "6.8.12" },
                     Case { "4.19.0.1", "4.19.0" },
                     Case { "99999999999.1.2", "999999.1.2" },
                     Case { "", "0.0.0" },
                     Case { "generic", "0.0.0" } })
        EXPECT_EQ (SystemVersion::formatVersionNumbers (c.release), c.expected) << c.release;

    // Checks the live reading against the independent helper above.
    EXPECT_EQ (SystemVersion::getVersionNumbers(), expectedSystemVersion());
}

TEST_F (AutoUpdaterTest, NoOfferMeansNoUpdateAndTheRequestNamesTheSystem)
{
    AutoUpdater updater;
    // With nothing offered, the blocking check returns false and leaves the installer URL empty.
    EXPECT_FALSE (updater.checkForUpdates());
    EXPECT_TRUE (updater.getInstallerUrl().isEmpty());

    std::optional<juce::String> version;
    updater.checkForUpdatesAsync ([&] (const juce::String& v)
                                  { version = v; });
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return version.has_value(); }));
    // The asynchronous path still calls back, reporting no update as an empty version.
    EXPECT_EQ (*version, "") << "the manifest's empty version offers nothing";

    auto requests = test::requestsTo ("/update/");
    // One request from the blocking check and one from the asynchronous check, and both must have
    // the same path, query and method.
    ASSERT_EQ (requests.size(), 2u);

    for (auto& request : requests)
    {
        EXPECT_EQ (request.path, "/update/3.0.19/");
        // The expected query is built from the independent kernel reading, not from SystemVersion.
        EXPECT_EQ (request.query, "os=win&os-version=" + expectedSystemVersion().toStdString());
        EXPECT_EQ (request.method, "GET");
    }

    EXPECT_FALSE (updater.updateNow()) << "nothing to install";
    EXPECT_TRUE (updateFolders().isEmpty());
    // Running messages gives a stray quit request time to arrive before the counter is checked.
    test::runMessages (50);
    EXPECT_EQ (quits.count, 0);
}

TEST_F (AutoUpdaterTest, AnOfferedVersionIsInstalledSilentlyFromAPrivateFolderAndQuits)
{
    ASSERT_TRUE (server->offerUpdate ("3.1.0"));

    for (bool blocking : { false, true })
    {
        SCOPED_TRACE (blocking ? "blocking" : "asynchronous");
        // The previous round's successful update counted one quit.
        quits.count = 0;
        AutoUpdater updater;

        if (blocking)
        {
            ASSERT_TRUE (updater.checkForUpdates());
        }
        else
        {
            std::optional<juce::String> version;
            updater.checkForUpdatesAsync ([&] (const juce::String& v)
                                          { version = v; });
            ASSERT_TRUE (test::runMessagesUntil ([&]
                                                 { return version.has_value(); }));
            EXPECT_EQ (*version, "3.1.0");
        }

        auto installerBytes = fetchOfferedInstaller (updater.getInstallerUrl());
        // The checksum is computed here from bytes fetched separately, as the lowercase hex text
        // SHA256::toHexString gives.
        EXPECT_EQ (updater.getExpectedChecksum(), juce::SHA256 (installerBytes).toHexString()) << "the manifest carries the installer's checksum";

        if (blocking)
        {
            EXPECT_TRUE (updater.updateNow());
        }
        else
        {
            std::optional<bool> ok;
            updater.updateNowAsync ([&] (bool result)
                                    { ok = result; });
            ASSERT_TRUE (test::runMessagesUntil ([&]
                                                 { return ok.has_value(); }));
            EXPECT_TRUE (*ok);
        }

        auto installer = updater.getLastInstallerFile();
        ASSERT_TRUE (installer.existsAsFile());
        EXPECT_EQ (installer.getFileName(), "Orvo Pelio Setup.exe");

        auto folder = installer.getParentDirectory();
        EXPECT_EQ (folder.getParentDirectory(), Locations::getTemporaryFolder());
        EXPECT_TRUE (folder.getFileName().startsWith ("orvo-pelio-update-"));
        EXPECT_TRUE (PrivateFolder::isPrivateFolder (folder));
        // Exactly 0700 for both: owner-only access with no set-id or sticky bits.
        EXPECT_EQ (modeOf (folder), 0700);
        EXPECT_EQ (modeOf (installer), 0700);

        juce::MemoryBlock written;
        installer.loadFileAsData (written);
        // The file on disk must be byte for byte what the server serves.
        EXPECT_TRUE (written == installerBytes);

        // The test installer's record shows it was started with the silent switch as its only
        // argument.
        EXPECT_EQ (waitForInstallerLog (installer), "Orvo Pelio 3.1.0 setup ran with: /VERYSILENT\n");
        EXPECT_TRUE (test::runMessagesUntil ([&]
                                             { return quits.count == 1; }));
    }

    // Two successful rounds leave two folders: a folder is never reused, and a started update's
    // folder is not removed.
    EXPECT_EQ (updateFolders().size(), 2) << "each update gets a folder of its own";
}

TEST_F (AutoUpdaterTest, AnInstallerThatDoesNotMatchItsChecksumIsNeverWrittenOrStarted)
{
    ASSERT_TRUE (server->offerUpdate ("3.1.0"));
    juce::String realChecksum;

    {
        AutoUpdater probe;
        ASSERT_TRUE (probe.checkForUpdates());
        realChecksum = probe.getExpectedChecksum();
        ASSERT_EQ (realChecksum.length(), 64);
    }

    struct Case
    {
        const char* name;
        juce::String checksum; // the manifest's "sha256"
        bool corruptInTransit;
    };

    // The first 63 characters are kept and the last is forced to differ: a final '0' becomes '1',
    // anything else becomes '0', so "…a7" turns into "…a0" and is still 64 hex characters.
    auto wrong = juce::String (realChecksum.substring (0, 63)) + (realChecksum.getLastCharacter() == '0' ? "1" : "0");

    for (auto& c : { Case { "another installer's checksum", wrong, false },
                     Case { "bytes changed on the way", realChecksum, true } })
    {
        for (bool blocking : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (blocking ? ", blocking" : ", asynchronous"));
            // Passing a checksum puts it in the manifest's "sha256" in place of the real one.
            ASSERT_TRUE (server->offerUpdate ("3.1.0", c.checksum));
            // Scoped to this round, so the corruption rule ends with it.
            test::Faults faults;

            if (c.corruptInTransit)
            {
                test::FaultRule rule;
                rule.pathContains = "Orvo Pelio Setup";
                // The manifest still carries the real checksum here, so only comparing the
                // received installer bytes can reveal the altered byte at offset 20.
                rule.corruptByteAt = 20;
                faults.add (rule);
            }

            AutoUpdater updater;
            bool ok = true;

            if (blocking)
            {
                ASSERT_TRUE (updater.checkForUpdates());
                ok = updater.updateNow();
            }
            else
            {
                std::optional<juce::String> version;
                updater.checkForUpdatesAsync ([&] (const juce::String& v)
                                              { version = v; });
                ASSERT_TRUE (test::runMessagesUntil ([&]
                                                     { return version.has_value(); }));
                std::optional<bool> result;
                updater.updateNowAsync ([&] (bool r)
                                        { result = r; });
                ASSERT_TRUE (test::runMessagesUntil ([&]
                                                     { return result.has_value(); }));
                ok = *result;
            }

            EXPECT_FALSE (ok);
            EXPECT_EQ (updater.getLastInstallerFile(), juce::File());
            // The checksum is compared before anything is written, so a refusal leaves no folder
            // and no installer file.
            EXPECT_TRUE (updateFolders().isEmpty()) << "nothing written";
            EXPECT_TRUE (test::logMessages().joinIntoString ("\n").contains ("Update refused: the installer does not match its checksum"));
            test::runMessages (50);
            EXPECT_EQ (quits.count, 0);
        }
    }

    // The checksum is compared as hex text, whatever its case.
    ASSERT_TRUE (server->offerUpdate ("3.1.0", realChecksum.toUpperCase()));
    AutoUpdater updater;
    ASSERT_TRUE (updater.checkForUpdates());
    // The correct checksum in upper case must still be accepted and lead to one quit.
    EXPECT_TRUE (updater.updateNow());
    EXPECT_TRUE (test::runMessagesUntil ([&]
                                         { return quits.count == 1; }));
}

TEST_F (AutoUpdaterTest, AnswersThatAreNoManifestOfferNothing)
{
    ASSERT_TRUE (server->offerUpdate ("3.1.0"));

    test::FaultRule notJson;
    notJson.pathContains = "/update/";
    notJson.invalidJson = true;

    // A body that is not JSON and a 503 answer must both look like "no update".
    for (auto& rule : { notJson, test::answering ("/update/", 503) })
    {
        SCOPED_TRACE (rule.invalidJson ? "not JSON" : "error page");
        test::Faults faults (rule);
        AutoUpdater updater;

        EXPECT_FALSE (updater.checkForUpdates());
        EXPECT_TRUE (updater.getInstallerUrl().isEmpty());

        std::optional<juce::String> version;
        updater.checkForUpdatesAsync ([&] (const juce::String& v)
                                      { version = v; });
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return version.has_value(); }));
        EXPECT_EQ (*version, "");
        // Without a usable manifest, updateNow refuses even though the server has an offer.
        EXPECT_FALSE (updater.updateNow());
    }

    EXPECT_TRUE (updateFolders().isEmpty());
    test::runMessages (50);
    EXPECT_EQ (quits.count, 0);
}

TEST_F (AutoUpdaterTest, AFailedInstallerDownloadOrWriteStartsNothing)
{
    ASSERT_TRUE (server->offerUpdate ("3.1.0"));

    {
        // An error page in place of the installer is not run.
        test::Faults faults (test::answering ("Orvo Pelio Setup", 404));
        AutoUpdater updater;
        ASSERT_TRUE (updater.checkForUpdates());

        std::optional<bool> result;
        updater.updateNowAsync ([&] (bool r)
                                { result = r; });
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return result.has_value(); }));
        EXPECT_FALSE (*result);
        // A second, blocking attempt on the same updater fails too.
        EXPECT_FALSE (updater.updateNow());
        EXPECT_TRUE (updateFolders().isEmpty());
    }

    // A temporary folder that cannot take our folder: the write fails, nothing more happens.
    auto temporary = Locations::getTemporaryFolder();
    ASSERT_TRUE (temporary.deleteRecursively());
    temporary.getParentDirectory().createDirectory();
    // A plain file where the temporary folder should be makes creating the private update folder
    // inside it fail.
    ASSERT_TRUE (temporary.replaceWithText ("in the way"));

    AutoUpdater updater;
    ASSERT_TRUE (updater.checkForUpdates());
    EXPECT_FALSE (updater.updateNow());
    EXPECT_TRUE (test::logMessages().contains ("Write failed: Orvo Pelio Setup.exe"));
    test::runMessages (50);
    EXPECT_EQ (quits.count, 0);
    // Removes the blocking file so later tests are not affected by it.
    temporary.deleteFile();
}

//==============================================================================
TEST_F (AutoUpdaterTest, AManifestWithoutANewerVersionOrAWellFormedChecksumOffersNothingOnEveryPath)
{
    ASSERT_TRUE (server->offerUpdate ("3.1.0"));
    nlohmann::json offered;

    {
        AutoUpdater probe;
        ASSERT_TRUE (probe.checkForUpdates());
        // A baseline manifest built from the real offer, so each case below changes one member of
        // an otherwise valid manifest.
        offered = { { "version", "3.1.0" },
                    { "url_win", probe.getInstallerUrl().toString (true).toStdString() },
                    { "sha256", probe.getExpectedChecksum().toStdString() } };
    }

    struct Case
    {
        const char* name;
        const char* member;
        nlohmann::json value; // null with remove: the member is left out
        bool remove;
    };

    // The version must be a string of numbers newer than "3.0.19", the version the cases call our
    // own; "url_win" is required; "sha256" must be a 64-character hex string, and blanks around it
    // are refused, not trimmed.
    const Case cases[] = {
        { "empty version", "version", "", false },
        { "no version", "version", nullptr, true },
        { "version as a number", "version", 3.1, false },
        { "our own version", "version", "3.0.19", false },
        { "an older version", "version", "3.0.18", false },
        { "an older two-part version", "version", "2.9", false },
        { "a version part beyond its range", "version", "3.0.275", false },
        { "a version that is no number", "version", "3.1.0-beta", false },
        { "no installer", "url_win", nullptr, true },
        { "no checksum", "sha256", nullptr, true },
        { "an empty checksum", "sha256", "", false },
        { "a checksum of blanks", "sha256", std::string (64, ' '), false },
        { "a checksum padded with blanks", "sha256", " " + offered["sha256"].get<std::string>() + " ", false },
        { "a short checksum", "sha256", "d41d8cd98f00b204", false },
        { "a checksum that is not hex", "sha256", std::string (64, 'g'), false },
        { "a checksum that is a number", "sha256", 12345, false },
        { "a checksum that is null", "sha256", nullptr, false },
        { "a checksum that is an object", "sha256", nlohmann::json::object ({ { "sha256", offered["sha256"] } }), false },
    };

    for (auto& c : cases)
    {
        // A copy, so each case starts from the unchanged baseline.
        auto manifest = offered;

        if (c.remove)
            manifest.erase (c.member);
        else
            manifest[c.member] = c.value;

        test::FaultRule rule;
        rule.pathContains = "/update/";
        // The fault rule answers the "/update/" request with this edited manifest in place of the
        // server's.
        rule.body = manifest.dump();
        test::Faults faults (rule);

        for (bool blocking : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (blocking ? ", blocking" : ", asynchronous"));
            AutoUpdater updater;
            bool installed = true;

            if (blocking)
            {
                EXPECT_FALSE (updater.checkForUpdates());
                installed = updater.updateNow();
            }
            else
            {
                std::optional<juce::String> version;
                updater.checkForUpdatesAsync ([&] (const juce::String& v)
                                              { version = v; });
                ASSERT_TRUE (test::runMessagesUntil ([&]
                                                     { return version.has_value(); }));
                EXPECT_EQ (*version, "");

                std::optional<bool> result;
                updater.updateNowAsync ([&] (bool r)
                                        { result = r; });
                ASSERT_TRUE (test::runMessagesUntil ([&]
                                                     { return result.has_value(); }));
                installed = *result;
            }

            EXPECT_FALSE (installed);
            EXPECT_TRUE (updater.getInstallerUrl().isEmpty());
            EXPECT_EQ (updater.getLastInstallerFile(), juce::File());
            // Every refusal is logged with the prefix "No update: ".
            EXPECT_TRUE (test::logMessages().joinIntoString ("\n").contains ("No update: "));
        }
    }

    // Checked once after all cases: no case ever fetched the installer.
    EXPECT_TRUE (test::requestsTo ("Orvo Pelio Setup").empty()) << "no installer fetched";
    EXPECT_TRUE (updateFolders().isEmpty()) << "nothing written";
    test::runMessages (50);
    EXPECT_EQ (quits.count, 0);
}
