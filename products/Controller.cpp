/*
 * Turns the user's product actions into ProductManager calls, putting confirmation dialogs in
 * front of the risky ones. Every dialog callback holds a WeakReference to the Controller, so an
 * answer that comes after it is gone does nothing; most callbacks call manager.resume() before
 * acting on the button. Release notes are fetched by a ReleaseNotesRequest whose answer is posted
 * back to the message thread, matched against releaseNotesSerial so only the latest request is
 * shown, and then displayed in a ReleaseNotesDialog on the dialog host. Folder changes pass the
 * family part of the given text and a normalised path to the manager.
 */
#include "products/Controller.h"

#include "net/DownloadManager.h"
#include "net/ServerUrls.h"
#include "platform/AccessRights.h"
#include "products/ProductManager.h"
#include "products/SizeText.h"
#include "services/ApplicationInfo.h"
#include "services/Logging.h"
#include "toolkit/Cover.h"
#include "toolkit/DialogHost.h"
#include "toolkit/MarkdownViewerComponent.h"
#include "toolkit/ModalDialog.h"
#include "toolkit/ModalWrapper.h"

namespace
{
// Passed to DialogHost::confirm by both destructive confirmations, uninstalling and stopping a
// download.
const juce::String destructiveKey ("/confirmDestructive");

// Main products are told apart by their category text alone; download also tests other products
// for the category "exp".
bool isMainProduct (const product::Instance& record)
{
    return record.category == "main";
}

juce::String quoted (const product::Instance& record)
{
    return "\"" + record.displayName + "\"";
}
} // namespace

//==============================================================================
/** The running release-notes request and the cover over the host while it waits.
    Deleting it cancels the request; nothing is delivered afterwards.
    Message thread only; the request itself runs on a download thread.
*/
class Controller::ReleaseNotesRequest : private juce::ComponentListener
{
public:
    // The cover spans the whole host and follows its size through the component listener; with no
    // host the request still runs, only uncovered. The body limit keeps the answer within
    // maximumReleaseNotesSize.
    ReleaseNotesRequest (juce::Component* hostToCover, const juce::URL& url, Orvo::DownloadManager::CompletionCallback onAnswer)
        : host (hostToCover)
    {
        if (hostToCover != nullptr)
        {
            cover.setBounds (hostToCover->getLocalBounds());
            hostToCover->addAndMakeVisible (cover);
            cover.toFront (false);
            cover.startTimerHz (60);
            hostToCover->addComponentListener (this);
        }

        requests.setMaximumBodySize (maximumReleaseNotesSize);
        requests.startAsyncDownload (url, std::move (onAnswer));
    }

    // Downloads are cancelled before the cover is taken down; the host is reached through a
    // SafePointer, so a host already deleted is skipped.
    ~ReleaseNotesRequest() override
    {
        requests.cancelAllDownloads();
        cover.stopTimer();

        if (auto* h = host.getComponent())
        {
            h->removeComponentListener (this);
            h->removeChildComponent (&cover);
        }
    }

private:
    void componentMovedOrResized (juce::Component& component, bool, bool) override
    {
        cover.setBounds (component.getLocalBounds());
    }

    juce::Component::SafePointer<juce::Component> host;
    Orvo::Cover cover;
    Orvo::DownloadManager requests { releaseNotesTimeoutMilliseconds, 5000 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReleaseNotesRequest)
};

//==============================================================================
/** "Version History": the release notes in a markdown viewer that keeps the size of
    the host less 400 pixels each way, and one button that closes the dialog.
    Message thread only.
*/
class Controller::ReleaseNotesDialog : public Orvo::ModalDialog
{
public:
    explicit ReleaseNotesDialog (const juce::String& text)
    {
        Orvo::MarkdownStyle style;
        const juce::Colour accent (0xff57c6f6);
        style.heading1Colour = accent;
        style.heading2Colour = accent;
        style.heading3Colour = accent;
        viewer.setStyle (style);
        viewer.setText (text);

        addComponent (&viewer, false);
        setContent ("Version History", {}, { "OK" }, nullptr);
    }

    // A dialog still on screen is dismissed first; the viewer is then detached, since it is a
    // member destroyed after this body.
    ~ReleaseNotesDialog() override
    {
        if (isShown())
            dismiss();

        removeComponent (&viewer);
    }

