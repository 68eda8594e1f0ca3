/*
 * Top-level component that drives start-up. It sets up logging and crash reporting and checks
 * write access. It then checks for an update, requires the current licence agreement, signs in
 * with stored cookies or the login dialog, and finally loads product data. Steps hand over to each
 * other through string action messages handled in actionListenerCallback, so transitions run on a
 * later message-loop turn rather than inside network callbacks. All dialogs share one
 * messageDialog, which showDialog fills from a posted message; openDialog and hideMessageDialog
 * post after it so that extras and dismissals land in order. Asynchronous callbacks hold
 * SafePointers and return early once the component is gone.
 */
#include "app/MainComponent.h"

#include "platform/AccessRights.h"
#include "platform/Locations.h"
#include "products/jobs/QuitJob.h"
#include "resources/LicenceTexts.h"
#include "services/ApplicationInfo.h"
#include "services/Logging.h"
#include "services/LoggingDisplays.h"
#include "services/LoggingWindow.h"
#include "services/QuitRequest.h"

#include <cstdio>
#include <cstdlib>

namespace
{
const juce::String applicationName ("Orvo Pelio");
// Name plus version, passed to the logger as its creator line.
const juce::String applicationLine = applicationName + " " + Orvo::ApplicationInfo::version;

/** Close enough to the start of the process for the start-up benchmark. */
const double processStartMilliseconds = juce::Time::getMillisecondCounterHiRes();

// True only when the variable exists and is exactly "1"; "true", "yes" or an empty value count as
// unset.
bool isEnvironmentFlagSet (const char* name)
{
    auto* value = std::getenv (name);
    return value != nullptr && juce::String (value) == "1";
}

/** The accent of the text viewer in the informational dialogs. */
constexpr juce::uint32 viewerAccentColour = 0xff57c6f6;
} // namespace

//==============================================================================
MainComponent::MainComponent (Orvo::JsonFile& settingsToUse)
    : curlManager (Orvo::CurlManager::getInstance()),
      settings (settingsToUse),
      session (Locations::getApplicationDataFolder().getFullPathName(), "pelio"),
      manager (session, settings),
      metadata (manager, session),
      controller (*this, manager)
{
    setSize (1113, 700);

    // Its own messages and the manager's both arrive in actionListenerCallback, on the message
    // thread.
    addActionListener (this);
    manager.addActionListener (this);

    // Configured before checkWriteAccess and the update check below, which already write to the
    // log.
    setUpLogging();

    addAndMakeVisible (background);
    addAndMakeVisible (avatar);
    addChildComponent (cover);
    cover.text = "Fetching product data...";

    loginDialog.setName ("Sign in to Orvo");
    loginDialog.submitButton.setButtonText ("Sign in");
    loginDialog.submitButton.iconName = Orvo::ModalLogin::getInlineIcon ("login-sign-up");
    loginDialog.busyText = "Logging you in.\n\nPlease wait.";
    loginDialog.onSubmit = [this]
    { submitLogin(); };

    avatar.onClick = [this]
    { showAccountMenu(); };

    textViewer.setName ("End User License Agreement");
    auto style = textViewer.getStyle();
    style.ruleColour = juce::Colour (viewerAccentColour);
    textViewer.setStyle (style);

    addChildComponent (focusHighlighter);
    // The highlighter covers the whole component (see resized), so it must let clicks reach the
    // controls beneath it.
    focusHighlighter.setInterceptsMouseClicks (false, false);

    // Without write access only the exit dialog appears: the chain of update check, agreement and
    // stored sign-in starts from the update check's callback, so none of it begins.
    if (checkWriteAccess())
    {
        Orvo::log ("Checking for updates of " + applicationName, Orvo::logInfo);
        checkForUpdates();
    }

    startCrashReporter();

    manager.addListener (this);
    addAndMakeVisible (loadingScreen);
    // Called directly so that placeholder pages exist before any product data arrives.
    productsLoaded();
}

