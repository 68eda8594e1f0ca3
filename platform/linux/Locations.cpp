/*
 * Works out the user's folders on Linux from environment variables, user-dirs.dirs and fixed names
 * below home. A sandbox-root variable replaces home when set, and all folders then derive from it.
 * While it is set, every XDG variable, TMPDIR and user-dirs.dirs are ignored. Outside it, a
 * variable counts only when it holds an absolute path; otherwise the usual name below home is
 * used. getEnvironmentKey condenses a fixed set of these variables, plus the working directory
 * when the root is relative, into one string.
 */
#include "platform/Locations.h"

#include <unistd.h>

#include <cstdlib>

namespace
{
    juce::String getEnvironment (const char* name)
    {
        return juce::SystemStats::getEnvironmentVariable (name, {});
    }

    /** An XDG variable only counts when it holds an absolute path. */
    juce::File getXdgFolder (const char* variable, const juce::String& defaultBelowHome)
    {
        // Inside a sandbox the variable is ignored, so every folder stays below the root.
        if (Locations::getSandboxRoot() == juce::File())
        {
            auto value = getEnvironment (variable);

            if (juce::File::isAbsolutePath (value))
                return juce::File (value);
        }

        return Locations::getHomeFolder().getChildFile (defaultBelowHome);
    }

    /** Reads an XDG user folder (XDG_DESKTOP_DIR, XDG_MUSIC_DIR, ...) from
        ~/.config/user-dirs.dirs, where desktops keep them.
    */
    juce::File readUserDir (const juce::File& home, const juce::File& configFolder, const juce::String& key)
    {
        juce::StringArray lines;
        lines.addLines (configFolder.getChildFile ("user-dirs.dirs").loadFileAsString());

        for (auto& line : lines)
        {
            auto trimmed = line.trim();

            // Only assignments to this key match, so comment lines and other keys are skipped; a
            // later line is tried when an earlier value is unusable.
            if (! trimmed.startsWith (key + "="))
                continue;

            auto value = trimmed.fromFirstOccurrenceOf ("=", false, false).unquoted();

            if (value == "$HOME" || value == "$HOME/")
                return home;

            // Example: XDG_MUSIC_DIR="$HOME/Music" unquotes to $HOME/Music, and substring (6)
            // leaves "Music" below home.
            if (value.startsWith ("$HOME/"))
                return home.getChildFile (value.substring (6));

            if (juce::File::isAbsolutePath (value))
                return juce::File (value);
        }

        // Empty means no file or no usable entry, and the caller then falls back.
        return {};
    }

    /** An XDG user folder: its variable, then user-dirs.dirs, then the usual name below home. */
    juce::File getXdgUserFolder (const char* key, const char* defaultBelowHome)
    {
        auto home = Locations::getHomeFolder();

        if (Locations::getSandboxRoot() == juce::File())
        {
            auto value = getEnvironment (key);

            if (juce::File::isAbsolutePath (value))
                return juce::File (value);

            // user-dirs.dirs is looked up in the configuration folder, which itself honours
            // XDG_CONFIG_HOME.
            auto fromUserDirs = readUserDir (home, Locations::getUserApplicationDataFolder(), key);

            if (fromUserDirs != juce::File())
                return fromUserDirs;
        }

        return home.getChildFile (defaultBelowHome);
    }
}

//==============================================================================
juce::File Locations::getSandboxRoot()
{
    auto root = getEnvironment ("PELIO_ROOT");

    if (root.isEmpty())
        return {};

    // A relative root is resolved against the current working directory, while an absolute one is
    // kept as it is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (root);
}

