#pragma once

#include "products/jobs/ProductJob.h"

//==============================================================================
/**
    Runs a plug-in product's installer silently into the user's plug-in folder.

    The job first asks whether a host has the family's plug-in loaded and, if
    so, stops with an error and leaves the installer on disk. Otherwise it runs
    the installer with "/verysilent", "/sp-" and, except for the companion tool,
    "/DIR=" + the plug-in folder, each as an argument of its own (no shell
    parses them, so the folder needs no quoting). After a successful run it
    records the plug-in folder and the version in the family's shared settings
    file (under the message-manager lock, since the settings pages read that
    file on the message thread), and has the user content moved and merged
    where the installed version asks for it. Either way the product is checked
    again afterwards.

    Runs on the manager's installer pool; the plug-in check blocks that thread
    for up to about 150 ms and the installer for as long as it runs.
*/
class ProductManager::StartInstallerJob : public ProductManager::ProductJob
{
public:
    StartInstallerJob (ProductJobHost& managerToUse, juce::int32 productIdToUse, const juce::String& installerFileToUse);

    /** For a record that the caller holds (any thread). */
    StartInstallerJob (ProductJobHost& managerToUse, std::shared_ptr<product::Instance> record, const juce::String& installerFileToUse);

    JobStatus runJob() override;

    //==============================================================================
    /** The name shown for an installation: the display name without its trailing
        characters from "012345679" (an 8 stays), a space, then the version.
    */
    static juce::String getLabel (const juce::String& displayName, const juce::String& version);

    /** The installer's command line as separate arguments: the installer, "/verysilent",
        "/sp-", and "/DIR=" + the plug-in folder unless the product is the companion tool.
    */
    static juce::StringArray getCommandLine (juce::int32 productId, const juce::String& installerFile, const juce::String& pluginFolder);

private:
    /** Runs the installer and waits for it; true when it started and ended with 0. */
    bool runInstaller (const juce::StringArray& commandLine);

    /** Writes the plug-in folder and the version into the family's shared settings file. */
    void recordInstallation (const juce::String& family, const juce::String& pluginFolder, const juce::String& version);

    const juce::String installerFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StartInstallerJob)
};