MainComponent::~MainComponent()
{
    // The manager's listener is removed and its jobs are stopped before logging is deleted, so no
    // manager callback runs into a deleted logger or a component being destroyed.
    manager.removeListener (this);
    manager.stopAll();

    Orvo::Logging::deleteInstance();

    manager.removeActionListener (this);
    removeActionListener (this);

    // The dialog holds pointers to member components such as textViewer, acceptButton and
    // progressBar; it is cleared so it no longer refers to them.
    messageDialog.clearComponents();
}

void MainComponent::setUpLogging()
{
    auto* logging = Orvo::Logging::getInstance();
    logging->setCreator (applicationLine);
    logging->setLogFolder (Locations::getApplicationDataFolder().getChildFile ("log").getFullPathName());
    Orvo::addDisplaysToLogHeader();
    Orvo::setLogWindowTitle (applicationName + " logging window");
}

void MainComponent::startCrashReporter()
{
    auto dumps = Locations::getApplicationDataFolder().getChildFile ("crashes");
    crashReporter.setup ("pelio", applicationName, Orvo::ApplicationInfo::version, dumps.getFullPathName(), 999999, Orvo::ServerUrls::getContentServerUrl() + "/crash/");

    // The stored value is milliseconds since the epoch; a missing key reads as 0, the epoch
    // itself.
    auto lastUpload = juce::Time (settings.get ("/lastCrashUpload", (juce::int64) 0));
    juce::Component::SafePointer<MainComponent> safeThis (this);

    crashReporter.startUpload (2000, lastUpload, [safeThis] (bool ok, juce::Time newest)
                               {
                                   auto* self = safeThis.getComponent();

                                   // Only a successful upload moves the stored time forward; a
                                   // failure leaves it unchanged.
                                   if (self == nullptr || ! ok)
                                       return;

                                   self->settings.set ("/lastCrashUpload", newest.toMilliseconds());
                                   self->settings.save(); });
}

//==============================================================================
void MainComponent::checkForUpdates()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // An empty version means no update, and start-up moves on to the agreement and sign-in.
    // Otherwise the dialog's only button leads to installUpdates, and sign-in is not reached from
    // here.
    autoUpdater.checkForUpdatesAsync ([safeThis] (const juce::String& version)
                                      {
                                          if (safeThis == nullptr)
                                              return;

                                          if (version.isEmpty())
                                          {
                                              safeThis->loginUser();
                                              return;
                                          }

                                          safeThis->showDialog ("Update", applicationName + " will now update to version " + version, " Continue",
                                                                [safeThis, version] (int)
                                                                {
                                                                    if (safeThis != nullptr)
                                                                        safeThis->installUpdates (version);
                                                                }); });
}

void MainComponent::installUpdates (const juce::String& version)
{
    // No buttons, so the user can only wait; only a failed download replaces this dialog, with an
    // error.
    showDialog ("Update", "Updating to version " + version + "...", {}, nullptr);

    juce::Component::SafePointer<MainComponent> safeThis (this);

    autoUpdater.updateNowAsync ([safeThis] (bool ok)
                                {
                                    if (safeThis != nullptr && ! ok)
                                        safeThis->error ("Update has failed to download"); });
}

juce::int32 MainComponent::getLicenceAgreementVersion()
{
    // The agreement's "version" is the hash of its text, so any change to the text asks the user
    // to accept it again.
    return (juce::int32) Orvo::getLicenceAgreement().hashCode();
}

void MainComponent::loginUser()
{
    // A missing key reads as 0, so on a first run the agreement is shown unless the hash is itself
    // 0.
    if (settings.get ("/eula_version", (juce::int32) 0) != getLicenceAgreementVersion())
    {
        eulaPending = true;
        // The dialog opens later from handleAsyncUpdate, on its own message-loop turn outside the
        // update checker's callback.
        triggerAsyncUpdate();
        return;
    }

    signInWithStoredSession();
}

