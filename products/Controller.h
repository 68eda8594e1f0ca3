#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ProductManager;

namespace Orvo
{
class ModalDialog;
}

/**
    Between the screens and the product manager: decides whether an action on a
    product or a family needs the user's confirmation, asks through the dialog
    host above the owner component, then calls the manager.

    Release notes are fetched on a thread of their own while a cover with a
    spinner lies over the host; the message thread never waits for them. An
    answer that arrives after the controller or the host is gone is dropped.

    Message thread only.
*/
class Controller
{
public:
    /** The owner is any component below the dialog host (the main window's content). */
    Controller (juce::Component& owner, ProductManager& manager);
    ~Controller();

    void download (int productId);
    void deleteProduct (int productId);
    void deepVerify (int productId);
    void cancelDownload (int productId);

    /** The product's release notes in a dialog of their own. */
    void versionHistory (int productId);

    /** Release notes of any family and version (the application's own too); fetched
        off the message thread, shown when the answer arrives. A new request replaces
        one that is still waiting.
    */
    void showReleaseNotes (const juce::String& family, const juce::String& version);

    /** This application's release notes: family "pelio", this version (the account
        menu's "Show version history").
    */
    void showApplicationReleaseNotes();

    void showError (const juce::String& message);

    /** The family is the text before the first ":" of the family text. */
    void moveLibraryFolder (const juce::String& familyText, const juce::String& folder);
    void changeLibraryFolder (const juce::String& familyText, const juce::String& folder);

    //==============================================================================
    /** The family of a family text: the text before its first ":". */
    static juce::String getFamilyOfText (const juce::String& familyText);

    /** A folder text with forward slashes and exactly one slash at its end. */
    static juce::String normaliseFolder (const juce::String& folder);

    /** The address of the release notes of a family's version. */
    static juce::URL getReleaseNotesUrl (const juce::String& family, const juce::String& version);

    /** The connection time-out of the release-notes request, in milliseconds. */
    static constexpr int releaseNotesTimeoutMilliseconds = 10000;

    /** The longest release notes taken, in bytes. */
    static constexpr juce::int64 maximumReleaseNotesSize = 1 << 20;

    /** True while release notes are being fetched. */
    bool isFetchingReleaseNotes() const noexcept;

    /** The release-notes dialog while it is shown, else nullptr. */
    Orvo::ModalDialog* getReleaseNotesDialog() const noexcept;

private:
    //==============================================================================
    class ReleaseNotesRequest;
    class ReleaseNotesDialog;

    juce::Component* findHostComponent() const;
    void releaseNotesArrived (const juce::String& text);

    ProductManager& manager;
    juce::Component::SafePointer<juce::Component> ownerPointer; // the owner may go before the controller

    int releaseNotesSerial = 0; // tells the answer of the latest request from earlier ones

    std::unique_ptr<ReleaseNotesRequest> releaseNotesRequest;
    std::unique_ptr<ReleaseNotesDialog> releaseNotesDialog;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Controller)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};
