#pragma once

#include "app/MainComponent.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/net/ServerTestSupport.h"

#include <memory>

namespace test
{

/** The application settings in the sandbox with the current licence agreement accepted. */
void acceptLicence (Orvo::JsonFile& settings);

/** Signs the demo account in, as the login dialog does, so that the next start finds a
    stored session. Returns whether the server accepted it.
*/
bool storeSession();

/** The main component over the sandbox's settings, shown on the desktop with the
    application's look, as the main window holds it. Quits are counted, not done.
*/
struct MainComponentHarness
{
    explicit MainComponentHarness (bool licenceAccepted = true);
    ~MainComponentHarness();

    /** Makes the component (the start-up sequence begins). */
    void start();

    MainComponent& operator*() const { return *main; }
    MainComponent* operator->() const { return main.get(); }

    ScopedApplicationLookAndFeel lookAndFeel;
    Orvo::JsonFile settings;
    std::unique_ptr<MainComponent> main;
    int quits = 0;
};

/** Waits until the message dialog shows with this title; false when it does not. */
bool waitForDialog (MainComponent& main, const juce::String& title, int limitMilliseconds = 20000);

/** Waits until the family pages are built from a loaded catalogue. */
bool waitForPages (MainComponent& main, int limitMilliseconds = 30000);

//==============================================================================
/** Runs a command (xdotool, import) while the message loop runs; its exit code. */
int runTool (const juce::StringArray& command);

/** A real click of the left button in the middle of a component on the screen. */
void clickOn (juce::Component& component);

/** Types text with real key events into whatever has the focus. */
void typeText (const juce::String& text);

/** Presses a key by its X name ("Return", "Tab"). */
void pressKey (const juce::String& keyName);

/** Saves a picture of the component under the build folder ("app-screenshots"). */
juce::File saveScreenshot (juce::Component& component, const juce::String& name);

} // namespace test