void MainComponent::signInWithStoredSession()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    auto requestId = session.loginWithStoredCookies ([safeThis] (Orvo::DownloadManager::DownloadResult result)
                                                     {
                                                         if (safeThis == nullptr)
                                                             return;

                                                         auto& self = *safeThis;

                                                         // Both conditions are needed: the request can
                                                         // succeed while the server still refuses the session
                                                         // with an error text.
                                                         if (result.ok && self.session.getLastError().empty())
                                                         {
                                                             self.sessionConfirmed = true;
                                                             // Sent as a message, so loadData runs on a later
                                                             // turn through actionListenerCallback.
                                                             self.sendActionMessage ("load_data");
                                                         }
                                                         else if (result.ok)
                                                         {
                                                             // The server ended the session: sign in again, told why.
                                                             self.sendActionMessage ("show_login");
                                                         }
                                                         else
                                                         {
                                                             // No answer: the stored session may still be good. Say so and
                                                             // let "Check for updates" try again.
                                                             Orvo::log ("Stored sign-in failed: " + result.error, Orvo::logError);
                                                             // The immediately invoked lambda builds the
                                                             // replacements; showDialog puts the content server's
                                                             // host in place of {host}.
                                                             self.showDialog ("Error", "Unable to connect to *{host}*.\n\nUse \"Check for updates\" in the account menu to try again.",
                                                                              "OK", nullptr, false,
                                                                              [] { juce::StringPairArray r; r.set ("host", getHostName (Orvo::ServerUrls::getContentServerUrl())); return r; }());
                                                         } });

    // A negative id means no request was started, so the user goes straight to the login dialog.
    if (requestId < 0)
        sendActionMessage ("show_login");
}

void MainComponent::submitLogin()
{
    auto email = loginDialog.emailField.getEditor().getText();
    auto password = loginDialog.passwordField.getEditor().getText();
    juce::Component::SafePointer<MainComponent> safeThis (this);

    session.loginWithCredentials (email, password, {}, [safeThis] (Orvo::DownloadManager::DownloadResult result)
                                  {
                                      if (safeThis != nullptr)
                                          safeThis->loginFinished (result); });
}

void MainComponent::loginFinished (const Orvo::DownloadManager::DownloadResult& result)
{
    // A non-empty server text means refusal even when the request itself succeeded.
    auto serverMessage = juce::String::fromUTF8 (session.getLastError().c_str());

    if (result.ok && serverMessage.isEmpty())
    {
        sessionConfirmed = true;
        sendActionMessage ("hide_login");
        sendActionMessage ("load_data");
        return;
    }

    // A server refusal shows the server's own text. A failed connection shows only the host taken
    // from the content server URL, and the transport error goes to the log.
    auto message = result.ok ? serverMessage : "Unable to connect to " + getHostName (Orvo::ServerUrls::getContentServerUrl());

    if (! result.ok)
        Orvo::log ("Sign-in failed: " + result.error, Orvo::logError);

    // Each failure clears the password and re-enables the dialog so the user can try again.
    loginDialog.passwordField.getEditor().setText ({}, true);
    loginDialog.setEnabled (true);
    loginDialog.showError (message);
}

void MainComponent::showLogin()
{
    loginDialog.setEnabled (true);
    // Prefilled with the session's last user name; the password is always blank.
    loginDialog.emailField.getEditor().setText (juce::String::fromUTF8 (session.getUsername().c_str()), true);
    loginDialog.passwordField.getEditor().setText ({}, true);

    // A session the server ended says why.
    loginDialog.showError (juce::String::fromUTF8 (session.getLastError().c_str()));
    loginDialog.show (this);
}

void MainComponent::loadData()
{
    // A stored session that the server could not confirm at start is confirmed first:
    // "Check for updates" is how the user tries again.
    if (! sessionConfirmed)
    {
        signInWithStoredSession();
        return;
    }

    // "Check for updates" sends the same load_data message. Each call therefore resets the manager
    // and stops its jobs before asking for products again.
    manager.reset();
    manager.stopAll();
    manager.refreshProducts();

    auto picture = session.getAvatarFile();
    // Falls back to avatar.png in the application data folder when the session has no picture.
    avatar.loadPicture (picture.isNotEmpty() ? juce::File (picture) : Locations::getApplicationDataFolder().getChildFile ("avatar.png"));
    avatar.setTooltip ("Orvo account\n#" + juce::String::fromUTF8 (session.getUsername().c_str()) + "\n#" + juce::SystemStats::getComputerName());
}

