#include "net/AutoUpdater.h"
#include "net/CurlInputStream.h"
#include "net/ServerUrls.h"
#include "platform/Locations.h"
#include "platform/PrivateFolder.h"
#include "platform/SystemVersion.h"
#include "products/jobs/PluginFacts.h"
#include "services/Logging.h"
#include "services/QuitRequest.h"
#include "services/SafeJson.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
constexpr int checkTimeoutMilliseconds = 5000;
constexpr const char* privateFolderPrefix = "orvo-pelio-update-";

/** An answer counts only when its status says success; an error page is no installer. */
bool isSuccessStatus (int statusCode)
{
    return statusCode == 0 || (statusCode >= 200 && statusCode < 300);
}

/** Reads a whole answer; false when it could not be opened, was cut short or is an error page. */
bool fetch (const juce::URL& url, int timeoutMilliseconds, juce::MemoryBlock& body)
{
    Orvo::CurlInputStream stream (url, false);
    stream.withMaximumRedirects (5);

    if (timeoutMilliseconds != 0)
        stream.withConnectionTimeout (timeoutMilliseconds);

    if (! stream.connect (nullptr) || stream.hasFailed() || ! isSuccessStatus (stream.getStatusCode()))
        return false;

    return Orvo::readWholeStream (stream, body);
}

bool isHexChecksum (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdefABCDEF");
}

/** Dotted decimal numbers, one to four of them, each within the eight bits that the
    version comparison gives it; anything else cannot be compared with ours.
*/
bool isComparableVersion (const juce::String& version)
{
    auto parts = juce::StringArray::fromTokens (version, ".", {});

    if (parts.isEmpty() || parts.size() > 4)
        return false;

    for (auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
            return false;

    return true;
}

/** Why the manifest offers no update, or "" when it offers one. */
juce::String findReasonForNoUpdate (const juce::var& manifest, const juce::String& runningVersion)
{
    auto version = manifest.getProperty ("version", {});
    auto address = manifest.getProperty ("url_win", {});
    auto checksum = manifest.getProperty ("sha256", {});

    if (! version.isString() || version.toString().isEmpty())
        return "no version offered";

    if (! isComparableVersion (version.toString()))
        return "the version \"" + version.toString() + "\" is not a version number";

    if (product::PluginFacts::versionNumber (version.toString()) <= product::PluginFacts::versionNumber (runningVersion))
        return "the version " + version.toString() + " is not newer than " + runningVersion;

    if (! address.isString() || address.toString().isEmpty())
        return "no installer address";

    // Whatever is fetched is run: without a checksum to hold it to, it is not fetched.
    if (! checksum.isString() || ! isHexChecksum (checksum.toString()))
        return "no SHA-256 checksum for the installer";

    return {};
}
} // namespace

//==============================================================================
AutoUpdater::AutoUpdater() = default;

AutoUpdater::~AutoUpdater()
{
    currentDownload.reset();
}

//==============================================================================
juce::URL AutoUpdater::getUpdateRequestUrl()
{
    return juce::URL (Orvo::ServerUrls::getContentServerUrl() + "/update/" + applicationVersion + "/")
        .withParameter ("os", "win")
        .withParameter ("os-version", SystemVersion::getVersionNumbers());
}

void AutoUpdater::checkForUpdatesAsync (std::function<void (const juce::String&)> callback)
{
    currentDownload.reset();

    // The download belongs to this object and never calls back once it is deleted.
    currentDownload = std::make_unique<Orvo::AsyncDownload> (
        getUpdateRequestUrl(),
        [this, callback] (Orvo::AsyncDownload* source, juce::MemoryBlock data, bool ok)
        {
            bool offered = false;

            if (ok && isSuccessStatus (source->getStatusCode()))
            {
                readManifest (data.toString(), [&] (const juce::String& version)
                              {
                                  offered = true;

                                  if (callback)
                                      callback (version); });
            }
            else
            {
                readManifest ({}, {});
            }

            if (! offered && callback)
                callback ({});
        },
        checkTimeoutMilliseconds);
}

