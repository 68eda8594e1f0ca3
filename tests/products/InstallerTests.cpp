/*
 * Tests the job that starts a product installer: its label and command-line helpers, and whole
 * runs on Unix with shell-script installers. Some scripts are the ones the reference server
 * generates; others record the arguments they were given. The fixture loads one Tarsel product
 * whose file list holds only the installer and resolves the installer's path into the temporary
 * folder. `install` starts the job and waits first for the installer pool, then for the general
 * pool and the queue. The tests then read the plug-in folder, the family settings, the action
 * messages and the listener's error events. This covers success, a failing exit, a missing
 * installer, a symbolic link, a running plug-in and `stopAll` during a run.
 */
#include "platform/Locations.h"
#include "platform/VersionResource.h"
#include "products/SettingsKeys.h"
#include "products/jobs/PluginFacts.h"
#include "products/jobs/StartInstallerJob.h"
#include "server/InstallerScript.h"
#include "services/JsonFile.h"
#include "tests/products/ManagerTestSupport.h"
#include "tests/support/NotificationPeer.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

/*  The installer job: the shell-script installers the reference server ships, and
    fixture installers that record what they were started with.
*/

namespace
{
using test::catalogueDocument;
using test::logHas;
using test::productObject;

// The `$tmp$` placeholder is resolved by the manager in `loadPlugin`, so the installer always sits
// in the temporary folder.
const juce::String installerName = "$tmp$/Tarsel Installer.exe";

class InstallerTest : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        library = test::makeFolder ("library");
        storeLibraryFolder ("Tarsel", library);
        makeManager();
        // A free-space answer of 2^50 bytes keeps free space from deciding any outcome here.
        manager->setFreeSpaceQuery ([] (const juce::File&)
                                    { return (juce::int64) 1 << 50; });
        usePluginFolder (test::makeFolder ("VST plug-ins"));
    }

    void usePluginFolder (const juce::File& folder)
    {
        pluginFolder = folder;
        // The folder may be a new path, as in the quoting test, so it is created before the
        // manager is pointed at it.
        pluginFolder.createDirectory();
        manager->setVst2Folder (pluginFolder.getFullPathName(), false);
    }

    /** Loads one Tarsel product whose file list is its installer alone. */
    void loadPlugin (juce::int32 id, const std::string& name, const std::string& version)
    {
        // Set first, because the wait lambda below and `record()` read the product through
        // `productId`.
        productId = id;
        auto object = productObject (id, "Tarsel", "main", name);
        object["VERSION"] = version;
        load (catalogueDocument ({ "Tarsel" }, { object }));
        ASSERT_TRUE (manager->hasProduct (id));
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));

        // The list names only the installer, so it is the product's single file; `total_length`
        // equals its `SIZE`.
        nlohmann::json list = { { "files", nlohmann::json::array ({ { { "NAME", installerName.toStdString() }, { "SIZE", 4096 }, { "CRC32C", 1234 } } }) },
                                { "total_length", 4096 } };
        ASSERT_TRUE (manager->updateFileList (manager->getProduct (id), juce::String (list.dump())));
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return ! manager->getProduct (productId).fileListPending; }));

        installer = juce::File (manager->resolvePlaceholders (installerName));
        ASSERT_TRUE (installer.isAChildOf (Locations::getTemporaryFolder()));
        // Clearing here leaves the catalogue load and the file-list update out of what each test
        // compares.
        listener.events.clear();
        actions.messages.clear();
    }

    /** The installer the reference server makes for the product. */
    void writeServerInstaller (const std::string& name, const std::string& version, const std::string& applicationPath = {})
    {
        server::Product product;
        product.displayName = name;
        product.version = version;
        product.installer.present = true;
        product.installer.name = installerName.toStdString();
        product.installer.binaryName = "Tarsel";
        product.installer.formats = { "VST", "VST3", "AAX" };
        // This stays empty for plug-ins; the companion-tool test passes the path the server script
        // installs the tool to.
        product.installer.applicationPath = applicationPath;
        test::writeFile (installer, server::InstallerScript::forProduct (product));
    }

    /** An installer that writes its arguments, each ended by a zero byte, to argumentsFile. */
    void writeRecordingInstaller (int exitCode)
    {
        argumentsFile = test::makeFolder ("recorded").getChildFile ("arguments");
        // `printf '%s\0' "$@"` writes every argument after the script's own path, each followed by
        // a zero byte, so spaces, quotes and shell characters come through intact. For example,
        // "/verysilent" and "/sp-" become "/verysilent\0/sp-\0". The arguments file path is
        // written inside single quotes.
        test::writeFile (installer, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + argumentsFile.getFullPathName().toStdString() + "'\nexit " + std::to_string (exitCode) + "\n");
    }

    juce::StringArray recordedArguments() const
    {
        juce::MemoryBlock bytes;
        // If the file is missing, nothing is loaded and an empty array comes back, as when the
        // installer never ran.
        argumentsFile.loadFileAsData (bytes);
        juce::StringArray arguments;
        auto* start = static_cast<const char*> (bytes.getData());

        // Each zero byte closes the argument that began after the previous one. Bytes after the
        // last zero are dropped. "a\0bc\0" gives "a" at i=1, then begin=2 and "bc" at i=4.
        for (size_t i = 0, begin = 0; i < bytes.getSize(); ++i)
        {
            if (start[i] == 0)
            {
                arguments.add (juce::String::fromUTF8 (start + begin, (int) (i - begin)));
                begin = i + 1;
            }
        }

        return arguments;
    }

    /** Starts the installer job and waits until it and the checks it asked for are done. */
    void install()
    {
        // The installer runs in its own pool; after that pool empties, messages are pumped so the
        // checks it posts reach the general pool and the queue.
        manager->startInstaller (productId, installer.getFullPathName());
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getInstallerPool().getNumJobs() == 0; }));
        test::runMessages (20);
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0 && manager->getQueueSize() == 0; }));
        test::runMessages (20);
    }

    juce::var familySetting (const char* key) const
    {
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Tarsel"));
        // "(none)" marks a key the settings file does not have, which the failure tests compare
        // against.
        return familySettings.get (key, juce::String ("(none)"));
    }

    juce::StringArray errors() const
    {
        juce::StringArray found;

        // Only listener events that begin with "error " count, and that prefix is removed from
        // each one.
        for (auto& e : listener.events)
            if (e.startsWith ("error "))
                found.add (e.fromFirstOccurrenceOf ("error ", false, false));

        return found;
    }

    // The product is looked up on every call rather than kept, so a reload in `loadPlugin` is
    // always seen.
    product::Instance& record() { return manager->getProduct (productId); }

    juce::File library, pluginFolder, installer, argumentsFile;
    juce::int32 productId = 0;
};
} // namespace

