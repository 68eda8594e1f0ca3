#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ProductManager;

/**
    Between the screens and the product manager: decides whether an action on a
    product or a family needs the user's confirmation, asks through the dialog
    host above the owner component, then calls the manager.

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
        off the message thread, shown when the answer arrives.
    */
    void showReleaseNotes (const juce::String& family, const juce::String& version);

    void showError (const juce::String& message);

    /** The family is the text before the first ":" of the family text. */
    void moveLibraryFolder (const juce::String& familyText, const juce::String& folder);
    void changeLibraryFolder (const juce::String& familyText, const juce::String& folder);

private:
    juce::Component& owner;
    ProductManager& manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};