void AutoUpdater::updateNowAsync (std::function<void (bool)> callback)
{
    currentDownload.reset();

    if (! canFetchInstaller())
    {
        if (callback)
        {
            // Like a download's answer, this one is dropped once the updater is gone.
            juce::WeakReference<AutoUpdater> self (this);
            juce::MessageManager::callAsync ([self, callback]
                                             {
                                                 if (self != nullptr)
                                                     callback (false);
                                             });
        }

        return;
    }

    currentDownload = std::make_unique<Orvo::AsyncDownload> (
        installerUrl,
        [this, callback] (Orvo::AsyncDownload* source, juce::MemoryBlock data, bool ok)
        {
            ok = ok && isSuccessStatus (source->getStatusCode());

            if (! ok)
                Orvo::log ("Download failed: " + installerUrl.toString (false), Orvo::logError);

            ok = ok && install (data);

            if (callback)
                callback (ok);
        },
        0);
}

bool AutoUpdater::checkForUpdates()
{
    juce::MemoryBlock body;
    bool ok = fetch (getUpdateRequestUrl(), 0, body);
    readManifest (ok ? body.toString() : juce::String(), {});
    return ! installerUrl.isEmpty();
}

bool AutoUpdater::updateNow()
{
    if (! canFetchInstaller())
        return false;

    juce::MemoryBlock installer;

    if (! fetch (installerUrl, 0, installer))
    {
        Orvo::log ("Download failed: " + installerUrl.toString (false), Orvo::logError);
        return false;
    }

    return install (installer);
}

//==============================================================================
void AutoUpdater::readManifest (const juce::String& text, const std::function<void (const juce::String&)>& callback)
{
    installerUrl = {};
    expectedChecksum = {};

    juce::var manifest;

    if (! Orvo::SafeJson::parseToVar (text, manifest) || ! manifest.isObject())
        return;

    auto reason = findReasonForNoUpdate (manifest, applicationVersion);

    if (reason.isNotEmpty())
    {
        Orvo::log ("No update: " + reason, Orvo::logInfo);
        return;
    }

    auto version = manifest.getProperty ("version", {}).toString();
    installerUrl = juce::URL (manifest.getProperty ("url_win", {}).toString());
    expectedChecksum = manifest.getProperty ("sha256", {}).toString().toLowerCase();

    if (callback)
        callback (version);
}

bool AutoUpdater::canFetchInstaller() const
{
    // Whatever is fetched here is run: only an authenticated https download qualifies.
    if (installerUrl.isEmpty() || ! installerUrl.getScheme().equalsIgnoreCase ("https"))
    {
        Orvo::log ("Update refused: no https address for the installer: " + installerUrl.toString (false), Orvo::logError);
        return false;
    }

    return true;
}

bool AutoUpdater::install (const juce::MemoryBlock& installer)
{
    // Without a checksum there is nothing that says these bytes are the installer.
    auto actual = juce::SHA256 (installer.getData(), installer.getSize()).toHexString();

    if (! isHexChecksum (expectedChecksum) || ! actual.equalsIgnoreCase (expectedChecksum))
    {
        Orvo::log ("Update refused: the installer does not match its checksum", Orvo::logError);
        return false;
    }

    // The temporary folder may be shared with other users: the installer goes into
    // a new folder that only we can enter, under a name nobody could hold before.
    auto temporary = Locations::getTemporaryFolder();

    if (! temporary.isDirectory())
        temporary.createDirectory();

    auto folder = PrivateFolder::createUnique (temporary, privateFolderPrefix);
    auto file = folder.getChildFile (installerFileName);

    if (folder == juce::File() || ! PrivateFolder::writeExecutable (file, installer.getData(), installer.getSize()))
    {
        Orvo::log ("Write failed: " + juce::String (installerFileName), Orvo::logError);

        if (folder != juce::File())
            folder.deleteRecursively (false);

        return false;
    }

    lastInstallerFile = file;

    // Started without a shell; its output goes nowhere, so that it cannot block on a
    // pipe nobody reads once this application has quit.
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { file.getFullPathName(), "/VERYSILENT" }, 0))
    {
        Orvo::log ("Failed to start the installer: " + file.getFullPathName(), Orvo::logError);
        return false;
    }

    Orvo::QuitRequest::request();
    return true;
}
