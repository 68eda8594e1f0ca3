#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The process's application object: one main window, one running instance.
    Message thread only.
*/
class PelioApplication : public juce::JUCEApplication
{
public:
    PelioApplication();
    ~PelioApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;

private:
    std::unique_ptr<juce::DocumentWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PelioApplication)
};
