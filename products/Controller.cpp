#include "products/Controller.h"

#include "products/ProductManager.h"
#include "toolkit/DialogHost.h"

Controller::Controller (juce::Component& ownerToUse, ProductManager& managerToUse)
    : owner (ownerToUse), manager (managerToUse)
{
}

Controller::~Controller() = default;

void Controller::download (int) {}
void Controller::deleteProduct (int) {}
void Controller::deepVerify (int) {}
void Controller::cancelDownload (int) {}
void Controller::versionHistory (int) {}
void Controller::showReleaseNotes (const juce::String&, const juce::String&) {}

void Controller::showError (const juce::String& message)
{
    Orvo::DialogHost::showError (&owner, message);
}

void Controller::moveLibraryFolder (const juce::String&, const juce::String&) {}
void Controller::changeLibraryFolder (const juce::String&, const juce::String&) {}