//==============================================================================
void MainComponent::actionListenerCallback (const juce::String& message)
{
    if (message == "show_login")
    {
        showLogin();
    }
    else if (message == "hide_login")
    {
        loginDialog.dismiss();
    }
    else if (message == "logout")
    {
        // Cleared first, so the next load_data goes back through signInWithStoredSession.
        sessionConfirmed = false;
        session.logout();
        showLogoutDialog();
    }
    else if (message == "load_data")
    {
        loadData();
    }
    else if (message.startsWith ("verifycontent:"))
    {
        hideMessageDialog();

        // A failed verification opens the settings page, where library folders are set.
        if (message.contains ("fail:"))
            selectPage (settingsPage);
    }
    else if (message.startsWith ("permission_error:"))
    {
        showDialog ("File Permission Error", getPermissionErrorMessage (message), "OK", nullptr);
    }
    else if (message.startsWith ("install:start:"))
    {
        // For example, "install:start:Strings" shows "Installing Strings".
        showDialog ("Install", "Installing " + message.fromFirstOccurrenceOf ("install:start:", false, false), {}, nullptr);
    }
    else if (message == "install:finished")
    {
        hideMessageDialog();
    }
    else if (message == "firstrun:start")
    {
        showProgressDialog ("First Run", "Checking existing expansions, please wait a moment.\n\n\n");
    }
    else if (message.startsWith ("firstrun:status:"))
    {
        // The value after the last colon is clamped: "firstrun:status:0.4" gives 0.4,
        // "firstrun:status:1.7" gives 1.0, and text that is not a number gives 0.
        progressValue = juce::jlimit (0.0, 1.0, message.fromLastOccurrenceOf (":", false, false).getDoubleValue());
    }
    else if (message == "firstrun:end")
    {
        hideMessageDialog();
        // First runs start at once; the hide is only queued.
        manager.startFirstRuns();
    }
    // "data_loaded" and the "flash:" messages are for the screens.
}

juce::String MainComponent::getPermissionErrorMessage (const juce::String& text) const
{
    // Format is permission_error:FOLDER:TEXT, and only TEXT is shown.
    auto rest = text.fromFirstOccurrenceOf ("permission_error:", false, false);

    // The folder may itself hold ":": find the library folder the text begins with.
    for (auto& entry : manager.getPlaceholders())
    {
        auto folder = juce::String (entry.second);

        // For example, with a library folder "C:\Lib", the rest "C:\Lib:Cannot write" gives
        // "Cannot write".
        if (folder.isNotEmpty() && rest.startsWith (folder + ":"))
            return rest.substring (folder.length() + 1);
    }

    // Otherwise the message begins where an emphasis or a sentence begins after a ":".
    for (int index = rest.indexOfChar (':'); index >= 0; index = rest.indexOfChar (index + 1, ':'))
        if (! juce::File::isAbsolutePath (rest.substring (index + 1)))
            return rest.substring (index + 1);

    return rest;
}

void MainComponent::handleAsyncUpdate()
{
    if (eulaPending)
    {
        // Cleared before showing. Several triggers before this runs coalesce into one call, so
        // only one agreement dialog opens.
        eulaPending = false;
        showEulaDialog();
    }
}

//==============================================================================
void MainComponent::productsLoaded()
{
    // Pages from a previous call are dropped and rebuilt, one per family in the manager's order,
    // so page index i is family i.
    familyPages.clear();

    // Until the product screens exist, every page shows the loading screen's look.
    queuePage = std::make_unique<GUI_LoadingScreen>();
    queuePage->setName ({});
    addChildComponent (*queuePage);

    for (auto& family : manager.getFamilies())
    {
        auto* page = familyPages.add (new GUI_LoadingScreen());
        page->setName (family);
        addChildComponent (page);
    }

    // Sizes the new pages, which start with empty bounds.
    resized();
    // Pages added above sit on top of the avatar in z-order, so the avatar is raised again.
    avatar.toFront (false);
    checkPaths();
    loadingScreen.setNoProducts (manager.hasNoFamilies());
    // Reapplies visibility to the rebuilt pages for the page already selected.
    selectPage (currentPage);
}