    // Sizes the viewer to the host before showing; the button callback is empty, since the one
    // button only closes the dialog.
    void open (juce::Component& host)
    {
        fitViewerTo (host);
        show (&host, [] (int) {});
    }

    const Orvo::MarkdownViewerComponent& getViewer() const noexcept { return viewer; }

protected:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override
    {
        // Only resizes of the modal parent while shown are handled: the wrapper is stretched to
        // the parent, the viewer refitted and the layout redone; the base class still gets every
        // call.
        if (&component == getParentForModal() && isShown() && wasResized)
        {
            getWrapper().setBounds (component.getLocalBounds());
            fitViewerTo (component);
            layout();
        }

        Orvo::ModalDialog::componentMovedOrResized (component, wasMoved, wasResized);
    }

private:
    void fitViewerTo (const juce::Component& host)
    {
        // A 1200 by 800 host gives an 800 by 400 viewer; a host narrower or lower than 400 gives 0
        // in that direction.
        viewer.setSize (juce::jmax (0, host.getWidth() - 400), juce::jmax (0, host.getHeight() - 400));
    }

    Orvo::MarkdownViewerComponent viewer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReleaseNotesDialog)
};

//==============================================================================
Controller::Controller (juce::Component& ownerToUse, ProductManager& managerToUse)
    : manager (managerToUse), ownerPointer (&ownerToUse)
{
}

// Both owned objects are destroyed explicitly, the request first, which cancels its download.
Controller::~Controller()
{
    releaseNotesRequest.reset();
    releaseNotesDialog.reset();
}

juce::Component* Controller::findHostComponent() const
{
    // ownerPointer is a SafePointer, so once the owner is deleted findFor is handed nullptr.
    return dynamic_cast<juce::Component*> (Orvo::DialogHost::findFor (ownerPointer.getComponent()));
}

//==============================================================================
void Controller::download (int productId)
{
    auto record = manager.getProductPointer (productId);

    if (record == nullptr)
        return;

    juce::WeakReference<Controller> self (this);
    // Builds a dialog callback: it resumes the manager, then downloads, with withRelated as given,
    // only when the pressed button equals expectedButton.
    auto afterConfirmation = [self, productId] (int expectedButton, bool withRelated)
    {
        return [self, productId, expectedButton, withRelated] (int button)
        {
            if (auto* c = self.get())
            {
                c->manager.resume();

                if (button == expectedButton)
                    c->manager.download (productId, withRelated);
            }
        };
    };

    if (! isMainProduct (*record))
    {
        if (record->inDevelopment && record->state == product::incomplete)
        {
            if (auto* host = Orvo::DialogHost::findFor (ownerPointer.getComponent()))
                host->showDialog ("Update",
                                  quoted (*record) + " is in development. Are you sure you want to update? This may overwrite files you are working on.",
                                  " Stop | I understand ",
                                  afterConfirmation (1, false));
            return;
        }

        manager.download (productId, false);
        return;
    }

    // A main product that is installed in any form downloads at once; only a first install offers
    // its expansions.
    if (record->state != product::notInstalled)
    {
        manager.download (productId, false);
        return;
    }

    int expansions = 0;
    juce::int64 bytes = 0;

    // Counts the other products of the same family with category "exp" that are not in
    // development, not installed and not queued, summing their totalLength; two such of 1.5 GB and
    // 0.5 GB give num "2" and a size from 2 GB.
    for (auto id : manager.getProductOrder())
    {
        auto other = manager.getProductPointer (id);

        if (other == nullptr || id == productId || other->family != record->family || other->category != "exp"
            || other->inDevelopment || other->state != product::notInstalled || other->queueState != product::none)
            continue;

        ++expansions;
        bytes += other->totalLength;
    }

    // With no eligible expansion there is nothing to ask.
    if (expansions == 0)
    {
        manager.download (productId, false);
        return;
    }

    juce::StringPairArray replacements;
    replacements.set ("name", record->displayName);
    replacements.set ("size", SizeText::format (bytes, 1));
    replacements.set ("num", juce::String (expansions));

    auto* host = Orvo::DialogHost::findFor (ownerPointer.getComponent());

    if (host == nullptr)
        return;

    // The replacements fill {name}, {size} and {num} in the text. Button 0 downloads without
    // related products, button 1 with them; any other value only resumes the manager.
    host->showDialog (
        "Install All?",
        "Do you want to install all expansions for *{name}*?\n\nThis would require an additoinal *{size}* of space for *{num}* expansions.",
        "Install required|Install all",
        [self, productId] (int button)
        {
            if (auto* c = self.get())
            {
                c->manager.resume();

                if (button == 0 || button == 1)
                    c->manager.download (productId, button == 1);
            }
        },
        false,
        replacements);
}

