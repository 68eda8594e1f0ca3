#pragma once

#include <juce_core/juce_core.h>

/**
    The keys of the application's "settings.json" and of the families' shared
    "settings.json" files, with the defaults that go with them.

    Keys are JSON Pointers for Orvo::JsonFile. Any thread may use them; the
    default folders are computed from Locations on every call.
*/
struct SettingsKeys
{
    //==============================================================================
    // The application's settings file.
    static constexpr const char* windowPos = "/windowPos"; // string, ""
    static constexpr const char* movedUserContent = "/movedUserContent"; // bool, false
    static constexpr const char* eulaVersion = "/eula_version"; // int32, 0
    static constexpr const char* lastCrashUpload = "/lastCrashUpload"; // int64, 0
    static constexpr const char* confirmDestructive = "/confirmDestructive"; // bool, true
    static constexpr const char* notifications = "/notifications"; // bool, true
    static constexpr const char* autoUpdate = "/autoupdate"; // bool, true
    static constexpr const char* userPath = "/userpath"; // string, getDefaultUserContentRoot()
    static constexpr const char* vst2Path = "/vst2path"; // string, getDefaultVst2Folder()
    static constexpr const char* selectedFamily = "/ui/selectedFamily"; // string, ""

    static constexpr bool defaultMovedUserContent = false;
    static constexpr juce::int32 defaultEulaVersion = 0;
    static constexpr juce::int64 defaultLastCrashUpload = 0;
    static constexpr bool defaultConfirmDestructive = true;
    static constexpr bool defaultNotifications = true;
    static constexpr bool defaultAutoUpdate = true;
    static constexpr bool defaultMerged = false;

    /** "/merge/" + the family in lower case: the family's user content was merged once (bool, false). */
    static juce::String merged (const juce::String& family) { return "/merge/" + family.toLowerCase(); }

    /** The shared documents folder + "User Content". */
    static juce::String getDefaultUserContentRoot();

    /** The default VST2 plug-in folder (the programs folder + "VSTPlugins" on Windows). */
    static juce::String getDefaultVst2Folder();

    //==============================================================================
    // A family's settings file, shared with the family's plug-in.
    static constexpr const char* libraryFolder = "/library_folder"; // string, ""
    static constexpr const char* userFolder = "/user_folder"; // string, ""
    static constexpr const char* deepVerified = "/deep_verified"; // bool, false
    static constexpr const char* familyVst2Path = "/vst2path"; // string, the VST2 folder at the last installation
    static constexpr const char* familyVersion = "/version"; // string, the plug-in version last installed

    /** The name of a family's settings file inside its folder of the shared documents folder. */
    static constexpr const char* familySettingsFileName = "settings.json";

    /** The family's settings file: the shared documents folder + family in lower case + "/settings.json";
        an empty File for a name that is not a plain folder name. */
    static juce::File getFamilySettingsFile (const juce::String& family);

    /** The registry value that mirrors the flagship family's library folder. */
    static constexpr const char* legacyContentPath = "HKEY_CURRENT_USER\\Software\\Orvo\\Tarsel\\ContentPath";
    static constexpr const char* flagshipFamily = "Tarsel";
};