void MainComponent::error (const juce::String& message)
{
    showDialog ("Error", message, "OK", nullptr);
}

void MainComponent::taskState (int task, int state, float progress)
{
    // Only task 0 is shown: state 0 opens the progress dialog, 1 updates it (clamped, so 1.3
    // becomes 1.0) and 2 hides it.
    if (task != 0)
        return;

    if (state == 0)
        showProgressDialog ("Move Content", "Moving content folder, please wait a moment.\n\n\n");
    else if (state == 1)
        progressValue = juce::jlimit (0.0, 1.0, (double) progress);
    else if (state == 2)
        hideMessageDialog();
}

//==============================================================================
void MainComponent::selectPage (int pageIndex)
{
    // Leaving the settings page is refused while any family's library folder is missing or
    // unusable: the page stays and an error is shown. Entering the page is not checked.
    if (currentPage == settingsPage && pageIndex != settingsPage)
    {
        for (auto& family : manager.getFamilies())
        {
            auto folder = manager.readLibraryFolder (family);

            if (! juce::File (folder).isDirectory() || ! ProductManager::isLibraryFolderUsable (folder))
            {
                Orvo::DialogHost::showError (this, "Please set a valid library folder for " + family);
                return;
            }
        }
    }

    currentPage = pageIndex;

    for (int i = 0; i < familyPages.size(); ++i)
        if (auto* page = familyPages[i])
            page->setVisible (i == pageIndex);

    if (queuePage != nullptr)
        queuePage->setVisible (pageIndex == queuePageIndex);

    // Beyond the family pages the loading screen shows. With 3 families, index 3 or more shows it,
    // while a negative index hides it.
    loadingScreen.setVisible (pageIndex >= 0 && pageIndex >= familyPages.size());
}

void MainComponent::resized()
{
    background.setBounds (getLocalBounds());
    // Placed 56 pixels from the right edge and 21 from the top, at the avatar's own square size.
    avatar.setBounds (getWidth() - 56, 21, GUI_Avatar::size, GUI_Avatar::size);
    focusHighlighter.setBounds (getLocalBounds());

    auto area = getPageArea();

    for (auto* page : familyPages)
        page->setBounds (area);

    if (queuePage != nullptr)
        queuePage->setBounds (area);

    loadingScreen.setBounds (area);
    cover.setBounds (area);

    // The viewer is sized only while a dialog shows it; the dialog is then laid out again for the
    // new size.
    if (textViewer.isShowing())
    {
        textViewer.setSize (getViewerSize().getWidth(), getViewerSize().getHeight());
        messageDialog.layout();
    }
}

void MainComponent::paintOverChildren (juce::Graphics&)
{
    // Reported once, and only after family pages exist; with no families nothing is ever reported.
    if (firstPaintReported || familyPages.isEmpty())
        return;

    firstPaintReported = true;

    if (! isEnvironmentFlagSet ("PELIO_REPORT_FIRST_PAINT"))
        return;

    // Milliseconds since this file's static initialisation, printed to standard output and flushed
    // at once for the benchmark to read.
    std::printf ("first_paint_ms=%.1f\n", juce::Time::getMillisecondCounterHiRes() - processStartMilliseconds);
    std::fflush (stdout);

    if (isEnvironmentFlagSet ("PELIO_QUIT_AFTER_FIRST_PAINT"))
    {
        juce::Component::SafePointer<MainComponent> safeThis (this);
        // Quitting is posted instead of being done inside the paint call.
        juce::MessageManager::callAsync ([safeThis]
                                         {
                                             if (safeThis != nullptr)
                                                 safeThis->quitApplication(); });
    }
}

