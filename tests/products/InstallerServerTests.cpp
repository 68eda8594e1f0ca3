/*
 * Checks against the reference content server that a plug-in product, fetched or downloaded, ends
 * up installed at the product's version. The fixture replaces the base fixture's manager so it can
 * log a session into the test server. It then refreshes the product list and waits until the
 * general pool is empty. `get` turns any session request into a blocking call by pumping the
 * message loop until its callback fires. `fetchProduct` walks the server's file list, checks each
 * body and writes it in place, so a test can start the installer itself; the second test drives
 * the whole download instead.
 */
#include "net/ServerLogin.h"
#include "platform/Locations.h"
#include "platform/VersionResource.h"
#include "products/SettingsKeys.h"
#include "services/JsonFile.h"
#include "tests/net/ServerTestSupport.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

/*  Installing a plug-in product with the installer the reference content server ships. */

namespace
{
using Result = Orvo::DownloadManager::DownloadResult;

class InstallerServer : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        auto& server = test::useContentServer();
        test::ManagerTest::SetUp();

        // The listeners come off before the base fixture's manager is destroyed, so no listener
        // stays registered on it; `makeManager` below builds the one the tests use, after the
        // session and library folder are set.
        manager->removeListener (&listener);
        manager->removeActionListener (&actions);
        manager.reset();
        // The session keeps its data under the application data folder, passed with a trailing
        // slash, and sends every request to the test server's base URL.
        session = std::make_unique<Orvo::ServerLogin> (Locations::getApplicationDataFolder().getFullPathName() + "/", "pelio", server.baseUrl);

        library = test::makeFolder ("Tarsel library");
        storeLibraryFolder ("Tarsel", library);
        makeManager();
        pluginFolder = test::makeFolder ("VST plug-ins");
        manager->setVst2Folder (pluginFolder.getFullPathName(), false);

        // Logging in is not a plain GET, so it goes through `get`'s start function, and the empty
        // URL is never used.
        auto answer = get ({}, [this, &server] (Orvo::ServerLogin::Callback callback)
                           { session->loginWithCredentials (server.user, server.password, {}, callback); });
        ASSERT_TRUE (answer.ok) << answer.error;

        // The count is taken before the refresh, so the wait ends on a message that the refresh
        // itself produced and not on an older one.
        auto before = actions.messages.size();
        manager->refreshProducts();
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return actions.messages.size() > before; }));
        // The refresh leaves jobs in the general pool; waiting until they are all done lets the
        // tests read settled product records.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return manager->getGeneralPool().getNumJobs() == 0; }));
    }

    /** Runs a request of the session and waits for its answer. */
    Result get (const juce::String& url, std::function<void (Orvo::ServerLogin::Callback)> start = {})
    {
        // The optional tells "no answer yet" apart from any `Result`, including a failed one, and
        // the callback fills it when the session answers.
        std::optional<Result> answer;
        auto callback = [&answer] (Result r)
        { answer.emplace (std::move (r)); };

        if (start != nullptr)
            start (callback);
        else
            session->serverGet (url, callback);

        EXPECT_TRUE (test::runMessagesUntil ([&]
                                             { return answer.has_value(); }));
        // If the wait gives up, the failure is recorded and a default-constructed `Result` is
        // returned, so the caller's own checks fail rather than the fixture stopping.
        return answer.has_value() ? *answer : Result();
    }

    /** Fetches the product's file list and every file in it, checked as the download
        job checks them, and writes them where they belong. Returns the installer.
    */
    juce::File fetchProduct (juce::int32 id)
    {
        // The product id fills the last path segment, so product 1001 is asked for at
        // ".../windows/1001/".
        auto list = get (test::useContentServer().baseUrl + "/products/urls/3.0.19/windows/" + juce::String (id) + "/");
        EXPECT_TRUE (list.ok) << list.error;
        auto& record = manager->getProduct (id);
        EXPECT_TRUE (manager->updateFileList (record, list.data.toString()));
        // `updateFileList` finishes its work later, so the file list is read only after
        // `fileListPending` has cleared.
        EXPECT_TRUE (test::runMessagesUntil ([&]
                                             { return ! record.fileListPending; }));

        juce::File installer;

        for (auto& file : record.fileList.get()->files)
        {
            auto name = juce::String::fromUTF8 (file.name.c_str());
            // Each file's download URL is looked up by its CRC32C in the list's `urls` map; `at`
            // throws if the list has no entry for it.
            auto body = get (juce::String (record.fileList.get()->urls.at (file.crc32c)));
            EXPECT_TRUE (body.ok) << name << ": " << body.error;
            // The block's size is unsigned, so it is cast to `int64` to compare with the size the
            // list gives.
            EXPECT_EQ ((juce::int64) body.data.getSize(), file.size) << name;
            EXPECT_EQ (product::Filesystem::crc32c (body.data.getData(), body.data.getSize()), file.crc32c) << name;

            // `resolveServerPath` turns the server's file name into a local file, and an empty
            // `File` means the name could not be placed.
            auto target = manager->resolveServerPath (name, "Test");
            EXPECT_NE (target, juce::File()) << name;
            // The parent folder must exist before `replaceWithData` can write the file.
            target.getParentDirectory().createDirectory();
            EXPECT_TRUE (target.replaceWithData (body.data.getData(), body.data.getSize()));

            // A zero modification time means the list gives none, and the file keeps the time it
            // was written.
            if (file.modificationTime != 0)
                target.setLastModificationTime (juce::Time (file.modificationTime));

            // The last `.exe` in the list becomes the installer; with none, an empty `File` is
            // returned and the caller's `existsAsFile` check fails.
            if (name.endsWithIgnoreCase (".exe"))
                installer = target;
        }

        return installer;
    }

    juce::File library, pluginFolder;
};
} // namespace

