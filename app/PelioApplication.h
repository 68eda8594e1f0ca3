#pragma once

#include "gui/GUI_LookAndFeel.h"
#include "platform/FolderLock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class NamedMutex;

/**
    The process's application object. It runs as the elevated helper of another
    instance when asked to, and otherwise as the one desktop instance of the
    user: a second start ends silently while the first holds the instance lock.
    It owns the look-and-feel, the main window and the lock.

    Message thread only.
*/
class PelioApplication : public juce::JUCEApplication
{
public:
    class MainWindow;

    PelioApplication();
    ~PelioApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    /** The name of the marker that exists while a normal instance runs. */
    static constexpr const char* mutexName = "Orvo_Pelio_Mutex";

    /** The main window, or nullptr before initialise and after shutdown. */
    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }

private:
    /** Runs the elevated helper when the command line asks for it; true when it did. */
    bool runElevatedHelperIfRequested();
    void writeLogHeader();

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;

    // The framework's inter-process lock keeps its file in the shared /var/tmp, outside
    // the user's folders and any sandbox; the lock on the application data folder keeps
    // out every other process that would work on the same files, this program's own
    // command-line client too.
    FolderLock instanceLock;
    bool lockHeld = false;
    std::unique_ptr<NamedMutex> runningMarker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PelioApplication)
};