juce::Rectangle<int> MainComponent::getPageArea() const
{
    auto left = juce::jmin (sidebarWidth, getWidth());
    // With a 1113x700 component and a sidebar width of 200, the area is x 200, y 28, 899 wide and
    // 658 high; tiny windows clamp to 0.
    return { left, 28, juce::jmax (0, getWidth() - left - 14), juce::jmax (0, getHeight() - 42) };
}

juce::Rectangle<int> MainComponent::getViewerSize() const
{
    // 1113x700 gives 713x300; the size is clamped to 0 below 400 pixels.
    return { 0, 0, juce::jmax (0, getWidth() - 400), juce::jmax (0, getHeight() - 400) };
}

//==============================================================================
void MainComponent::showDialog (const juce::String& title,
                                const juce::String& message,
                                const juce::String& buttons,
                                std::function<void (int)> callback,
                                bool skip,
                                const juce::StringPairArray& replacements)
{
    // Empty buttons give a dialog without buttons.
    auto labels = buttons.isEmpty() ? juce::StringArray() : Orvo::ModalDialog::parseButtonLabels (buttons);
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Posted, so dialogs appear in the order requested even when several are asked for in one
    // callback.
    juce::MessageManager::callAsync ([safeThis, title, message, labels, callback, skip, replacements]
                                     {
                                         if (safeThis == nullptr)
                                             return;

                                         if (skip)
                                         {
                                             // skip answers at once with the last button's index,
                                             // for example 1 for " Quit | Reset ", or 0 with no
                                             // buttons.
                                             if (callback != nullptr)
                                                 callback (juce::jmax (0, labels.size() - 1));

                                             return;
                                         }

                                         auto text = message;

                                         for (auto& key : replacements.getAllKeys())
                                             text = text.replace ("{" + key + "}", replacements[key]);

                                         auto& dialog = safeThis->messageDialog;
                                         dialog.setContent (title, text, labels, callback);
                                         dialog.show (safeThis.getComponent(), callback); });
}

void MainComponent::openDialog (const juce::String& title,
                                const juce::String& message,
                                const juce::String& buttons,
                                std::function<void (int)> callback,
                                std::function<void()> addExtras)
{
    showDialog (title, message, buttons, std::move (callback));

    // Posted after the dialog's own message, so the extras go into the dialog just opened.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    juce::MessageManager::callAsync ([safeThis, addExtras]
                                     {
                                         if (safeThis != nullptr && addExtras != nullptr)
                                         {
                                             addExtras();
                                             // Laid out and shown again so the dialog sizes itself
                                             // around the added components.
                                             safeThis->messageDialog.layout();
                                             safeThis->messageDialog.show (safeThis.getComponent());
                                         } });
}

bool MainComponent::wantsConfirmation (const juce::String& settingsKey)
{
    // An unset key defaults to true, so confirmation is asked until turned off.
    return settings.get (settingsKey, true);
}

void MainComponent::showProgressDialog (const juce::String& title, const juce::String& message)
{
    // Reset so that a new dialog does not start at the previous run's value.
    progressValue = 0.0;
    progressBar.setSize (400, 25);

    juce::Component::SafePointer<MainComponent> safeThis (this);
    openDialog (title, message, {}, nullptr, [safeThis]
                {
                    if (safeThis != nullptr)
                        safeThis->messageDialog.addComponent (&safeThis->progressBar, false); });
}

void MainComponent::hideMessageDialog()
{
    // After any dialog still on its way, so that a hide always follows its show.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    juce::MessageManager::callAsync ([safeThis]
                                     {
                                         if (safeThis == nullptr)
                                             return;

                                         safeThis->messageDialog.dismiss();
                                         // The bar is removed so the next dialog opens without it.
                                         safeThis->messageDialog.removeComponent (&safeThis->progressBar); });
}

void MainComponent::restoreDialogMargins()
{
    // Undoes the 50-pixel margins set for the agreement dialog.
    messageDialog.horizontalMargin = 80;
    messageDialog.verticalMargin = 80;
}

