#include "app/PelioApplication.h"

#include "services/ApplicationInfo.h"

PelioApplication::PelioApplication() = default;
PelioApplication::~PelioApplication() = default;

const juce::String PelioApplication::getApplicationName()
{
    return "Orvo Pelio";
}

const juce::String PelioApplication::getApplicationVersion()
{
    return Orvo::ApplicationInfo::version;
}

bool PelioApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void PelioApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<juce::DocumentWindow> (getApplicationName() + " " + getApplicationVersion(),
                                                         juce::Colours::black,
                                                         juce::DocumentWindow::allButtons);
    mainWindow->setSize (1113, 700);
    mainWindow->centreWithSize (1113, 700);
    mainWindow->setVisible (true);
}

void PelioApplication::shutdown()
{
    mainWindow.reset();
}

void PelioApplication::systemRequestedQuit()
{
    quit();
}