void Controller::deleteProduct (int productId)
{
    auto record = manager.getProductPointer (productId);

    if (record == nullptr)
        return;

    juce::WeakReference<Controller> self (this);
    // Deletes only on button 1, the second label in both dialogs below; unlike the other callbacks
    // it does not call resume.
    auto uninstall = [self, productId] (int button)
    {
        if (auto* c = self.get())
            if (button == 1)
                c->manager.deleteProduct (productId);
    };

    // In-development products get a warning dialog; others go through confirm with destructiveKey.
    if (record->inDevelopment)
    {
        if (auto* host = Orvo::DialogHost::findFor (ownerPointer.getComponent()))
            host->showDialog ("Uninstall",
                              "This product is under development. Are you sure you want to uninstall " + quoted (*record) + "? This will delete files you are working on.",
                              " Stop | I understand ",
                              uninstall);
        return;
    }

    Orvo::DialogHost::confirm (ownerPointer.getComponent(),
                               "Uninstall",
                               "Are you sure you want to uninstall " + quoted (*record) + "?",
                               " Keep | Uninstall ",
                               uninstall,
                               destructiveKey);
}

void Controller::deepVerify (int productId)
{
    auto record = manager.getProductPointer (productId);

    if (record == nullptr)
        return;

    // Main products and those not in development verify at once; only in-development non-main
    // products are warned first.
    if (isMainProduct (*record) || ! record->inDevelopment)
    {
        manager.verify (productId, true, true);
        return;
    }

    juce::WeakReference<Controller> self (this);

    if (auto* host = Orvo::DialogHost::findFor (ownerPointer.getComponent()))
        host->showDialog ("Verify",
                          quoted (*record) + " is in development. Are you sure you want to verify? This may overwrite files you are working on.",
                          " Stop | I understand ",
                          [self, productId] (int button)
                          {
                              if (auto* c = self.get())
                              {
                                  c->manager.resume();

                                  if (button == 1)
                                      c->manager.verify (productId, true, true);
                              }
                          });
}

void Controller::cancelDownload (int productId)
{
    auto record = manager.getProductPointer (productId);

    if (record == nullptr)
        return;

    const auto queueState = record->queueState;

    // Only a product queued or downloading that still has a download item in the queue is asked
    // about; any other state is cancelled at once.
    if ((queueState != product::queued && queueState != product::downloading)
        || ! manager.hasQueueItem (productId, ProductManager::downloadItem))
    {
        manager.cancel (productId, true);
        return;
    }

    // Without a host nobody could answer, and the manager would stay paused.
    if (Orvo::DialogHost::findFor (ownerPointer.getComponent()) == nullptr)
        return;

    // The manager stays paused while the question is open; the callback resumes it on either
    // answer before acting.
    manager.pause();

    juce::WeakReference<Controller> self (this);
    Orvo::DialogHost::confirm (
        ownerPointer.getComponent(),
        "Cancel",
        "Stop downloading " + quoted (*record) + "?",
        " Continue | Stop ",
        [self, productId] (int button)
        {
            if (auto* c = self.get())
            {
                c->manager.resume();

                if (button == 1)
                    c->manager.cancel (productId, true);
            }
        },
        destructiveKey);
}

//==============================================================================
void Controller::versionHistory (int productId)
{
    auto record = manager.getProductPointer (productId);

    if (record == nullptr)
        return;

    // The family is lowercased and the version turned into text before the URL is built.
    showReleaseNotes (juce::String (record->family).toLowerCase(), juce::String (record->version));
}

juce::URL Controller::getReleaseNotesUrl (const juce::String& family, const juce::String& version)
{
    // Family "Foo" and version "1.2" give the auth server URL plus "/version/" with family=foo and
    // version=1.2 as parameters.
    return juce::URL (Orvo::ServerUrls::getAuthServerUrl() + "/version/")
        .withParameter ("family", family.toLowerCase())
        .withParameter ("version", version);
}

