#pragma once

#include "net/ServerLogin.h"
#include "products/ProductManager.h"
#include "services/JsonFile.h"
#include "tests/support/ContentServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include "services/Json.h"

namespace test
{

/** Everything a listener heard, in order, with whether it was on the message thread. */
class RecordingListener : public ProductManager::Listener
{
public:
    void familyAdded (const juce::String& family) override { add ("familyAdded " + family); }
    void pathsChanged() override { add ("pathsChanged"); }
    void productsLoaded() override { add ("productsLoaded"); }
    void stateUpdate (juce::int32 id) override { add ("stateUpdate " + juce::String (id)); }
    void fileListUpdated (juce::int32 id) override { add ("fileListUpdated " + juce::String (id)); }
    void progressUpdate (juce::int32 id) override { add ("progressUpdate " + juce::String (id)); }
    void queueSizeChange (int size) override { add ("queueSizeChange " + juce::String (size)); }
    void error (const juce::String& message) override { add ("error " + message); }
    void taskState (int task, int state, float progress) override
    {
        add ("taskState " + juce::String (task) + " " + juce::String (state) + " " + juce::String (progress, 2));
    }

    juce::StringArray events;
    bool allOnMessageThread = true;

    int count (const juce::String& prefix) const
    {
        int n = 0;

        for (auto& e : events)
            if (e.startsWith (prefix))
                ++n;

        return n;
    }

private:
    void add (const juce::String& event)
    {
        allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        events.add (event);
    }
};

/** Catches the manager's action messages. */
class RecordingActions : public juce::ActionListener
{
public:
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

/** Whether any line of this process's log contains the text. */
bool logHas (const juce::String& text);

/** A product object of the catalogue document. */
nlohmann::json productObject (int id, const std::string& family, const std::string& category, const std::string& name);

/** A catalogue document with the given families (key = name in upper case) and products. */
nlohmann::json catalogueDocument (const std::vector<std::string>& familyNames, const std::vector<nlohmann::json>& products);

/** Appends an entry to a record's file list, as a new snapshot (lists in use never change). */
void appendFile (product::Instance& record, const product::Filesystem::File& file);

/** A job that keeps a pool's one thread busy until it is released or removed,
    standing in for a running download or check.
*/
class BusyJob : public juce::ThreadPoolJob
{
public:
    BusyJob() : juce::ThreadPoolJob ("BusyJob") {}

    JobStatus runJob() override
    {
        while (! shouldExit() && ! released)
            juce::Thread::sleep (2);

        return jobHasFinished;
    }

    std::atomic<bool> released { false };
};

/** A successful "/products/owned/" answer with the body. */
Orvo::DownloadManager::DownloadResult answerWith (const std::string& body);

/** A manager on a session that talks to nobody, with its own settings file, in the sandbox. */
class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Creates the manager (again), after whatever the test prepared on disk. */
    void makeManager();

    /** Replaces the session by one signed in to the content server as its demo
        account, with a new manager on it.
    */
    void signInTo (const ContentServer& server);

    /** Loads a catalogue document and runs the messages it posts. */
    void load (const nlohmann::json& document);

    /** Sets a family's library folder in its settings file before it is registered. */
    static void storeLibraryFolder (const juce::String& family, const juce::File& folder);

    std::unique_ptr<Orvo::ServerLogin> session;
    std::unique_ptr<Orvo::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
    RecordingListener listener;
    RecordingActions actions;
};

} // namespace test
