#pragma once

#include "services/JsonFile.h"
#include "toolkit/DialogHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace test
{

/** A dialog host on the desktop that records every dialog asked for and lets the
    test press its buttons. Confirmations follow the boolean settings of the store
    (true when missing), as the main window's do; a skipped dialog is recorded as
    such and answered at once with its last button.
*/
class RecordingDialogHost : public juce::Component,
                            public Orvo::DialogHost
{
public:
    struct Dialog
    {
        juce::String title, message;
        juce::StringArray buttons;
        juce::StringPairArray replacements;
        bool skipped = false;
        std::function<void (int)> callback;
    };

    explicit RecordingDialogHost (Orvo::JsonFile& settingsToUse, int width = 1200, int height = 900)
        : settings (settingsToUse)
    {
        setOpaque (true);
        setBounds (40, 40, width, height);
        addToDesktop (0);
        setVisible (true);
    }

    ~RecordingDialogHost() override
    {
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
    }

    void showDialog (const juce::String& title,
                     const juce::String& message,
                     const juce::String& buttons,
                     std::function<void (int)> callback,
                     bool skip,
                     const juce::StringPairArray& replacements) override
    {
        Dialog dialog { title, message, juce::StringArray::fromTokens (buttons, "|", {}), replacements, skip, callback };
        dialogs.push_back (dialog);

        if (skip && callback != nullptr)
            callback (dialog.buttons.size() - 1);
    }

    bool wantsConfirmation (const juce::String& settingsKey) override
    {
        return settings.get (settingsKey, true);
    }

    /** The dialogs that were shown, not skipped. */
    std::vector<Dialog> getShown() const
    {
        std::vector<Dialog> shown;

        for (auto& d : dialogs)
            if (! d.skipped)
                shown.push_back (d);

        return shown;
    }

    /** Presses a button of the last dialog. */
    void press (int index)
    {
        if (! dialogs.empty() && dialogs.back().callback != nullptr)
            dialogs.back().callback (index);
    }

    Orvo::JsonFile& settings;
    std::vector<Dialog> dialogs;
};

} // namespace test
