#pragma once

#include <juce_core/juce_core.h>

/**
    The few registry values the application shares with other programs of the
    maker, kept in a small JSON store: "registry.json" in the maker's folder of
    the user application-data folder.

    A value is addressed as in the registry: the hive, the keys and the value
    name separated by backslashes, for example
    "HKEY_CURRENT_USER\\Software\\Orvo\\Tarsel\\ContentPath" ("HKCU" and "HKLM"
    may stand for the two hives). Key and value names are matched ignoring case.
    Values are strings.

    Any thread may call these functions; a process-wide lock serialises them,
    and the store is replaced as a whole on every change, so a reader in
    another process never sees half a file.
*/
class Registry
{
public:
    //==============================================================================
    /** The value, or defaultValue when it (or the store) is missing or unreadable. */
    static juce::String getValue (const juce::String& valuePath, const juce::String& defaultValue = {});

    /** True when the value is stored. */
    static bool valueExists (const juce::String& valuePath);

    /** Stores a value, creating its key when missing. Returns false when the path
        names no value or the store cannot be written.
    */
    static bool setValue (const juce::String& valuePath, const juce::String& value);

    /** Removes a value; true when it is gone afterwards. */
    static bool deleteValue (const juce::String& valuePath);

    /** Where the values are kept. */
    static juce::File getStoreFile();

private:
    Registry() = delete;
};
