/*
 * Builds catalogue JSON documents and canned download answers for product-manager tests, and
 * drives the ManagerTest fixture's lifecycle. SetUp creates a session and a settings file in the
 * application data folder, then a manager that registers the fixture's recording listener and
 * action listener. Every path that destroys a live manager unregisters both recorders first.
 * signInTo swaps in a session logged in to a content server and rebuilds the manager. load feeds a
 * document through parseCatalogue as if it had been downloaded, then pumps the message loop so the
 * work it posted runs.
 */
#include "tests/products/ManagerTestSupport.h"
#include "services/Logging.h"
#include "platform/Locations.h"
#include "products/SettingsKeys.h"

#include <optional>

namespace test
{

nlohmann::json productObject (int id, const std::string& family, const std::string& category, const std::string& name)
{
    // The id is stored as a string, so productObject (7, ...) gives "PRODUCT_ID": "7"; the other
    // fields are copied as given.
    return { { "PRODUCT_ID", std::to_string (id) },
             { "FAMILY", family },
             { "CATEGORY", category },
             { "DISPLAY_NAME", name },
             { "LAST_MODIFICATION", "2024-01-01" } };
}

nlohmann::json catalogueDocument (const std::vector<std::string>& familyNames, const std::vector<nlohmann::json>& products)
{
    // All four sections are created up front, so an empty familyNames still yields an empty array
    // and empty objects rather than missing keys.
    nlohmann::json document;
    document["families"] = nlohmann::json::array();
    document["familyNames"] = nlohmann::json::object();
    document["categories"] = nlohmann::json::object();
    document["data"] = nlohmann::json::object();

    for (auto& name : familyNames)
    {
        // The key is the upper-cased name, e.g. "Tarsel" becomes "TARSEL"; familyNames maps the
        // key back to the spelling given.
        auto key = juce::String (name).toUpperCase().toStdString();
        document["families"].push_back (key);
        document["familyNames"][key] = name;
        document["categories"][key] = nlohmann::json::array();
        document["data"][key] = nlohmann::json::object();

        // Each family scans every product, so a product whose FAMILY matches none of the names is
        // left out of the document.
        for (auto& product : products)
        {
            // The comparison uses the name as given, not the upper-case key, so a product must
            // carry the family's exact spelling.
            if (product["FAMILY"] != name)
                continue;

            auto category = product["CATEGORY"].get<std::string>();
            auto& categories = document["categories"][key];

            // Categories are listed once each, in order of first appearance, while
            // data[key][category] collects every product. For example, categories "main", "exp",
            // "exp" list as ["main", "exp"].
            if (std::find (categories.begin(), categories.end(), category) == categories.end())
                categories.push_back (category);

            // push_back on a null json value turns it into an array, so the first product of a
            // category creates its list.
            document["data"][key][category].push_back (product);
        }
    }

    return document;
}

void appendFile (product::Instance& record, const product::Filesystem::File& file)
{
    // The list is never edited in place: the current files are copied, the new one appended, and a
    // new snapshot is built with the current URLs.
    auto current = record.fileList.get();
    auto files = current->files;
    files.push_back (file);
    record.fileList.replace (product::CurrentFileList::make (std::move (files), current->urls));
}

Orvo::DownloadManager::DownloadResult answerWith (const std::string& body)
{
    // The result is marked ok with HTTP code 200, and the body becomes its data; error stays
    // default.
    Orvo::DownloadManager::DownloadResult result;
    result.ok = true;
    result.httpCode = 200;
    result.data.append (body.data(), body.size());
    return result;
}

//==============================================================================
void ManagerTest::SetUp()
{
    // The folder is created before the session and the settings file are given paths inside it.
    auto dataFolder = Locations::getApplicationDataFolder();
    dataFolder.createDirectory();
    session = std::make_unique<Orvo::ServerLogin> (dataFolder.getFullPathName() + "/", "pelio", "https://127.0.0.1:9");
    settings = std::make_unique<Orvo::JsonFile> (dataFolder.getChildFile ("settings.json"));
    makeManager();
}

void ManagerTest::TearDown()
{
    // A test may already have reset the manager itself, so the null case skips unregistering.
    if (manager != nullptr)
    {
        manager->removeListener (&listener);
        manager->removeActionListener (&actions);
    }

    manager.reset();
    // Messages posted while the manager shut down are pumped here, before the next test starts.
    runMessages (10);
}

void ManagerTest::makeManager()
{
    // A test may call this again after preparing files on disk; the old manager is unregistered
    // and destroyed before the new one is built.
    if (manager != nullptr)
    {
        manager->removeListener (&listener);
        manager->removeActionListener (&actions);
        manager.reset();
    }

    manager = std::make_unique<ProductManager> (*session, *settings);
    manager->addListener (&listener);
    manager->addActionListener (&actions);
}

void ManagerTest::signInTo (const ContentServer& server)
{
    // The manager is built from *session, so it is destroyed before that session is replaced.
    manager->removeListener (&listener);
    manager->removeActionListener (&actions);
    manager.reset();
    session = std::make_unique<Orvo::ServerLogin> (Locations::getApplicationDataFolder().getFullPathName() + "/", "pelio", server.baseUrl);
    makeManager();

    std::optional<Orvo::DownloadManager::DownloadResult> answer;
    // The callback writes into answer by reference; the loop below pumps messages until it has
    // fired.
    session->loginWithCredentials (server.user, server.password, {}, [&] (Orvo::DownloadManager::DownloadResult r)
                                   { answer.emplace (std::move (r)); });
    // In this void helper an ASSERT failure returns only from the helper, not from the calling
    // test.
    ASSERT_TRUE (runMessagesUntil ([&]
                                   { return answer.has_value(); }));
    // The download error is streamed into the failure message.
    ASSERT_TRUE (answer->ok) << answer->error;
}

void ManagerTest::load (const nlohmann::json& document)
{
    // The document is serialised into the body of a successful answer, as if the server had sent
    // it.
    manager->parseCatalogue (answerWith (document.dump()));
    runMessages (20);
}

void ManagerTest::storeLibraryFolder (const juce::String& family, const juce::File& folder)
{
    // A separate JsonFile on the family's own settings file, not the fixture's settings; it is
    // saved at once.
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
    familySettings.set (SettingsKeys::libraryFolder, folder.getFullPathName());
    ASSERT_TRUE (familySettings.save());
}

bool logHas (const juce::String& text)
{
    // Matches a substring anywhere in any entry's message, scanning every entry.
    for (auto& entry : Orvo::Logging::getInstance()->getEntries())
        if (entry.message.contains (text))
            return true;

    return false;
}

} // namespace test
