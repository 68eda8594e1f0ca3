/*
 * Runs the product manager against the test content server. The ManagerServer fixture signs in and
 * stores a Tarsel library folder, and refresh asks for the catalogue and pumps the message loop
 * until the answer is handled. Tests then check families, product order and states, listener
 * events, and the rename, delete and automatic-download lists. They also check that malformed, too
 * deeply nested or failed answers leave the earlier catalogue in place. Some tests skip the server
 * and pass a built document straight to parseCatalogue.
 */
#include "platform/Locations.h"
#include "products/SettingsKeys.h"
#include "services/Logging.h"
#include "tests/net/ServerTestSupport.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

using test::logHas;

/*  The product manager with the reference content server: loading the account's catalogue. */

namespace
{
class ManagerServer : public test::ManagerTest
{
protected:
    // useContentServer runs before the base SetUp, and a failed sign-in aborts the test instead of
    // letting it run signed out.
    void SetUp() override
    {
        auto& server = test::useContentServer();
        test::ManagerTest::SetUp();
        ASSERT_NO_FATAL_FAILURE (signInTo (server));

        library = test::makeFolder ("Tarsel library");
        storeLibraryFolder ("Tarsel", library);
    }

    /** Requests the catalogue and waits for its answer to be handled. */
    void refresh()
    {
        // Counts the action messages first, so the wait ends on a message this refresh adds, not
        // one already present.
        auto before = actions.messages.size();
        manager->refreshProducts();
        ASSERT_TRUE (test::runMessagesUntil ([&]
                                             { return actions.messages.size() > before; }));
        // A further 20 rounds let handlers queued after that message run before the last message
        // is checked.
        test::runMessages (20);
        EXPECT_EQ (actions.messages.strings.getLast(), "data_loaded");
    }

    // The Tarsel library folder stored in SetUp, which the tests compare against.
    juce::File library;
};
} // namespace

