/*
 * Works out where a product's plug-in binaries may lie, which of them exist and what file version
 * each carries, and packs version strings into comparable numbers. PluginLocations supplies the
 * binary name and the manager's plug-in folder. getPluginFiles lists candidate paths,
 * isPluginInstalled asks whether any of them exists, getInstalledPlugins describes one binary per
 * format, and isInstalledAtVersion combines the last two with versionNumber. Nothing is cached:
 * every call reads the disk, and the registry where it is used, afresh.
 */
#include "products/jobs/PluginFacts.h"
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "platform/VersionResource.h"
#include "products/ContentPath.h"

#include <cctype>

namespace product
{

namespace
{
    // Appends each sub-folder in order, then the file name: childOf (C, { "A", "B" }, "f") gives
    // C/A/B/f.
    juce::File childOf (const juce::File& folder, std::initializer_list<const char*> subFolders, const juce::String& fileName)
    {
        auto result = folder;

        for (auto* name : subFolders)
            result = result.getChildFile (name);

        return result.getChildFile (fileName);
    }

    /** The folder of the registry's legacy VST setting, when it is one and holds the
        flagship plug-in (names compared ignoring case, as that platform's file system does).
    */
    juce::File getLegacyVstFolder()
    {
        // A missing value or a relative path names no folder, and an empty File is returned.
        auto path = Registry::getValue ("HKEY_LOCAL_MACHINE\\Software\\VST\\VSTPluginsPath");

        if (! juce::File::isAbsolutePath (path) || ! juce::File (path).isDirectory())
            return {};

        // Only the folder's direct files are looked at.
        for (auto& child : juce::File (path).findChildFiles (juce::File::findFiles, false))
            if (child.getFileName().equalsIgnoreCase ("tarsel.dll"))
                return juce::File (path);

        return {};
    }

