#pragma once

#include "gui/GUI_Avatar.h"
#include "gui/GUI_Background.h"
#include "gui/GUI_LoadingScreen.h"
#include "net/AutoUpdater.h"
#include "net/CurlManager.h"
#include "net/Metadata.h"
#include "net/ServerLogin.h"
#include "products/Controller.h"
#include "products/ProductManager.h"
#include "services/CrashReporter.h"
#include "services/JsonFile.h"
#include "toolkit/Cover.h"
#include "toolkit/DialogHost.h"
#include "toolkit/FocusHighlighter.h"
#include "toolkit/MarkdownViewerComponent.h"
#include "toolkit/ModalDialog.h"
#include "toolkit/ModalLogin.h"

/**
    The main window's content and the application's controller. It owns the
    long-lived services (account session, product manager, metadata service,
    crash reporter, self-updater) and the screens, runs the start-up sequence
    (write-access check, update check, licence agreement, sign-in, catalogue),
    switches pages and turns the services' events into dialogs.

    Events arrive as action messages (from itself and from the product
    manager) and as product-manager listener calls, all on the message thread.
    Every dialog opens from a posted message, so a callback that opens a
    dialog never re-enters the one that is closing.

    Message thread only.
*/
class MainComponent : public juce::Component,
                      public juce::ActionBroadcaster,
                      public juce::ActionListener,
                      public juce::AsyncUpdater,
                      public ProductManager::Listener,
                      public Orvo::DialogHost
{
public:
    /** The settings are the main window's and outlive this component. */
    explicit MainComponent (Orvo::JsonFile& settings);
    ~MainComponent() override;

    //==============================================================================
    /** Page indices besides the family pages 0, 1, ... */
    enum SpecialPages
    {
        settingsPage = -2,
        queuePageIndex = -1
    };

    /** Shows one page: a family page, the queue (-1) or the settings (-2). Leaving
        the settings is refused while a family's library folder is unusable.
    */
    void selectPage (int pageIndex);
    int getSelectedPage() const noexcept { return currentPage; }

    //==============================================================================
    void showDialog (const juce::String& title,
                     const juce::String& message,
                     const juce::String& buttons,
                     std::function<void (int)> callback,
                     bool skip = false,
                     const juce::StringPairArray& replacements = {}) override;

    bool wantsConfirmation (const juce::String& settingsKey) override;

    //==============================================================================
    /** The start-up steps and the account menu's entries. */
    void checkForUpdates();
    void installUpdates (const juce::String& version);
    void loginUser();
    void askUserToQuit();
    bool checkWriteAccess();
    void checkPaths();
    void showEulaDialog();
    void showEulaError();
    void showLicensingInformation();
    void showVersionHistory();
    void showAccountMenu();

    /** Ends the application at once (a declined agreement, "Exit", "Quit"). */
    void quitApplication();

    /** Replaces what quitApplication() does (the framework's quit); for tests. */
    std::function<void()> onQuit;

    //==============================================================================
    void actionListenerCallback (const juce::String& message) override;
    void handleAsyncUpdate() override;

    void productsLoaded() override;
    void error (const juce::String& message) override;
    void taskState (int task, int state, float progress) override;

    void resized() override;

    /** With PELIO_REPORT_FIRST_PAINT=1 in the environment, the first paint that shows the
        family pages prints "first_paint_ms=" and the milliseconds since the process
        started to standard output; with PELIO_QUIT_AFTER_FIRST_PAINT=1 the application
        then quits. For the start-up benchmark.
    */
    void paintOverChildren (juce::Graphics&) override;

    //==============================================================================
    ProductManager& getProductManager() noexcept { return manager; }
    Orvo::ServerLogin& getSession() noexcept { return session; }
    Orvo::ModalLogin& getLoginDialog() noexcept { return loginDialog; }
    Orvo::ModalDialog& getMessageDialog() noexcept { return messageDialog; }
    GUI_Avatar& getAvatar() noexcept { return avatar; }
    GUI_LoadingScreen& getLoadingScreen() noexcept { return loadingScreen; }
    const juce::OwnedArray<juce::Component>& getFamilyPages() const noexcept { return familyPages; }
    juce::Component* getQueuePage() const noexcept { return queuePage.get(); }
    juce::ToggleButton& getAcceptButton() noexcept { return acceptButton; }
    Orvo::MarkdownViewerComponent& getTextViewer() noexcept { return textViewer; }
    double getProgressValue() const noexcept { return progressValue; }

    /** The version of the licence agreement: the hash of its text. */
    static juce::int32 getLicenceAgreementVersion();

    /** The host name of a server origin ("content.orvo.example"). */
    static juce::String getHostName (const juce::String& origin);

    /** The message of a "permission_error:" text: what follows the library folder. */
    juce::String getPermissionErrorMessage (const juce::String& text) const;

    static constexpr int sidebarWidth = 168;

private:
    //==============================================================================
    void signInWithStoredSession();
    void submitLogin();
    void loginFinished (const Orvo::DownloadManager::DownloadResult& result);
    void showLogin();
    void loadData();
    void showLogoutDialog();
    void startCrashReporter();
    void setUpLogging();

    /** showDialog with extra components that go into the dialog as it opens. */
    void openDialog (const juce::String& title,
                     const juce::String& message,
                     const juce::String& buttons,
                     std::function<void (int)> callback,
                     std::function<void()> addExtras);

    void showProgressDialog (const juce::String& title, const juce::String& message);
    void hideMessageDialog();
    juce::Rectangle<int> getPageArea() const;
    juce::Rectangle<int> getViewerSize() const;
    void restoreDialogMargins();

    //==============================================================================
    Orvo::CurlManager::Ptr curlManager;
    Orvo::FocusHighlighter focusHighlighter;
    AutoUpdater autoUpdater;
    Orvo::JsonFile& settings;
    Orvo::CrashReporter crashReporter;
    GUI_Background background;
    Orvo::ModalLogin loginDialog { 1013 };
    Orvo::ServerLogin session;
    Orvo::ModalDialog messageDialog;
    double progressValue = 0.0;
    juce::ProgressBar progressBar { progressValue };
    Orvo::MarkdownViewerComponent textViewer;
    juce::ToggleButton acceptButton { "I accept the terms in the License Agreement" };
    ProductManager manager;
    Metadata metadata;
    Controller controller;
    GUI_Avatar avatar;
    juce::OwnedArray<juce::Component> familyPages;
    std::unique_ptr<juce::Component> queuePage;
    GUI_LoadingScreen loadingScreen;
    Orvo::Cover cover;
    bool eulaPending = false;

    int currentPage = 0;
    bool firstPaintReported = false;
    bool sessionConfirmed = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