TEST_F (ManagerServer, TheAccountsCatalogueArrivesWithFoldersStatesAndLists)
{
    // What the last run knew: 1001 installed with its presets; 1101 installed, but its
    // sample folder has gone since.
    auto presets = library.getChildFile ("Tarsel Factory/Presets/Bass");
    presets.createDirectory();
    juce::var entries;

    // Writes a last-known state with two installed entries, each naming a folder; 1001's exists,
    // 1101's was never created.
    for (auto [id, folderKey, folder] : { std::tuple<int, const char*, juce::String> { 1001, "presetFolder", presets.getFullPathName() },
                                          std::tuple<int, const char*, juce::String> { 1101, "sampleFolder", library.getChildFile ("Glass Horizons/Samples").getFullPathName() } })
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("status", 3);
        object->setProperty ("completion", 1.0);
        object->setProperty (folderKey, folder);
        entries.append (juce::var (object));
    }

    ProductManager::getLastKnownStateFile().replaceWithText (juce::JSON::toString (entries));
    // A new manager picks up the state file written above.
    makeManager();

    // Content that the catalogue's lists name.
    auto doomed = library.getChildFile ("Tarsel Factory/Presets/Legacy/Old Init.fxp");
    test::writeFile (doomed, "old");
    test::writeFile (library.getChildFile ("Tarsel Factory/Presets/Leads/Old Lead.fxp"), "lead");
    test::writeFile (library.getChildFile ("Glass Horizons/Old Presets/Horizon 1.fxp"), "horizon");
    auto userFolder = juce::File (SettingsKeys::getDefaultUserContentRoot()).getChildFile ("tarsel");
    test::writeFile (userFolder.getChildFile ("likes.csv"), "\"Leads/Old Lead\",1\n");
    // Only the parent is created; the file itself must come from the automatic downloads.
    auto announcements = Locations::getCommonApplicationDataFolder().getChildFile ("Orvo/Tarsel/announcements.json");
    announcements.getParentDirectory().createDirectory();

    // Cleared so the event order checked below covers this refresh alone.
    listener.events.clear();
    refresh();

    EXPECT_EQ (manager->getFamilies(), juce::StringArray ({ "Quenmark", "Tarsel" }));
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), library.getFullPathName());
    EXPECT_NE (manager->getFamilyFolder ("Quenmark"), "");
    EXPECT_EQ (manager->getProductOrder().front(), 1001);
    EXPECT_TRUE (manager->hasProduct (2103));
    EXPECT_EQ (manager->getProduct (1102).displayName, juce::String::fromUTF8 ("Night\xc2\xa0"
                                                                               "Circuit"));

    EXPECT_EQ (manager->getProduct (1001).state, product::installed);
    EXPECT_EQ (manager->getProduct (1101).state, product::notInstalled) << "its sample folder is gone";
    // 2001 had no entry in the state file, so it stays unknown rather than not installed.
    EXPECT_EQ (manager->getProduct (2001).state, product::unknown);

    EXPECT_EQ (listener.events[0], "familyAdded Tarsel") << listener.events.joinIntoString (", ");
    EXPECT_TRUE (listener.events.contains ("familyAdded Quenmark"));
    EXPECT_EQ (listener.events.strings.getLast(), "productsLoaded");
    // Exactly one productsLoaded event, even though two families were added.
    EXPECT_EQ (listener.count ("productsLoaded"), 1);
    EXPECT_TRUE (logHas ("Family: Tarsel @ \"" + library.getFullPathName() + "\" : normal"));

    // The rename list ran before the listeners heard of the catalogue.
    EXPECT_EQ (library.getChildFile ("Tarsel Factory/Presets/Leads/Bright Lead.fxp").loadFileAsString(), "lead");
    EXPECT_EQ (userFolder.getChildFile ("likes.csv").loadFileAsString(), "\"Leads/Bright Lead\",1\n");
    EXPECT_EQ (library.getChildFile ("Glass Horizons/Presets/Horizon 1.fxp").loadFileAsString(), "horizon");
    EXPECT_FALSE (library.getChildFile ("Glass Horizons/Old Presets").exists());

    // The delete list and the automatic downloads finish in the background.
    EXPECT_TRUE (test::runMessagesUntil ([&]
                                         { return ! doomed.exists() && announcements.existsAsFile(); }));
    EXPECT_TRUE (announcements.loadFileAsString().contains ("Glass Horizons 1.2 is out"));
    // The catalogue's single automatic download is kept in the manager's list.
    ASSERT_EQ (manager->getAutoDownloads().size(), 1u);
}

// reset clears families, products, downloads and folders but keeps two placeholders, $tmp$ among
// them, and tells listeners once with productsLoaded.
TEST_F (ManagerServer, ResetEmptiesEverything)
{
    refresh();
    ASSERT_FALSE (manager->getProductOrder().empty());

    listener.events.clear();
    manager->reset();

    EXPECT_TRUE (manager->getFamilies().isEmpty());
    EXPECT_TRUE (manager->getProductOrder().empty());
    EXPECT_FALSE (manager->hasProduct (1001));
    EXPECT_TRUE (manager->getAutoDownloads().empty());
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), "");
    EXPECT_EQ (manager->getPlaceholders().size(), 2u);
    EXPECT_NE (manager->resolvePlaceholders ("$tmp$/x"), "");
    EXPECT_EQ (listener.events, juce::StringArray ({ "productsLoaded" }));
}

