#pragma once

#include "net/AsyncDownload.h"
#include "services/ApplicationInfo.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    Finds out whether the content server offers a newer version of the
    application, and replaces the running one by it: the installer is
    downloaded, written into a private folder of ours inside the temporary
    folder, started with "/VERYSILENT", and the application is asked to quit
    (Orvo::QuitRequest).

    The update manifest names the offered "version" and the installer's
    "url_win"; when it also carries "sha256", the installer's bytes must match
    that checksum, or nothing is written, started or quit. Only installers
    fetched over https are run.

    Threads: the asynchronous operations are started and call back on the
    message thread. The blocking ones may run on any one thread at a time (the
    update job's), not beside asynchronous ones of the same object. Destroy the
    object on the thread that uses it; a pending asynchronous callback is then
    never called.
*/
class AutoUpdater
{
public:
    //==============================================================================
    AutoUpdater();
    ~AutoUpdater();

    //==============================================================================
    /** Asks the server in the background (5000 ms time-out). The callback receives
        the offered version, or "" when no update is offered or the answer could not
        be read. A new asynchronous call drops this one's callback.
    */
    void checkForUpdatesAsync (std::function<void (const juce::String& version)> callback);

    /** Downloads the installer named by the last manifest in the background and
        installs it. The callback, when set, receives whether the installer was
        downloaded, checked, written and started.
    */
    void updateNowAsync (std::function<void (bool ok)> callback);

    /** Asks the server and blocks until it answers. Returns whether the manifest
        named an installer.
    */
    bool checkForUpdates();

    /** Downloads the installer named by the last manifest, blocking, and installs
        it. Returns false when nothing was started.
    */
    bool updateNow();

    //==============================================================================
    /** The request: the content server + "/update/" + the application's version + "/",
        with the query "os=win&os-version=" + the system's version numbers.
    */
    static juce::URL getUpdateRequestUrl();

    /** The installer named by the last manifest read; empty when none was. */
    juce::URL getInstallerUrl() const { return installerUrl; }

    /** The lower-case SHA-256 of the installer named by the last manifest; empty when
        the manifest carried none.
    */
    juce::String getExpectedChecksum() const { return expectedChecksum; }

    /** Where the last installer was written; empty until one was. */
    juce::File getLastInstallerFile() const { return lastInstallerFile; }

    /** The version of the running application. */
    static constexpr const char* applicationVersion = Orvo::ApplicationInfo::version;

    /** The installer's file name in its folder. */
    static constexpr const char* installerFileName = "Orvo Pelio Setup.exe";

private:
    //==============================================================================
    void readManifest (const juce::String& text, const std::function<void (const juce::String&)>& callback);
    bool install (const juce::MemoryBlock& installer);
    bool canFetchInstaller() const;

    std::unique_ptr<Orvo::AsyncDownload> currentDownload;
    juce::URL installerUrl;
    juce::String expectedChecksum;
    juce::File lastInstallerFile;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoUpdater)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdater)
};
