#pragma once

#include "cli/CommandLine.h"
#include "cli/ProgressLine.h"
#include "net/Metadata.h"
#include "products/ProductManager.h"

#include <atomic>
#include <map>
#include <set>

namespace Orvo
{
class JsonFile;
class ServerLogin;
} // namespace Orvo

//==============================================================================
/**
    Runs one pelio-cli command on the message loop with the application's own
    session, settings, product manager and metadata service: signs in (or
    resumes the stored session), loads the account's catalogue, has the
    metadata service bring the products' documents (their file lists) and the
    manager check them, lets the manager's jobs do the work, and reports in
    plain lines. When the command has ended it stops the message loop;
    getExitCode() then tells how it went.

    Like the application's screens, it learns what the jobs do only from the
    manager's listener calls and action messages. A command waits for the work
    it started: the checks it asked for (the next state update of the product),
    its downloads (their end), the installers they hand over ("install:start:"
    to "install:finished"), its uninstalls ("flash:delete:"), and an empty
    queue. Work it did not ask for is stopped when it ends, as when the window
    closes.

    Automatic updates are off: the client downloads only what it was asked to.

    Threads: the message thread, except requestStop(), which a signal handler's
    thread may call.
*/
class CommandRunner : private ProductManager::Listener,
                      private juce::ActionListener,
                      private juce::Timer
{
public:
    enum ExitCode
    {
        succeeded = 0,
        failed = 1,
        interrupted = 130
    };

    /** The password is used by "login" only. */
    CommandRunner (const CommandLine& commandLine, const juce::String& password, ProgressLine& output);
    ~CommandRunner() override;

    /** Begins the command; call it on the message thread before running the loop. */
    void start();

    /** The result, once the command has ended. */
    int getExitCode() const noexcept { return exitCode; }

    /** Whether the command has ended. */
    bool hasEnded() const noexcept { return ended; }

    /** Asks the running command to stop: queued and running downloads are
        cancelled, and the command ends as interrupted. Any thread.
    */
    void requestStop() noexcept { stopRequested = true; }

    /** Ends the command because the application is being updated and must quit. */
    void quitForUpdate();

    /** The state of a product in words: "not installed", "installed", "update
        available", "incomplete", "not available", "incompatible", "unknown".
        An incomplete plug-in product whose plug-in is installed at another
        version reads "update available".
    */
    static juce::String describeState (const product::Instance& record, const juce::String& pluginFolder);

private:
    //==============================================================================
    void login();
    void logout();
    void resumeSession();
    void sessionConfirmed (const Orvo::DownloadManager::DownloadResult& result);
    void catalogueLoaded();
    void requestDocuments();
    void documentFetched (juce::int32 productId, bool arrived);
    void checkProduct (juce::int32 productId);
    void runCommand();

    void listProducts();
    void showStatus();
    void listLibraryFolders();
    void setLibraryFolder();
    void startDownloads (const juce::Array<juce::int32>& ids);
    void startVerify();
    void startUninstall();
    void reportProducts (const juce::String& verb, const std::set<juce::int32>& ids, juce::int32 expectedState);

    void whenSettled (std::function<void()> callback);
    bool isSettled() const;
    void checkSettled();
    void downloadEnded (juce::int32 productId);
    void installerStarted (const juce::String& label);
    void installerEnded();
    juce::int32 findInstallerProduct (const juce::String& text) const;
    void drawProgress();

    void fail (const juce::String& message);
    void finish();
    juce::String nameOf (juce::int32 productId);
    std::vector<juce::int32> getUniqueProductIds() const;
    juce::String findFamily (const juce::String& name) const;
    static juce::String plainName (const juce::String& displayName);
    static juce::int32 parseProductId (const juce::String& message, const juce::String& prefix);

    //==============================================================================
    void stateUpdate (juce::int32 productId) override;
    void fileListUpdated (juce::int32 productId) override;
    void progressUpdate (juce::int32 productId) override;
    void queueSizeChange (int newSize) override;
    void error (const juce::String& message) override;
    void actionListenerCallback (const juce::String& message) override;
    void timerCallback() override;

    //==============================================================================
    const CommandLine commandLine;
    juce::String password;
    ProgressLine& output;

    std::unique_ptr<Orvo::ServerLogin> session;
    std::unique_ptr<Orvo::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
    std::unique_ptr<Metadata> metadata;

    bool catalogueRequested = false;
    bool loggingOut = false;
    std::function<void()> settledCallback;
    bool settleConfirming = false;
    bool ended = false;
    int exitCode = succeeded;
    std::atomic<bool> stopRequested { false };
    bool stopHandled = false;

    // The work this command waits for, as the manager's calls and messages report it.
    std::set<juce::int32> awaitingDocuments; // fetches of the metadata service still running
    std::set<juce::int32> awaitingChecks; // checks asked for, until the product's next state update
    std::set<juce::int32> awaitingDownloads; // queued downloads, until they end
    std::set<juce::int32> awaitingInstallers; // downloaded installers that have not run yet
    std::set<juce::int32> awaitingUninstalls;
    juce::int32 runningInstaller = 0; // the product whose installer runs; 0 for none
    bool installerRunning = false;
    std::set<juce::int32> installersEnded;

    juce::StringArray documentFailures;
    std::set<juce::int32> watched, finishedIds, failedIds, cancelledIds, deletedIds;
    std::map<juce::int32, int> printedTenths;
    juce::int64 lastDraw = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CommandRunner)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandRunner)
};
