#pragma once

#include <juce_core/juce_core.h>

/**
    Every folder the application reads or writes outside a user-chosen content
    folder comes from here, so that the whole program can be moved into a
    sandbox.

    When the environment variable PELIO_ROOT names a folder, every location is
    re-rooted inside it: it then plays the part of the user's home folder, and
    the XDG variables are ignored. Tests and the demo run this way; nothing they
    do touches the real home folder. The variable is read on every call.

    Any thread may call these functions.
*/
class Locations
{
public:
    //==============================================================================
    /** The sandbox root named by PELIO_ROOT, or an empty File when none is set. */
    static juce::File getSandboxRoot();

    /** The folder that stands for the user's home folder (the sandbox root when one is set). */
    static juce::File getHomeFolder();

    //==============================================================================
    /** The user's (roaming) application-data folder: $XDG_CONFIG_HOME, default ~/.config. */
    static juce::File getUserApplicationDataFolder();

    /** The public (common) documents folder: the XDG documents folder ($XDG_DOCUMENTS_DIR,
        or its entry in user-dirs.dirs), default ~/Documents. Never the folder that holds
        the common application-data folder's "Orvo": where one of the two would name the
        other's, ~/Documents is used.
    */
    static juce::File getCommonDocumentsFolder();

    /** The common application-data folder: $XDG_DATA_HOME, default ~/.local/share. Its
        "Orvo" folder is what the "$app$" token of server names stands for.
    */
    static juce::File getCommonApplicationDataFolder();

    /** The system's temporary folder: $TMPDIR, default /tmp. */
    static juce::File getTemporaryFolder();

    /** The user's desktop: $XDG_DESKTOP_DIR (or user-dirs.dirs), default ~/Desktop. */
    static juce::File getDesktopFolder();

    /** The user's XDG folders: desktop, documents, downloads, music, pictures, public
        share, templates and videos (their variables, then user-dirs.dirs, then the
        usual names below the home folder; below the sandbox root when one is set).
    */
    static juce::Array<juce::File> getUserFolders();

    /** Where applications of the maker are installed (the companion tool): ~/.local/lib. */
    static juce::File getGlobalApplicationsFolder();

    /** The default VST2 plug-in folder: ~/.vst. */
    static juce::File getVst2PluginFolder();

    /** The VST3 plug-in folder: ~/.vst3. */
    static juce::File getVst3PluginFolder();

    /** The folder under which AAX-style plug-in bundles would live: ~/.local/lib. */
    static juce::File getCommonProgramFilesFolder();

    /** A per-user runtime folder for lock files: $XDG_RUNTIME_DIR, or the temporary folder. */
    static juce::File getRuntimeFolder();

    /** The folder that holds one file per named event, reachable only by this user's
        processes: $XDG_RUNTIME_DIR/orvo-events, or the temporary folder +
        "orvo-events-" + the user id where that variable is unset; "run/orvo-events"
        below the sandbox root when one is set, so that processes sharing a sandbox
        see each other's events and nobody else's. Whoever opens it checks that it
        is the user's own and closed to others.
    */
    static juce::File getNamedEventsFolder();

    //==============================================================================
    /** The user application-data folder + "Orvo": the maker's own per-user files. */
    static juce::File getMakerDataFolder();

    /** The application data folder: the user application-data folder + "Orvo/pelio". */
    static juce::File getApplicationDataFolder();

    /** The shared documents folder: the public documents folder + "Orvo" (~/Documents/Orvo):
        the families' settings files and the default user content.
    */
    static juce::File getSharedDocumentsFolder();

    //==============================================================================
    /** A text that changes whenever the folders above may have changed: the values of
        the environment variables they are read from (and the working folder, for a
        sandbox root given relative to it). Cheaper to ask than the folders themselves,
        for callers that keep what they worked out from them. An edit of
        user-dirs.dirs while the program runs does not change it.
    */
    static juce::String getEnvironmentKey();

private:
    Locations() = delete;
};
