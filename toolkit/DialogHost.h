#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Orvo
{

/**
    The component that shows the application's dialogs: the main window's
    content. Screens and the product actions find it by walking up from any
    component below it, so they need no reference of their own.

    Message thread only.
*/
class DialogHost
{
public:
    virtual ~DialogHost() = default;

    /** Shows a dialog with the title, the message (every "{key}" replaced by the
        key's value) and the buttons (labels separated by "|"); the callback gets
        the pressed button's index. The dialog opens on the next turn of the
        message loop. With skip set nothing is shown and the callback gets the
        last button's index.
    */
    virtual void showDialog (const juce::String& title,
                             const juce::String& message,
                             const juce::String& buttons,
                             std::function<void (int)> callback,
                             bool skip = false,
                             const juce::StringPairArray& replacements = {}) = 0;

    /** Whether the confirmations of the setting under the key are wanted (true
        unless the boolean setting says false).
    */
    virtual bool wantsConfirmation (const juce::String& settingsKey) = 0;

    //==============================================================================
    /** The host among the component and its parents, or nullptr. */
    static DialogHost* findFor (juce::Component* component)
    {
        for (auto* c = component; c != nullptr; c = c->getParentComponent())
            if (auto* host = dynamic_cast<DialogHost*> (c))
                return host;

        return nullptr;
    }

    /** A confirmation that the user may have switched off under the settings key:
        switched off, the last button's action runs at once.
    */
    static void confirm (juce::Component* component,
                         const juce::String& title,
                         const juce::String& message,
                         const juce::String& buttons,
                         std::function<void (int)> callback,
                         const juce::String& settingsKey,
                         const juce::StringPairArray& replacements = {})
    {
        if (auto* host = findFor (component))
            host->showDialog (title, message, buttons, std::move (callback),
                              ! host->wantsConfirmation (settingsKey), replacements);
    }

    /** The dialog "Error" with the message and the button "OK". */
    static void showError (juce::Component* component, const juce::String& message)
    {
        if (auto* host = findFor (component))
            host->showDialog ("Error", message, "OK", nullptr);
    }
};

} // namespace Orvo