TEST_F (InstallerServer, ThePluginProductEndsInstalledAtItsVersion)
{
    ASSERT_TRUE (manager->hasProduct (1001));
    auto installer = fetchProduct (1001);
    ASSERT_TRUE (installer.existsAsFile());
    EXPECT_TRUE (installer.isAChildOf (Locations::getTemporaryFolder()));
    // Clearing here means the comparisons below see only what the installer run produced, not the
    // fetch.
    actions.messages.clear();
    listener.events.clear();

    manager->startInstaller (1001, installer.getFullPathName());
    // The installer job finishes first. Pumping messages then lets the checks it posts reach the
    // general pool and the queue, which are waited on next.
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getInstallerPool().getNumJobs() == 0; }));
    test::runMessages (20);
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getGeneralPool().getNumJobs() == 0 && manager->getQueueSize() == 0; }));
    test::runMessages (20);

    auto& record = manager->getProduct (1001);
    auto vst2 = pluginFolder.getChildFile ("Tarsel.dll");
    ASSERT_TRUE (vst2.existsAsFile());
    // The VST2 and VST3 binaries must both carry the product's version, the VST3 one in the system
    // plug-in folder.
    EXPECT_EQ (VersionResource::getFileVersion (vst2), juce::String (record.version));
    EXPECT_EQ (VersionResource::getFileVersion (Locations::getVst3PluginFolder().getChildFile ("Tarsel.vst3")), juce::String (record.version));

    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile ("Tarsel"));
    EXPECT_EQ (familySettings.get (SettingsKeys::familyVst2Path, juce::String()), pluginFolder.getFullPathName());
    EXPECT_EQ (familySettings.get (SettingsKeys::familyVersion, juce::String()), juce::String (record.version));

    // Exactly these two action messages, in this order: the start message names the product and
    // its version.
    juce::StringArray expected { "install:start:Tarsel " + juce::String (record.version) };
    expected.add ("install:finished");
    EXPECT_EQ (actions.messages, expected);
    EXPECT_EQ (listener.count ("error "), 0);
    EXPECT_EQ (record.state, product::installed);

    // The check that follows the installer must have marked every file in the list valid.
    for (auto& file : record.fileList.get()->files)
        EXPECT_TRUE (file.isValid) << file.name;
}

