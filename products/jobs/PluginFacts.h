#pragma once

#include <juce_core/juce_core.h>

namespace product
{

/**
    Where a product's plug-in binaries live: a plain record built on demand.
*/
struct PluginLocations
{
    juce::String family;        // the product's family name
    juce::String productName;   // the product's display name
    juce::String binaryName; // the family name capitalised: "Tarsel"; empty for a family that is no plain name
    juce::String pluginFolder;  // the manager's VST2 plug-in folder

    /** The record for a product of a family, with the binary name made from the family. */
    static PluginLocations make (const juce::String& family, const juce::String& productName, const juce::String& pluginFolder);

    /** The family name with its first character in upper case and the others in lower
        case ("Tarsel"); empty when that is not a plain file name (ContentPath::isSafeSegment):
        a family holding a path, "~" or control characters names no binary anywhere.
    */
    static juce::String getBinaryName (const juce::String& family);
};

/** One plug-in format's binary of a product, as found on disk. */
struct InstalledPlugin
{
    bool exists = false;
    juce::String format;    // "APP", "VST", "VST3" or "AAX"
    juce::String version;   // major.minor.build, or empty when the binary carries none
};

//==============================================================================
/**
    What the jobs need to know about a product's plug-in binaries: where they may
    be, which exist, and which version they carry; and how versions compare.

    The binaries keep the names they have on the maker's other platform (the
    family's binary name with ".dll", ".vst3", ".aaxplugin"); the folders are
    those of platform/Locations: the VST2 folder, the VST3 folder and the
    common program files folder.

    Every function reads the disk when called; any thread may call them.
*/
class PluginFacts
{
public:
    //==============================================================================
    /** The maker's companion tool: an application, not a plug-in. */
    static constexpr juce::int32 companionToolId = 35000;

    /** The companion tool's executable. */
    static juce::File getCompanionToolExecutable();

    //==============================================================================
    /** Every path where one of the product's plug-in binaries may be (none without a
        usable binary name), in a fixed order:
        the plug-in folder's, the legacy VST folder's (named in the registry, when it
        holds "tarsel.dll"), the default VST2 folder's (unless already listed), the
        legacy AAX ones, the VST3 bundle and the AAX bundle.
    */
    static juce::StringArray getPluginFiles (const PluginLocations& locations);

    /** For the companion tool whether its executable exists, otherwise whether any
        path of getPluginFiles exists.
    */
    static bool isPluginInstalled (juce::int32 productId, const PluginLocations& locations);

    /** One entry per format the product installs, sorted by format; the companion tool
        (a product named "Dovrel") has one entry, "APP". A VST3 bundle folder is looked into.
        Without a usable binary name (and not the companion tool) there are none.
    */
    static juce::Array<InstalledPlugin> getInstalledPlugins (const PluginLocations& locations);

    /** True when the plug-in is installed and every format's binary exists with the version. */
    static bool isInstalledAtVersion (juce::int32 productId, const PluginLocations& locations, const juce::String& version);

    //==============================================================================
    /** A dotted version packed into 32 bits: up to four numbers, each separated from the
        next by one character, eight bits each, the first in the highest byte; missing
        numbers count as 0. "4.5" and "4.5.0" give the same number; 4.256.0 that of 4.0.0.
    */
    static juce::uint32 versionNumber (const juce::String& version);

private:
    PluginFacts() = delete;
};

} // namespace product