//==============================================================================
TEST (InstallerLabel, TrailingDigitsGoExceptEight)
{
    struct Case
    {
        const char* name;
        const char* version;
        const char* label;
    };

    // Trailing digits are removed until an 8 or any other character stops the loop, then a space
    // and the version are added. "Pads 1989" loses the 9 and stops at the 8, giving "Pads 198
    // 1.0". "2024" loses every digit, giving " 1.0".
    const Case cases[] = {
        { "Tarsel", "2.4.1", "Tarsel 2.4.1" },
        { "Tarsel 4", "4.5.2", "Tarsel  4.5.2" }, // only the digit goes, then a space is added
        { "Tarsel 8", "4.5.2", "Tarsel 8 4.5.2" }, // 8 is not in the set
        { "Pads 1979", "1.0", "Pads  1.0" }, // every trailing digit of the set
        { "Pads 1989", "1.0", "Pads 198 1.0" }, // up to the 8
        { "Mk2 Bass", "3.0", "Mk2 Bass 3.0" }, // digits inside the name stay
        { "2024", "1.0", " 1.0" },
    };

    for (auto& c : cases)
        EXPECT_EQ (ProductManager::StartInstallerJob::getLabel (c.name, c.version), juce::String (c.label)) << c.name;
}

TEST (InstallerCommandLine, EveryArgumentStandsAlone)
{
    // The folder is passed after "/DIR=" as a single array element with no quoting added, so its
    // quotes and spaces reach the installer unchanged.
    auto plugin = ProductManager::StartInstallerJob::getCommandLine (1001, "/tmp/a b/Setup.exe", "/home/u/My \"VST\" plug-ins");
    EXPECT_EQ (plugin, juce::StringArray ({ "/tmp/a b/Setup.exe", "/verysilent", "/sp-", "/DIR=/home/u/My \"VST\" plug-ins" }));

    // The companion tool's id leaves out the "/DIR=" argument even when a folder is given.
    auto tool = ProductManager::StartInstallerJob::getCommandLine (product::PluginFacts::companionToolId, "/tmp/Dovrel Setup.exe", "/home/u/.vst");
    EXPECT_EQ (tool, juce::StringArray ({ "/tmp/Dovrel Setup.exe", "/verysilent", "/sp-" }));
}