TEST_F (InstallerServer, ADownloadedPluginProductIsInstalledOnceAtItsVersion)
{
    // A free-space answer of 2^50 bytes keeps the download from being refused for lack of room.
    manager->setFreeSpaceQuery ([] (const juce::File&)
                                { return (juce::int64) 1 << 50; });
    auto& record = manager->getProduct (1001);
    auto label = "install:start:Tarsel " + juce::String (record.version);

    auto downloadAndSettle = [this, &record]
    {
        actions.messages.clear();
        ASSERT_TRUE (manager->download (1001, false));
        // A cancelled download also ends the wait, so a cancel shows up as the failed expectation
        // below rather than as a timeout.
        ASSERT_TRUE (test::runMessagesUntil ([this]
                                             { return actions.messages.contains ("flash:finished:1001")
                                                      || actions.messages.contains ("flash:cancel:1001"); },
                                             120000))
            << actions.messages.joinIntoString (", ");

        // The installer runs beside the download and has the product checked again when it ends.
        auto idle = [this]
        {
            return manager->getDownloadPool().getNumJobs() == 0 && manager->getInstallerPool().getNumJobs() == 0
                   && manager->getGeneralPool().getNumJobs() == 0 && manager->getQueueSize() == 0;
        };

        // Idle is tested twice with messages pumped in between, because a job that ends can post
        // another, as the installer does with its check.
        ASSERT_TRUE (test::runMessagesUntil (idle, 60000));
        test::runMessages (50);
        ASSERT_TRUE (test::runMessagesUntil (idle, 60000));
        EXPECT_FALSE (actions.messages.contains ("flash:failed:1001")) << actions.messages.joinIntoString (", ");
        EXPECT_TRUE (actions.messages.contains ("flash:finished:1001"));
    };

    // With the product marked not installed, the download runs its installer, which is what the
    // label check below expects.
    record.state = product::notInstalled;
    downloadAndSettle();

    // The server puts the installer under the `$tmp$` placeholder, which the manager resolves to a
    // file in the temporary folder.
    auto installer = juce::File (manager->resolvePlaceholders ("$tmp$/Tarsel Installer.exe"));
    auto vst2 = pluginFolder.getChildFile ("Tarsel.dll");
    ASSERT_TRUE (vst2.existsAsFile());
    EXPECT_EQ (VersionResource::getFileVersion (vst2), juce::String (record.version));
    EXPECT_TRUE (actions.messages.contains (label)) << actions.messages.joinIntoString (", ");
    EXPECT_TRUE (actions.messages.contains ("install:finished"));
    EXPECT_EQ (record.state, product::installed);
    EXPECT_EQ (listener.count ("error "), 0);

    // A content file goes missing; the plug-in is still there at the product's version, so
    // the repair leaves its installer alone.
    ASSERT_TRUE (installer.deleteFile());
    // Any `.tsl` file in the library will do; the first one found, searching subfolders too, is
    // removed.
    auto sample = library.findChildFiles (juce::File::findFiles, true, "*.tsl");
    ASSERT_FALSE (sample.isEmpty());
    ASSERT_TRUE (sample[0].deleteFile());
    // Marked incomplete, the product is repaired by the next download rather than installed
    // afresh.
    record.state = product::incomplete;
    downloadAndSettle();

    EXPECT_TRUE (sample[0].existsAsFile());
    // The installer was deleted above, so its absence shows that the repair never fetched it
    // again.
    EXPECT_FALSE (installer.exists()) << "the installer was written again";
    EXPECT_FALSE (actions.messages.contains (label)) << actions.messages.joinIntoString (", ");

    // The download job leaves a main product's state to the installer's check; with no
    // installer run, the next check of the product shows it whole.
    manager->verify (1001, false, false);
    // The check runs in the general pool, so the state is read once that pool is empty and its
    // messages are delivered.
    ASSERT_TRUE (test::runMessagesUntil ([this]
                                         { return manager->getGeneralPool().getNumJobs() == 0; }));
    test::runMessages (20);
    EXPECT_EQ (record.state, product::installed);
}