//==============================================================================
void MainComponent::askUserToQuit()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    showDialog ("Quit", "Downloads are currently in progress. Would you like to cancel and exit?", " Continue | Exit ", [safeThis] (int result)
                {
                    // Button 1 is "Exit"; "Continue" (0) leaves the downloads running.
                    if (safeThis == nullptr || result != 1)
                        return;

                    safeThis->manager.cancelAll (false);
                    // Quitting is queued as a job on the general pool after the downloads are
                    // cancelled, not done here.
                    safeThis->manager.getGeneralPool().addJob (new ProductManager::QuitJob(), true); });
}

bool MainComponent::checkWriteAccess()
{
    if (AccessRights::canWriteToPublicDocuments())
        return true;

    auto folder = Locations::getSharedDocumentsFolder().getFullPathName();
    Orvo::log ("No write access to public documents folder: " + folder, Orvo::logError);

    juce::StringPairArray replacements;
    replacements.set ("file", folder);
    showDialog (
        "Error",
        applicationName + " does not have write access to *{file}*.\n\nPlease fix file permissions and restart " + applicationName + ".",
        " Exit ",
        [safeThis = juce::Component::SafePointer<MainComponent> (this)] (int)
        {
            if (safeThis != nullptr)
                safeThis->quitApplication();
        },
        false,
        replacements);
    // False makes the constructor skip the update check and everything that follows it.
    return false;
}

void MainComponent::checkPaths()
{
    juce::StringArray affected;

    for (auto& family : manager.getFamilies())
    {
        auto folder = manager.readLibraryFolder (family);

        // An empty folder setting is skipped; only configured folders on a drive that is not
        // present count.
        if (folder.isNotEmpty() && ! ProductManager::isOnPresentDrive (juce::File (folder)))
            affected.add (family);
    }

    if (! affected.isEmpty())
    {
        juce::Component::SafePointer<MainComponent> safeThis (this);

        showDialog ("Setup", "Content drive not available. Please reconnect external drive and restart or reset to default location?", " Quit | Reset ", [safeThis, affected] (int result)
                    {
                        if (safeThis == nullptr)
                            return;

                        // 0 is "Quit" and 1 is "Reset"; reset moves each affected family to its
                        // default folder.
                        if (result == 0)
                        {
                            safeThis->quitApplication();
                            return;
                        }

                        auto& productManager = safeThis->manager;

                        for (auto& family : affected)
                            productManager.setLibraryFolder (family, productManager.defaultLibraryFolder (family, false), true);

                        // Checked again, so if the default folders are also unavailable the dialog
                        // comes back.
                        safeThis->checkPaths(); });
        return;
    }

    if (! manager.verifyContentFolders())
        showDialog ("Setup", "Creating library folders", {}, nullptr);
}

void MainComponent::showEulaDialog()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Unticked each time, so a tick from an earlier showing does not carry over.
    acceptButton.setToggleState (false, juce::dontSendNotification);
    textViewer.setName ("End User License Agreement");
    textViewer.setText (Orvo::getLicenceAgreement());

    openDialog (
        "EULA", {}, " Decline | Proceed ", [safeThis] (int result)
        {
                    if (safeThis == nullptr)
                        return;

                    auto& self = *safeThis;
                    // On either answer the viewer and checkbox are removed and the margins
                    // restored.
                    self.messageDialog.clearComponents();
                    self.restoreDialogMargins();

                    if (result == 0)
                    {
                        self.quitApplication();
                        return;
                    }

                    if (! self.acceptButton.getToggleState())
                    {
                        // Proceed without the tick shows an error after a short delay, and that
                        // error reopens the agreement.
                        juce::Timer::callAfterDelay (50, [safeThis]
                                                     {
                                                         if (safeThis != nullptr)
                                                             safeThis->showEulaError(); });
                        return;
                    }

                    // Storing the hash stops the agreement from showing again until its text
                    // changes.
                    self.settings.set ("/eula_version", getLicenceAgreementVersion());
                    self.settings.save();

                    // The update check ran before the agreement; what remains is the sign-in.
                    self.signInWithStoredSession(); },
        [safeThis]
        {
            if (safeThis == nullptr)
                return;

            auto& self = *safeThis;
            auto viewer = self.getViewerSize();
            self.messageDialog.horizontalMargin = 50;
            self.messageDialog.verticalMargin = 50;
            self.textViewer.setSize (viewer.getWidth(), viewer.getHeight());
            self.messageDialog.addComponent (&self.textViewer, false);
            self.messageDialog.addSpacer (25)->setSize (25, 25);
            // The checkbox is the window width less 800, for example 313 for a 1113-wide window.
            self.acceptButton.setSize (juce::jmax (0, self.getWidth() - 800), 25);
            self.messageDialog.addComponent (&self.acceptButton, false);
        });
}

