#pragma once

#include "cli/CommandLine.h"
#include "cli/ProductDocuments.h"
#include "cli/ProgressLine.h"
#include "products/ProductManager.h"

#include <atomic>
#include <set>

namespace Orvo
{
class JsonFile;
class ServerLogin;
} // namespace Orvo

//==============================================================================
/**
    Runs one pelio-cli command on the message loop with the application's own
    session, settings and product manager: signs in (or resumes the stored
    session), loads the account's catalogue and the products' file lists, lets
    the manager's jobs do the work, follows them through the manager's listener
    calls and action messages, and reports in plain lines. When the command has
    ended it stops the message loop; getExitCode() then tells how it went.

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
    void runCommand();

    void listProducts();
    void showStatus();
    void startDownloads (const juce::Array<juce::int32>& ids);
    void startVerify();
    void startUninstall();
    void reportProducts (const juce::String& verb, const std::set<juce::int32>& ids, juce::int32 expectedState);

    void whenIdle (std::function<void()> callback);
    bool isIdle() const;
    void drawProgress();

    void fail (const juce::String& message);
    void finish();
    juce::String nameOf (juce::int32 productId);
    static juce::String plainName (const juce::String& displayName);
    static juce::int32 parseProductId (const juce::String& message, const juce::String& prefix);

    //==============================================================================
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
    std::unique_ptr<ProductDocuments> documents;

    bool catalogueRequested = false;
    bool loggingOut = false;
    std::function<void()> idleCallback;
    bool idleConfirming = false;
    bool ended = false;
    int exitCode = succeeded;
    std::atomic<bool> stopRequested { false };
    bool stopHandled = false;

    std::set<juce::int32> watched, finishedIds, failedIds, cancelledIds, deletedIds;
    std::map<juce::int32, int> printedTenths;
    juce::int64 lastDraw = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CommandRunner)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandRunner)
};