    InstalledPlugin describe (const juce::String& format, const juce::File& binary)
    {
        // Whether the binary exists is recorded beside the version, and isInstalledAtVersion
        // checks it before comparing versions.
        return { binary.exists(), format, VersionResource::getFileVersion (binary) };
    }
}

//==============================================================================
PluginLocations PluginLocations::make (const juce::String& family, const juce::String& productName, const juce::String& pluginFolder)
{
    return { family, productName, getBinaryName (family), pluginFolder };
}

juce::String PluginLocations::getBinaryName (const juce::String& family)
{
    // Example: "aBC" gives "Abc"; an empty family always gives an empty name.
    auto binaryName = family.substring (0, 1).toUpperCase() + family.substring (1).toLowerCase();

    // The family comes from the server; only a plain name may become part of a file name.
    return ContentPath::isSafeSegment (binaryName) ? binaryName : juce::String();
}

//==============================================================================
juce::File PluginFacts::getCompanionToolExecutable()
{
    return childOf (Locations::getGlobalApplicationsFolder(), { "Orvo", "Dovrel" }, "Dovrel.exe");
}

juce::StringArray PluginFacts::getPluginFiles (const PluginLocations& locations)
{
    auto& name = locations.binaryName;

    // Without a usable name every path would be built from an empty or unsafe segment, so no
    // candidate is listed.
    if (! ContentPath::isSafeSegment (name))
        return {};

    auto commonFiles = Locations::getCommonProgramFilesFolder();
    juce::StringArray files;

    // addOnce drops a path already listed, so the manager's folder and the default VST2 folder
    // give one entry when they are the same; addAlways keeps repeats, which isPluginInstalled does
    // not mind, since it stops at the first path that exists.
    auto addOnce = [&files] (const juce::File& file) { files.addIfNotAlreadyThere (file.getFullPathName()); };
    auto addAlways = [&files] (const juce::File& file) { files.add (file.getFullPathName()); };

    // A relative plug-in folder adds no path.
    if (juce::File::isAbsolutePath (locations.pluginFolder))
        addOnce (juce::File (locations.pluginFolder).getChildFile (name + ".dll"));

    auto legacyFolder = getLegacyVstFolder();

    if (legacyFolder != juce::File())
        addAlways (legacyFolder.getChildFile (name + ".dll"));

    addOnce (Locations::getVst2PluginFolder().getChildFile (name + ".dll"));
    addAlways (childOf (commonFiles, { "Digidesign", "DAE", "Plug-Ins" }, name + ".dpm"));
    addAlways (childOf (commonFiles, { "Digidesign", "DAE", "Plug-Ins" }, name + ".dpm.rsr"));
    addAlways (childOf (commonFiles, { "Avid", "Audio", "Plug-Ins" }, name + ".aaxplugin"));
    addAlways (Locations::getVst3PluginFolder().getChildFile (name + ".vst3"));
    addAlways (childOf (commonFiles, { "Avid", "Audio", "Plug-Ins" }, name + ".aaxplugin"));

    return files;
}

bool PluginFacts::isPluginInstalled (juce::int32 productId, const PluginLocations& locations)
{
    // The companion tool is an application and is found by its executable, not by plug-in paths.
    if (productId == companionToolId)
        return getCompanionToolExecutable().existsAsFile();

    for (auto& path : getPluginFiles (locations))
        if (juce::File (path).exists())
            return true;

    return false;
}

juce::Array<InstalledPlugin> PluginFacts::getInstalledPlugins (const PluginLocations& locations)
{
    // Here the companion is recognised by its product name, not by its id.
    if (locations.productName.containsIgnoreCase ("Dovrel"))
        return { describe ("APP", getCompanionToolExecutable()) };

    auto& name = locations.binaryName;
    juce::Array<InstalledPlugin> plugins;

    if (! ContentPath::isSafeSegment (name))
        return plugins;

    // Products whose name contains "Editor" get no AAX entry; the AAX binary sits inside its
    // bundle, under Contents/x64.
    if (! locations.productName.containsIgnoreCase ("Editor"))
        plugins.add (describe ("AAX", childOf (Locations::getCommonProgramFilesFolder(),
                                               { "Avid", "Audio", "Plug-Ins" }, name + ".aaxplugin")
                                          .getChildFile ("Contents/x64")
                                          .getChildFile (name + ".aaxplugin")));

    juce::File vst2;

    // With a relative plug-in folder the VST entry describes an empty File, which does not exist,
    // so isInstalledAtVersion then returns false.
    if (juce::File::isAbsolutePath (locations.pluginFolder))
        vst2 = juce::File (locations.pluginFolder).getChildFile (name + ".dll");

    plugins.add (describe ("VST", vst2));

    if (locations.productName != "TARSEL2")
    {
        auto vst3 = Locations::getVst3PluginFolder().getChildFile (name + ".vst3");

        // A bundle folder is looked into for the binary inside it; anything else, a missing path
        // included, is described as it stands.
        if (vst3.isDirectory())
            vst3 = childOf (vst3, { "Contents", "x86_64-win" }, name + ".vst3");

        plugins.add (describe ("VST3", vst3));
    }

    return plugins;
}

bool PluginFacts::isInstalledAtVersion (juce::int32 productId, const PluginLocations& locations, const juce::String& version)
{
    if (! isPluginInstalled (productId, locations))
        return false;

    auto wanted = versionNumber (version);

    // Every listed format must exist at the same packed version: a wanted "4.5" matches a binary
    // at "4.5.0", while a missing VST3 gives false even when the other formats match.
    for (auto& plugin : getInstalledPlugins (locations))
        if (! plugin.exists || versionNumber (plugin.version) != wanted)
            return false;

    return true;
}

//==============================================================================
juce::uint32 PluginFacts::versionNumber (const juce::String& version)
{
    auto text = version.toStdString();
    size_t position = 0;
    juce::uint32 result = 0;

    for (int index = 0; index < 4; ++index)
    {
        // A number as "%d" reads it: blanks, an optional sign, at least one digit.
        while (position < text.size() && std::isspace ((unsigned char) text[position]))
            ++position;

        auto negative = position < text.size() && text[position] == '-';

        if (position < text.size() && (text[position] == '-' || text[position] == '+'))
            ++position;

        // A missing or non-digit part ends the parse and keeps the bytes already set: "4..5" gives
        // 0x04000000.
        if (position >= text.size() || ! std::isdigit ((unsigned char) text[position]))
            break;

        juce::uint32 lowByte = 0;

        while (position < text.size() && std::isdigit ((unsigned char) text[position]))
            lowByte = (lowByte * 10 + (juce::uint32) (text[position++] - '0')) & 0xff;

        // A leading minus wraps within the byte: "-1" gives 255.
        if (negative)
            lowByte = (256 - lowByte) & 0xff;

        // "4.5.2" packs to 0x04050200.
        result |= lowByte << (8 * (3 - index));

        // One separator character of any kind.
        if (position < text.size())
            ++position;
    }

    return result;
}

} // namespace product