void MainComponent::showEulaError()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    // Its OK button reopens the agreement, so the loop only ends with acceptance or a decline.
    showDialog ("EULA", "You must accept the EULA to continue", " OK ", [safeThis] (int)
                { juce::Timer::callAfterDelay (50, [safeThis]
                                               {
                                                   if (safeThis != nullptr)
                                                       safeThis->showEulaDialog(); }); });
}

void MainComponent::showLicensingInformation()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    textViewer.setName ("Licensing Information");
    textViewer.setText (Orvo::getLicenceNotices());

    openDialog (
        "Licensing Information", {}, " OK ", [safeThis] (int)
        {
                    // Removes the viewer from the shared dialog after OK.
                    if (safeThis != nullptr)
                        safeThis->messageDialog.clearComponents(); },
        [safeThis]
        {
            if (safeThis == nullptr)
                return;

            auto viewer = safeThis->getViewerSize();
            safeThis->textViewer.setSize (viewer.getWidth(), viewer.getHeight());
            safeThis->messageDialog.addComponent (&safeThis->textViewer, false);
        });
}

void MainComponent::showVersionHistory()
{
    // Fetched off the message thread; the dialogs open when the answer arrives.
    controller.showReleaseNotes ("pelio", Orvo::ApplicationInfo::version);
}

void MainComponent::showAccountMenu()
{
    juce::PopupMenu menu;
    // Sends load_data, which also retries the sign-in when the stored session was never confirmed.
    menu.addItem ("Check for updates", [this]
                  { sendActionMessage ("load_data"); });
    menu.addItem ("Show version history", [this]
                  { showVersionHistory(); });
    menu.addItem ("Show log window", true, Orvo::isLogWindowShowing(), [this]
                  { Orvo::toggleLogWindow (*this); });
    menu.addSeparator();
    menu.addItem ("Show Licensing Information", [this]
                  { showLicensingInformation(); });
    menu.addSeparator();
    menu.addItem ("Log out", [this]
                  { sendActionMessage ("logout"); });

    juce::Component::SafePointer<GUI_Avatar> safeAvatar (&avatar);
    // Whatever is chosen, or if the menu is dismissed, the avatar button returns to its normal
    // state.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&avatar),
                        [safeAvatar] (int)
                        {
                            if (safeAvatar != nullptr)
                                safeAvatar->setState (juce::Button::buttonNormal);
                        });
}

void MainComponent::showLogoutDialog()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);

    showDialog ("Logout", "Logout successful.", "Login again | Exit", [safeThis] (int result)
                {
                    if (safeThis == nullptr)
                        return;

                    // 1 is "Exit"; "Login again" (0) reopens the login dialog.
                    if (result == 1)
                        safeThis->quitApplication();
                    else
                        safeThis->sendActionMessage ("show_login"); });
}

void MainComponent::quitApplication()
{
    // An onQuit handler, when set, replaces the application-wide quit.
    if (onQuit != nullptr)
        onQuit();
    else
        juce::JUCEApplicationBase::quit();
}

juce::String MainComponent::getHostName (const juce::String& origin)
{
    // Returns only the domain part of the URL.
    return juce::URL (origin).getDomain();
}