//==============================================================================
TEST_F (InstallerTest, TheServersInstallerPutsThePluginInPlaceAndRecordsIt)
{
    loadPlugin (1001, "Tarsel", "2.4.1");
    writeServerInstaller ("Tarsel", "2.4.1");
    ASSERT_NE (record().state, product::installed);

    install();

    auto vst2 = pluginFolder.getChildFile ("Tarsel.dll");
    ASSERT_TRUE (vst2.existsAsFile());
    EXPECT_EQ (VersionResource::getFileVersion (vst2), "2.4.1");
    EXPECT_EQ (familySetting (SettingsKeys::familyVst2Path).toString(), pluginFolder.getFullPathName());
    EXPECT_EQ (familySetting (SettingsKeys::familyVersion).toString(), "2.4.1");

    EXPECT_EQ (actions.messages, juce::StringArray ({ "install:start:Tarsel 2.4.1", "install:finished" }));
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");
    EXPECT_EQ (record().state, product::installed);
    EXPECT_TRUE (record().fileList.get()->files[0].isValid);
    EXPECT_TRUE (installer.existsAsFile());

    // Owner only: nobody else may run, read or change what this user will run.
    struct stat info = {};
    ASSERT_EQ (stat (installer.getFullPathName().toRawUTF8(), &info), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the mode must be exactly
    // owner read, write and execute.
    EXPECT_EQ (info.st_mode & 07777, (mode_t) 0700);
}

TEST_F (InstallerTest, AFolderWithSpacesAndQuotesArrivesAsOneArgument)
{
    // Each name is a new folder, and the product is loaded again, so every pass starts from a
    // fresh record and fresh messages.
    for (auto name : { "My plug-ins", "it's \"here\"", "$HOME and ; rm" })
    {
        usePluginFolder (test::makeFolder ("plug-ins").getChildFile (name));
        loadPlugin (1001, "Tarsel", "2.4.1");
        writeRecordingInstaller (0);

        install();

        // The script's own path is not part of "$@", so the recorded list starts at "/verysilent".
        juce::StringArray expected { "/verysilent", "/sp-" };
        expected.add ("/DIR=" + pluginFolder.getFullPathName());
        EXPECT_EQ (recordedArguments(), expected) << name;
        EXPECT_EQ (familySetting (SettingsKeys::familyVst2Path).toString(), pluginFolder.getFullPathName()) << name;
    }
}

TEST_F (InstallerTest, TheCompanionToolGetsNoTargetFolder)
{
    loadPlugin (product::PluginFacts::companionToolId, "Dovrel", "1.3.2");
    writeRecordingInstaller (0);

    install();

    EXPECT_EQ (recordedArguments(), juce::StringArray ({ "/verysilent", "/sp-" }));
    EXPECT_EQ (actions.messages, juce::StringArray ({ "install:start:Dovrel 1.3.2", "install:finished" }));
}

TEST_F (InstallerTest, TheCompanionToolFromTheServerEndsInstalled)
{
    loadPlugin (product::PluginFacts::companionToolId, "Dovrel", "1.3.2");
    // The application path gives the tool somewhere to go, so it can be checked at the companion
    // tool's executable path while no plug-in binary appears.
    writeServerInstaller ("Dovrel", "1.3.2", "Orvo/Dovrel/Dovrel.exe");

    install();

    EXPECT_TRUE (product::PluginFacts::getCompanionToolExecutable().existsAsFile());
    EXPECT_FALSE (pluginFolder.getChildFile ("Tarsel.dll").exists());
    EXPECT_EQ (record().state, product::installed);
}

TEST_F (InstallerTest, AFailingInstallerIsReportedAndCheckedAgain)
{
    loadPlugin (1001, "Tarsel", "2.4.1");
    writeServerInstaller ("Tarsel", "2.4.1");
    // `PELIO_TEST_INSTALLER_EXIT` is set to 1 only for this test's scope, and this test expects
    // the installer run to fail.
    test::ScopedEnvironment failing ("PELIO_TEST_INSTALLER_EXIT", "1");

    install();

    // The finish message is sent even when the installer fails, so the start/finish pair matches
    // the successful case.
    EXPECT_EQ (actions.messages, juce::StringArray ({ "install:start:Tarsel 2.4.1", "install:finished" }));
    EXPECT_EQ (errors(), juce::StringArray ("Tarsel 2.4.1 failed to install."));
    EXPECT_FALSE (pluginFolder.getChildFile ("Tarsel.dll").exists());
    EXPECT_EQ (familySetting (SettingsKeys::familyVersion).toString(), "(none)");

    // A full check of the product was queued.
    EXPECT_GE (listener.count ("queueSizeChange 1"), 1);
    // The queued check finds no plug-in in the folder, so the product is recorded as not
    // installed.
    EXPECT_EQ (record().state, product::notInstalled);
}

TEST_F (InstallerTest, AMissingInstallerIsAFailedInstallation)
{
    // No installer is written, so the resolved installer path names no file.
    loadPlugin (1001, "Tarsel", "2.4.1");

    install();

    EXPECT_TRUE (logHas ("Installer is missing: " + installer.getFullPathName()));
    EXPECT_EQ (errors(), juce::StringArray ("Tarsel 2.4.1 failed to install."));
    EXPECT_EQ (actions.messages, juce::StringArray ({ "install:start:Tarsel 2.4.1", "install:finished" }));
}

TEST_F (InstallerTest, AnInstallerThatIsALinkIsNeverRun)
{
    loadPlugin (1001, "Tarsel", "2.4.1");
    auto elsewhere = test::makeFolder ("elsewhere").getChildFile ("Setup.exe");
    argumentsFile = test::makeFolder ("recorded").getChildFile ("arguments");
    // If this script ran, it would create the arguments file, so that file's absence shows the
    // link was never followed.
    test::writeFile (elsewhere, "#!/bin/sh\ntouch '" + argumentsFile.getFullPathName().toStdString() + "'\n");
    ASSERT_TRUE (elsewhere.setExecutePermission (true));
    installer.getParentDirectory().createDirectory();
    // The link is placed at the installer's own path and points to an executable outside the
    // temporary folder.
    ASSERT_TRUE (elsewhere.createSymbolicLink (installer, true));

    install();

    EXPECT_FALSE (argumentsFile.exists());
    EXPECT_TRUE (logHas ("Installer refused: " + installer.getFullPathName()));
    EXPECT_EQ (errors(), juce::StringArray ("Tarsel 2.4.1 failed to install."));
}

TEST_F (InstallerTest, ARunningPluginStopsTheInstallationBeforeAnythingRuns)
{
    loadPlugin (1001, "Tarsel", "2.4.1");
    writeRecordingInstaller (0);
    // The peer answers for "Tarsel" as a running plug-in would, and is ready before the job asks.
    test::NotificationPeer plugin (PELIO_TEST_NOTIFICATION_PEER, "answer", "Tarsel");
    ASSERT_TRUE (plugin.waitUntilReady());

    install();

    EXPECT_EQ (errors(), juce::StringArray ("Tarsel 2.4.1 is currently running. Please exit your DAW before installing."));
    EXPECT_GE (plugin.count ("asked"), 1);
    EXPECT_FALSE (argumentsFile.exists()) << "the installer ran";
    EXPECT_TRUE (installer.existsAsFile());
    // The running-plug-in check comes before the start message, so no action message is sent, yet
    // a product check is still queued.
    EXPECT_TRUE (actions.messages.isEmpty()) << actions.messages.joinIntoString (", ");
    EXPECT_EQ (familySetting (SettingsKeys::familyVersion).toString(), "(none)");
    EXPECT_GE (listener.count ("queueSizeChange 1"), 1);
}

TEST_F (InstallerTest, AnInstallationStoppedByEmptyingThePoolsStillEndsItsDialog)
{
    loadPlugin (1001, "Tarsel", "2.4.1");

    // An installer that runs until the test lets it go.
    auto folder = test::makeFolder ("installer state");
    auto started = folder.getChildFile ("started");
    auto release = folder.getChildFile ("release");
    // The script marks that it started, then polls every 0.05 seconds until the release file
    // appears.
    test::writeFile (installer, "#!/bin/sh\ntouch '" + started.getFullPathName().toStdString() + "'\nwhile [ ! -e '" + release.getFullPathName().toStdString() + "' ]; do sleep 0.05; done\n");
    // The release file is created when the test ends, even after a failed ASSERT, so the script
    // never outlives the test.
    const juce::ScopeGuard letItGo { [&]
                                     { release.create(); } };

    manager->startInstaller (productId, installer.getFullPathName());
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return started.exists(); }));

    // What "load_data", a folder change and a move do.
    manager->stopAll();
    // `stopAll` empties the installer pool at once, while the script is still waiting.
    EXPECT_EQ (manager->getInstallerPool().getNumJobs(), 0);

    // Even though the job was removed from its pool, the "install:finished" message still arrives,
    // so whatever shows the installation is told it ended.
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return actions.messages.contains ("install:finished"); }));
    EXPECT_EQ (actions.messages, juce::StringArray ({ "install:start:Tarsel 2.4.1", "install:finished" }));
}
