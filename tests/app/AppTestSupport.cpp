/*
 * Implements the helpers shared by the application tests. They prepare settings and a stored
 * session, host MainComponent on the desktop, wait on its state while the message loop runs, and
 * drive the real pointer and keyboard through the xdotool command. Every wait goes through
 * runMessagesUntil, so asynchronous work and GUI events are processed while the test polls.
 */
#include "tests/app/AppTestSupport.h"

#include "platform/Locations.h"

#include <gtest/gtest.h>

namespace test
{

void acceptLicence (Orvo::JsonFile& settings)
{
    // Stores the current agreement version so the component finds the licence accepted.
    settings.set ("/eula_version", MainComponent::getLicenceAgreementVersion());
    settings.save();
}

bool storeSession()
{
    auto& server = ContentServer::get();
    // The folder is created before the login object is given its path.
    Locations::getApplicationDataFolder().createDirectory();
    Orvo::ServerLogin session (Locations::getApplicationDataFolder().getFullPathName(), "pelio");
    bool done = false, accepted = false;

    session.loginWithCredentials (server.user, server.password, {}, [&] (Orvo::DownloadManager::DownloadResult result)
                                  {
                                      // The login counts as accepted only when the result is ok
                                      // and no error was recorded.
                                      accepted = result.ok && session.getLastError().empty();
                                      done = true; });

    // Pumps messages until the callback has run, because the locals it writes live in this stack
    // frame.
    runMessagesUntil ([&]
                      { return done; });
    return accepted;
}

MainComponentHarness::MainComponentHarness (bool licenceAccepted)
    : settings (Locations::getApplicationDataFolder().getChildFile ("settings.json"))
{
    if (licenceAccepted)
        acceptLicence (settings);
}

MainComponentHarness::~MainComponentHarness()
{
    // The component is taken off the desktop before it is destroyed, and runMessages then gives
    // pending messages a chance to run.
    if (main != nullptr)
        main->removeFromDesktop();

    main.reset();
    runMessages (50);
}

void MainComponentHarness::start()
{
    main = std::make_unique<MainComponent> (settings);
    // A quit only increments the counter, so a test can check that quitting was asked for without
    // the process ending.
    main->onQuit = [this]
    { ++quits; };
    main->setBounds (40, 40, 1200, 860);
    main->addToDesktop (0);
    main->setVisible (true);
}

bool waitForDialog (MainComponent& main, const juce::String& title, int limitMilliseconds)
{
    return runMessagesUntil ([&]
                             {
                                 auto& dialog = main.getMessageDialog();
                                 return dialog.isShown() && dialog.getTitleText() == title; },
                             limitMilliseconds);
}

bool waitForPages (MainComponent& main, int limitMilliseconds)
{
    // Requires at least one page and as many pages as families, so a catalogue with no families
    // never satisfies the wait.
    return runMessagesUntil ([&]
                             { return main.getFamilyPages().size() > 0
                                      && main.getFamilyPages().size() == main.getProductManager().getFamilies().size(); },
                             limitMilliseconds);
}

//==============================================================================
int runTool (const juce::StringArray& command)
{
    juce::ChildProcess process;

    // A tool that cannot start reports -1, which the EXPECT_EQ callers below treat as failure.
    if (! process.start (command, 0))
        return -1;

    runMessagesUntil ([&]
                      { return ! process.isRunning(); });
    // Extra rounds let the events the tool caused reach the components.
    runMessages (100);
    return (int) process.getExitCode();
}

void clickOn (juce::Component& component)
{
    auto centre = component.getScreenBounds().getCentre();
    // --sync waits until the pointer has arrived before the click is sent.
    EXPECT_EQ (0, runTool ({ "xdotool", "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y), "click", "1" }));
}

void typeText (const juce::String& text)
{
    EXPECT_EQ (0, runTool ({ "xdotool", "type", "--delay", "5", text }));
}

void pressKey (const juce::String& keyName)
{
    EXPECT_EQ (0, runTool ({ "xdotool", "key", keyName }));
}

juce::File saveScreenshot (juce::Component& component, const juce::String& name)
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("app-screenshots");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    // Removed first, because FileOutputStream appends to an existing file.
    file.deleteFile();

    // The snapshot is taken at scale 1 and includes the component's children.
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    juce::FileOutputStream output (file);
    juce::PNGImageFormat().writeImageToStream (image, output);
    return file;
}

} // namespace test