juce::File Locations::getHomeFolder()
{
    auto root = getSandboxRoot();

    if (root != juce::File())
        return root;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

//==============================================================================
juce::File Locations::getUserApplicationDataFolder()   { return getXdgFolder ("XDG_CONFIG_HOME", ".config"); }
juce::File Locations::getCommonApplicationDataFolder() { return getXdgFolder ("XDG_DATA_HOME", ".local/share"); }
// Both this and the next folder are .local/lib below home, so they name the same place.
juce::File Locations::getGlobalApplicationsFolder()    { return getHomeFolder().getChildFile (".local/lib"); }
juce::File Locations::getCommonProgramFilesFolder()    { return getHomeFolder().getChildFile (".local/lib"); }
juce::File Locations::getVst2PluginFolder()            { return getHomeFolder().getChildFile (".vst"); }
juce::File Locations::getVst3PluginFolder()            { return getHomeFolder().getChildFile (".vst3"); }

juce::File Locations::getTemporaryFolder()
{
    auto root = getSandboxRoot();

    if (root != juce::File())
        return root.getChildFile ("tmp");

    // TMPDIR counts only as an absolute path; otherwise /tmp is used.
    auto value = getEnvironment ("TMPDIR");

    if (juce::File::isAbsolutePath (value))
        return juce::File (value);

    return juce::File ("/tmp");
}

juce::File Locations::getDesktopFolder()
{
    return getXdgUserFolder ("XDG_DESKTOP_DIR", "Desktop");
}

juce::File Locations::getCommonDocumentsFolder()
{
    // Example: with XDG_DOCUMENTS_DIR set to $HOME/.local/share, the two sub-folders coincide and
    // Documents below home is returned instead.
    auto documents = getXdgUserFolder ("XDG_DOCUMENTS_DIR", "Documents");

    // Server content reaches the common application-data folder + "Orvo" through a
    // placeholder token; the families' settings files must never lie there.
    if (documents.getChildFile ("Orvo") == getCommonApplicationDataFolder().getChildFile ("Orvo"))
        return getHomeFolder().getChildFile ("Documents");

    return documents;
}

juce::Array<juce::File> Locations::getUserFolders()
{
    return { getXdgUserFolder ("XDG_DESKTOP_DIR", "Desktop"),
             getXdgUserFolder ("XDG_DOCUMENTS_DIR", "Documents"),
             getXdgUserFolder ("XDG_DOWNLOAD_DIR", "Downloads"),
             getXdgUserFolder ("XDG_MUSIC_DIR", "Music"),
             getXdgUserFolder ("XDG_PICTURES_DIR", "Pictures"),
             getXdgUserFolder ("XDG_PUBLICSHARE_DIR", "Public"),
             getXdgUserFolder ("XDG_TEMPLATES_DIR", "Templates"),
             getXdgUserFolder ("XDG_VIDEOS_DIR", "Videos") };
}

juce::File Locations::getRuntimeFolder()
{
    auto root = getSandboxRoot();

    if (root != juce::File())
        return root.getChildFile ("run");

    auto value = getEnvironment ("XDG_RUNTIME_DIR");

    if (juce::File::isAbsolutePath (value))
        return juce::File (value);

    // Without a runtime folder, the temporary folder stands in.
    return getTemporaryFolder();
}

juce::File Locations::getNamedEventsFolder()
{
    auto root = getSandboxRoot();

    if (root != juce::File())
        return root.getChildFile ("run/orvo-events");

    auto runtime = getEnvironment ("XDG_RUNTIME_DIR");

    if (juce::File::isAbsolutePath (runtime))
        return juce::File (runtime).getChildFile ("orvo-events");

    // Somebody else may have made this name first; whoever opens it checks that it is ours.
    return getTemporaryFolder().getChildFile ("orvo-events-" + juce::String ((int) geteuid()));
}

//==============================================================================
juce::File Locations::getMakerDataFolder()       { return getUserApplicationDataFolder().getChildFile ("Orvo"); }
juce::File Locations::getApplicationDataFolder() { return getMakerDataFolder().getChildFile ("pelio"); }
juce::File Locations::getSharedDocumentsFolder() { return getCommonDocumentsFolder().getChildFile ("Orvo"); }

juce::String Locations::getEnvironmentKey()
{
    std::string key;

    // Each variable adds "=" and its value, or "-" when unset, then a NUL, so unset and empty
    // differ and neighbouring values cannot run together. Example: HOME=/home/a adds "=/home/a"
    // and a NUL.
    for (auto* name : { "PELIO_ROOT", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", "XDG_RUNTIME_DIR", "TMPDIR" })
    {
        auto* value = std::getenv (name);
        key.append (value != nullptr ? "=" : "-").append (value != nullptr ? value : "").push_back ('\0');
    }

    auto* root = std::getenv ("PELIO_ROOT");

    // A relative root depends on the working directory, so that directory joins the key too.
    if (root != nullptr && root[0] != '\0' && root[0] != '/')
        key.append (juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString());

    return juce::String::fromUTF8 (key.data(), (int) key.size());
}