// Only a valid catalogue replaces the current one. A malformed body and one nested 200000 levels
// deep each raise one error event, while an HTTP 500 raises none, and product order, families and
// folders stay as they were.
TEST_F (ManagerServer, AnAnswerThatIsNotACatalogueLeavesThePreviousOne)
{
    refresh();
    auto order = manager->getProductOrder();
    ASSERT_FALSE (order.empty());
    listener.events.clear();

    {
        // The fault rule lives only in this block, so the server answers normally again
        // afterwards.
        test::FaultRule rule;
        rule.pathContains = "/products/owned/";
        rule.invalidJson = true;
        test::Faults faults (rule);
        refresh();
    }

    EXPECT_EQ (manager->getProductOrder(), order);
    EXPECT_EQ (manager->getFamilies().size(), 2);
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), library.getFullPathName());
    EXPECT_EQ (listener.count ("error "), 1);
    EXPECT_EQ (listener.count ("productsLoaded"), 0);

    // Nested too deeply for any reader.
    manager->parseCatalogue (test::answerWith (std::string (200000, '[') + std::string (200000, ']')));
    EXPECT_EQ (manager->getProductOrder(), order);
    EXPECT_EQ (listener.count ("error "), 2);

    // A failed request changes nothing and is for the controller to report.
    {
        test::Faults faults (test::answering ("/products/owned/", 500));
        refresh();
    }

    EXPECT_EQ (manager->getProductOrder(), order);
    EXPECT_EQ (listener.count ("error "), 2);
    EXPECT_EQ (listener.count ("productsLoaded"), 0);
}

// Automatic download names must resolve inside a known placeholder folder. Climbing out with .., a
// home ~ path and an unknown placeholder are each refused and logged, and only the valid entry is
// fetched, exactly once.
TEST_F (ManagerServer, AutomaticDownloadsStayInsideTheirFolders)
{
    auto app = Locations::getCommonApplicationDataFolder().getChildFile ("Orvo");
    app.createDirectory();
    auto document = test::catalogueDocument ({ "Tarsel" }, {});
    auto url = test::bytesUrl (100).toString (true).toStdString();
    document["auto-downloads"] = { { { "NAME", "$app$/../../escaped.bin" }, { "URL", url } },
                                   { { "NAME", "~/home.bin" }, { "URL", url } },
                                   { { "NAME", "$nowhere$/x.bin" }, { "URL", url } },
                                   { { "NAME", "$app$/fine.bin" }, { "URL", url } } };

    manager->parseCatalogue (test::answerWith (document.dump()));

    auto fine = app.getChildFile ("fine.bin");
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return fine.existsAsFile(); }));
    // Extra rounds give any refused entry time to be fetched, so the absence checks below mean
    // something.
    test::runMessages (100);

    EXPECT_EQ (fine.getSize(), 100);
    EXPECT_FALSE (app.getParentDirectory().getParentDirectory().getChildFile ("escaped.bin").exists());
    EXPECT_FALSE (Locations::getHomeFolder().getChildFile ("home.bin").exists());
    EXPECT_TRUE (logHas ("refused \"$app$/../../escaped.bin\""));
    EXPECT_TRUE (logHas ("refused \"~/home.bin\""));
    EXPECT_TRUE (logHas ("refused \"$nowhere$/x.bin\""));
    EXPECT_TRUE (test::runMessagesUntil ([] { return ! test::requestsTo ("/test/bytes").empty(); }));
    EXPECT_EQ (test::requestsTo ("/test/bytes").size(), 1u) << "refused names are not fetched";
}

// A download aimed at a folder that does not exist creates nothing there, and the log reports the
// unusable folder.
TEST_F (ManagerServer, AnAutomaticDownloadIntoAMissingFolderIsLogged)
{
    auto document = test::catalogueDocument ({ "Tarsel" }, {});
    document["auto-downloads"] = { { { "NAME", "$tarsel$/Missing/file.bin" }, { "URL", test::bytesUrl (10).toString (true).toStdString() } } };
    manager->parseCatalogue (test::answerWith (document.dump()));

    EXPECT_TRUE (test::runMessagesUntil ([&]
                                         { return logHas ("Folder does not exist or is not writeable."); }));
    EXPECT_FALSE (library.getChildFile ("Missing/file.bin").exists());
}