void Controller::showReleaseNotes (const juce::String& family, const juce::String& version)
{
    // Resetting deletes any earlier request and cancels its download; the serial increment below
    // makes an answer already posted for it stale.
    releaseNotesRequest.reset();

    // The answer is handed on after the request's own delivery has returned, since
    // taking it deletes the request.
    juce::WeakReference<Controller> self (this);
    const auto serial = ++releaseNotesSerial;

    releaseNotesRequest = std::make_unique<ReleaseNotesRequest> (
        findHostComponent(),
        getReleaseNotesUrl (family, version),
        [self, serial] (Orvo::DownloadManager::DownloadResult result)
        {
            // A failed result gives empty text, which releaseNotesArrived reports as a connection
            // error after the failure is logged here.
            auto text = result.ok ? juce::String::fromUTF8 (static_cast<const char*> (result.data.getData()), (int) result.data.getSize())
                                  : juce::String();

            if (! result.ok)
                Orvo::log ("Failed to download: " + result.url.toString (true) + " " + result.error, Orvo::logError);

            // Only the request whose serial is still current is delivered; answers from requests
            // replaced since are dropped.
            juce::MessageManager::callAsync ([self, serial, text]
                                             {
                                                 if (auto* c = self.get())
                                                     if (c->releaseNotesSerial == serial)
                                                         c->releaseNotesArrived (text); });
        });
}

void Controller::releaseNotesArrived (const juce::String& text)
{
    // Deleting the request removes its cover; this runs from the posted call, after the request's
    // own delivery has returned.
    releaseNotesRequest.reset();

    auto* host = findHostComponent();

    if (host == nullptr)
        return;

    // Empty or whitespace-only text, which every failed download produces, shows a connection
    // error naming the auth server's domain.
    if (text.trim().isEmpty())
    {
        showError ("Can not connect to *" + juce::URL (Orvo::ServerUrls::getAuthServerUrl()).getDomain() + "*.");
        return;
    }

    // Replacing the dialog destroys any earlier one, whose destructor dismisses it if still shown.
    releaseNotesDialog = std::make_unique<ReleaseNotesDialog> (text);
    releaseNotesDialog->open (*host);
}

void Controller::showApplicationReleaseNotes()
{
    showReleaseNotes ("pelio", Orvo::ApplicationInfo::version);
}

bool Controller::isFetchingReleaseNotes() const noexcept
{
    return releaseNotesRequest != nullptr;
}

Orvo::ModalDialog* Controller::getReleaseNotesDialog() const noexcept
{
    // Returns the dialog only while shown; a closed one stays owned until the next one replaces it
    // or the Controller is destroyed.
    return releaseNotesDialog != nullptr && releaseNotesDialog->isShown() ? releaseNotesDialog.get() : nullptr;
}

//==============================================================================
void Controller::showError (const juce::String& message)
{
    Orvo::DialogHost::showError (ownerPointer.getComponent(), message);
}

juce::String Controller::getFamilyOfText (const juce::String& familyText)
{
    // "Family:rest" gives "Family"; text without ":" is returned whole.
    return familyText.upToFirstOccurrenceOf (":", false, false);
}

juce::String Controller::normaliseFolder (const juce::String& folder)
{
    // "C:\Lib\\" becomes "C:/Lib/"; every result ends in exactly one "/", and empty input gives
    // "/".
    auto path = folder.replaceCharacter ('\\', '/');

    while (path.endsWithChar ('/'))
        path = path.dropLastCharacters (1);

    return path + "/";
}

void Controller::moveLibraryFolder (const juce::String& familyText, const juce::String& folder)
{
    manager.moveContentFolder (getFamilyOfText (familyText), normaliseFolder (folder));
}

void Controller::changeLibraryFolder (const juce::String& familyText, const juce::String& folder)
{
    const auto family = getFamilyOfText (familyText);
    const auto path = normaliseFolder (folder);

    // All work is stopped before the folder is switched.
    manager.stopAll();
    manager.setLibraryFolder (family, path, true);

    // A relative path is checked as an empty File; the log line shows the flags, "R-" for a folder
    // that can be read but not written.
    const auto location = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    const bool readable = (AccessRights::getAccessRights (location) & AccessRights::read) != 0;
    const bool writable = AccessRights::canWriteTo (location);

    Orvo::log ("Family: " + family + " @ " + path + " : " + (readable ? "R" : "-") + (writable ? "W" : "-"), Orvo::logInfo);
}
