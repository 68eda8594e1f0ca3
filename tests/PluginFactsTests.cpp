/*
 * Tests PluginFacts, which works out where a product's plug-in binaries may lie, which of them
 * exist and at which version. PluginLocations::make builds the record every query takes and
 * derives the binary name from the family. getPluginFiles lists candidate paths,
 * getInstalledPlugins reads a version from each format's binary, and isPluginInstalled and
 * isInstalledAtVersion answer for a product id. writeBinary puts a version block from
 * VersionResource between other bytes, so the reader has to find the block inside the file.
 */
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "platform/VersionResource.h"
#include "products/ProductManager.h"
#include "products/jobs/PluginFacts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using product::InstalledPlugin;
using product::PluginFacts;
using product::PluginLocations;

namespace
{
    void writeBinary (const juce::File& file, int major, int minor, int build)
    {
        auto block = VersionResource::makeFixedFileInfo (major, minor, build, 0);
        juce::MemoryOutputStream stream;
        stream << "binary code before the resources";
        stream << block;
        stream << "and after";
        // The parent is created first because the bundle paths lie several folders deep.
        file.getParentDirectory().createDirectory();
        file.replaceWithData (stream.getData(), stream.getDataSize());
    }

    // The default record: family tarsel, product Tarsel, with plug-ins in the VST2 folder.
    PluginLocations tarsel (const juce::String& productName = "Tarsel", const juce::File& pluginFolder = Locations::getVst2PluginFolder())
    {
        return PluginLocations::make ("tarsel", productName, pluginFolder.getFullPathName());
    }

    juce::String pathOf (const juce::File& folder, const juce::String& below)
    {
        return folder.getChildFile (below).getFullPathName();
    }

    juce::String describe (const juce::Array<InstalledPlugin>& plugins)
    {
        juce::StringArray parts;

        for (auto& plugin : plugins)
            parts.add (plugin.format + (plugin.exists ? "+" : "-") + plugin.version);

        return parts.joinIntoString (" ");
    }
}

TEST (PluginFacts, BinaryNameIsTheFamilyCapitalised)
{
    auto locations = PluginLocations::make ("tARSEL", "Tarsel Pro", "/plugins");
    EXPECT_EQ (locations.family, "tARSEL");
    EXPECT_EQ (locations.productName, "Tarsel Pro");
    // Only the first letter is raised and the rest lowered, so tARSEL gives Tarsel.
    EXPECT_EQ (locations.binaryName, "Tarsel");
    EXPECT_EQ (locations.pluginFolder, "/plugins");
}

TEST (PluginFacts, AFamilyThatIsNoPlainNameGivesNoBinaryAnywhere)
{
    // A binary where an unchecked name would lead, so that "installed" would be true.
    test::writeFile (Locations::getHomeFolder().getChildFile ("x.dll"), "binary");

    // Each family here holds a path separator, a parent step, a home sign, a colon or a control
    // character, or is empty.
    for (auto family : { juce::String ("../x"), juce::String ("a/b"), juce::String ("/x"), juce::String ("~"), juce::String ("~x"), juce::String ("a\\b"), juce::String ("x\x01y"), juce::String ("a:b"), juce::String() })
    {
        auto locations = PluginLocations::make (family, "Product", Locations::getVst2PluginFolder().getFullPathName());
        EXPECT_EQ (locations.binaryName, "") << family;
        EXPECT_TRUE (PluginFacts::getPluginFiles (locations).isEmpty()) << family;
        EXPECT_TRUE (PluginFacts::getInstalledPlugins (locations).isEmpty()) << family;
        EXPECT_FALSE (PluginFacts::isPluginInstalled (1, locations)) << family;
        EXPECT_FALSE (PluginFacts::isInstalledAtVersion (1, locations, "1.0.0")) << family;
    }

    // Built by hand, a record with such a name is refused all the same.
    PluginLocations handMade { "x", "Product", "../x", Locations::getVst2PluginFolder().getFullPathName() };
    // The refusal is based on binaryName itself, not only on what make produces.
    EXPECT_TRUE (PluginFacts::getPluginFiles (handMade).isEmpty());

    // The VST2 name is the binary name plus .dll, and it is empty for a refused family.
    EXPECT_EQ (ProductManager::getVst2PluginName ("../x"), "");
    EXPECT_EQ (ProductManager::getVst2PluginName ("tarsel"), "Tarsel.dll");
}

TEST (PluginFacts, CandidatePathsComeInTheirOrderAndTheDefaultFolderOnlyOnce)
{
    auto common = Locations::getCommonProgramFilesFolder();
    auto vst2 = Locations::getVst2PluginFolder();
    auto vst3 = Locations::getVst3PluginFolder();

    // After the plug-in folder's binary, the list goes on with the Digidesign plug-in and its
    // resource file, the AAX bundle, the VST3 binary, and the AAX bundle once more.
    const juce::StringArray tail {
        pathOf (common, "Digidesign/DAE/Plug-Ins/Tarsel.dpm"),
        pathOf (common, "Digidesign/DAE/Plug-Ins/Tarsel.dpm.rsr"),
        pathOf (common, "Avid/Audio/Plug-Ins/Tarsel.aaxplugin"),
        pathOf (vst3, "Tarsel.vst3"),
        pathOf (common, "Avid/Audio/Plug-Ins/Tarsel.aaxplugin")
    };

    juce::StringArray withDefaultFolder { pathOf (vst2, "Tarsel.dll") };
    withDefaultFolder.addArray (tail);
    // When the plug-in folder is the default VST2 folder, its .dll path appears only once: six
    // paths in all.
    EXPECT_EQ (PluginFacts::getPluginFiles (tarsel()), withDefaultFolder);

    auto custom = test::makeFolder ("custom plugins");
    // A custom folder comes first and the default VST2 folder right after it, giving seven paths.
    juce::StringArray withCustomFolder { pathOf (custom, "Tarsel.dll"), pathOf (vst2, "Tarsel.dll") };
    withCustomFolder.addArray (tail);
    EXPECT_EQ (PluginFacts::getPluginFiles (tarsel ("Tarsel", custom)), withCustomFolder);
}

TEST (PluginFacts, TheLegacyVstFolderCountsOnlyWhenItHoldsTheFlagshipPlugin)
{
    const juce::String legacyValue ("HKEY_LOCAL_MACHINE\\Software\\VST\\VSTPluginsPath");
    auto legacy = test::makeFolder ("legacy vst");
    ASSERT_TRUE (Registry::setValue (legacyValue, legacy.getFullPathName()));

    auto files = PluginFacts::getPluginFiles (tarsel());
    // The legacy folder is set but holds no Tarsel binary yet, so it adds no path.
    EXPECT_FALSE (files.contains (pathOf (legacy, "Tarsel.dll")));

    // The binary is named in capitals, and the folder now counts for other products too.
    test::writeFile (legacy.getChildFile ("TARSEL.DLL"), "x");
    // Quenmark's plug-in folder is the legacy folder itself, so its path comes first twice before
    // the default folder.
    files = PluginFacts::getPluginFiles (PluginLocations::make ("quenmark", "Quenmark", legacy.getFullPathName()));
    ASSERT_GE (files.size(), 3);
    EXPECT_EQ (files[0], pathOf (legacy, "Quenmark.dll"));
    EXPECT_EQ (files[1], pathOf (legacy, "Quenmark.dll")) << "the legacy folder is added even when it is the plug-in folder";
    EXPECT_EQ (files[2], pathOf (Locations::getVst2PluginFolder(), "Quenmark.dll"));

    ASSERT_TRUE (Registry::setValue (legacyValue, legacy.getChildFile ("missing").getFullPathName()));
    // A legacy path to a missing folder adds nothing, leaving the six default paths.
    EXPECT_EQ (PluginFacts::getPluginFiles (tarsel()).size(), 6);
}

TEST (PluginFacts, InstalledPluginsAreSortedByFormatAndCarryTheirVersions)
{
    auto locations = tarsel();
    // Nothing has been written yet, so all three formats are listed as missing, sorted by format,
    // with empty versions.
    EXPECT_EQ (describe (PluginFacts::getInstalledPlugins (locations)), "AAX- VST- VST3-");
    EXPECT_FALSE (PluginFacts::isPluginInstalled (1001, locations));

    writeBinary (Locations::getVst2PluginFolder().getChildFile ("Tarsel.dll"), 4, 5, 0);
    // The AAX version is read from the binary inside the bundle's Contents/x64 folder.
    writeBinary (Locations::getCommonProgramFilesFolder().getChildFile ("Avid/Audio/Plug-Ins/Tarsel.aaxplugin/Contents/x64/Tarsel.aaxplugin"), 4, 5, 0);
    writeBinary (Locations::getVst3PluginFolder().getChildFile ("Tarsel.vst3"), 4, 4, 0);

    EXPECT_TRUE (PluginFacts::isPluginInstalled (1001, locations));
    EXPECT_EQ (describe (PluginFacts::getInstalledPlugins (locations)), "AAX+4.5.0 VST+4.5.0 VST3+4.4.0");
    // 4.5 does not match while the VST3 binary is still at 4.4.0.
    EXPECT_FALSE (PluginFacts::isInstalledAtVersion (1001, locations, "4.5"));

    // A bundle folder is looked into.
    auto bundle = Locations::getVst3PluginFolder().getChildFile ("Tarsel.vst3");
    // Removing the plain file lets a folder of the same name take its place.
    bundle.deleteFile();
    writeBinary (bundle.getChildFile ("Contents/x86_64-win/Tarsel.vst3"), 4, 5, 0);
    EXPECT_EQ (describe (PluginFacts::getInstalledPlugins (locations)), "AAX+4.5.0 VST+4.5.0 VST3+4.5.0");
    EXPECT_TRUE (PluginFacts::isInstalledAtVersion (1001, locations, "4.5"));
    // Written with two or four numbers, 4.5 matches the same binaries.
    EXPECT_TRUE (PluginFacts::isInstalledAtVersion (1001, locations, "4.5.0.0"));
    EXPECT_FALSE (PluginFacts::isInstalledAtVersion (1001, locations, "4.6"));
}

TEST (PluginFacts, SomeProductsLackAFormat)
{
    // The product name picks the formats: TARSEL2 has no VST3 and Tarsel Editor has no AAX, but
    // lower-case tarsel2 has all three, so the match is case-sensitive.
    EXPECT_EQ (describe (PluginFacts::getInstalledPlugins (tarsel ("TARSEL2"))), "AAX- VST-");
    EXPECT_EQ (describe (PluginFacts::getInstalledPlugins (tarsel ("Tarsel Editor"))), "VST- VST3-");
    EXPECT_EQ (describe (PluginFacts::getInstalledPlugins (tarsel ("tarsel2"))), "AAX- VST- VST3-");

    // Missing formats are not asked about.
    writeBinary (Locations::getVst2PluginFolder().getChildFile ("Tarsel.dll"), 2, 0, 0);
    writeBinary (Locations::getCommonProgramFilesFolder().getChildFile ("Avid/Audio/Plug-Ins/Tarsel.aaxplugin/Contents/x64/Tarsel.aaxplugin"), 2, 0, 0);
    // Only the VST and AAX binaries exist at 2.0. TARSEL2 passes, while Tarsel, whose list
    // includes VST3, does not.
    EXPECT_TRUE (PluginFacts::isInstalledAtVersion (1002, tarsel ("TARSEL2"), "2.0"));
    EXPECT_FALSE (PluginFacts::isInstalledAtVersion (1002, tarsel ("Tarsel"), "2.0"));
}

TEST (PluginFacts, TheCompanionToolIsAnApplication)
{
    auto locations = PluginLocations::make ("dovrel", "Dovrel", Locations::getVst2PluginFolder().getFullPathName());
    auto executable = PluginFacts::getCompanionToolExecutable();
    // getCompanionToolExecutable takes no record, so this path belongs to Dovrel whatever the
    // family.
    EXPECT_EQ (executable, Locations::getGlobalApplicationsFolder().getChildFile ("Orvo/Dovrel/Dovrel.exe"));

    EXPECT_FALSE (PluginFacts::isPluginInstalled (PluginFacts::companionToolId, locations));
    // The tool's record lists only an APP entry and no plug-in formats.
    EXPECT_EQ (describe (PluginFacts::getInstalledPlugins (locations)), "APP-");

    // A plug-in binary of the same name does not make the tool installed.
    writeBinary (Locations::getVst2PluginFolder().getChildFile ("Dovrel.dll"), 1, 2, 3);
    EXPECT_FALSE (PluginFacts::isPluginInstalled (PluginFacts::companionToolId, locations));

    // The same version block placed in the executable makes the tool count, read as 1.2.3.
    writeBinary (executable, 1, 2, 3);
    EXPECT_TRUE (PluginFacts::isPluginInstalled (PluginFacts::companionToolId, locations));
    EXPECT_EQ (describe (PluginFacts::getInstalledPlugins (locations)), "APP+1.2.3");
    EXPECT_TRUE (PluginFacts::isInstalledAtVersion (PluginFacts::companionToolId, locations, "1.2.3"));
}

TEST (PluginFacts, VersionsArePackedEightBitsPerNumber)
{
    auto number = [] (const char* text) { return PluginFacts::versionNumber (text); };

    EXPECT_EQ (number ("4.5"), number ("4.5.0"));
    // Each number fills one byte, most significant first, so 4.5 gives 0x04050000; fewer than four
    // numbers leave the low bytes zero.
    EXPECT_EQ (number ("4.5"), 0x04050000u);
    EXPECT_GT (number ("4.10.0"), number ("4.9.9"));
    // 256 keeps only its low byte, 0, so 4.256.0 equals 4.0.0.
    EXPECT_EQ (number ("4.256.0"), number ("4.0.0"));
    EXPECT_EQ (number ("1.2.3.4"), 0x01020304u);
    // A fifth number is dropped.
    EXPECT_EQ (number ("1.2.3.4.5"), 0x01020304u);
    EXPECT_EQ (number ("1-2_3"), 0x01020300u) << "any one character separates";
    // A leading space is skipped before the first number.
    EXPECT_EQ (number (" 7.1"), 0x07010000u);
    EXPECT_EQ (number ("3.x.1"), 0x03000000u) << "reading stops at the first thing that is not a number";
    // The empty number between the two dots stops reading after the 1.
    EXPECT_EQ (number ("1..2"), 0x01000000u);
    // -1 is kept as its low byte, 0xff.
    EXPECT_EQ (number ("-1"), 0xff000000u);
    EXPECT_EQ (number (""), 0u);
    // A leading letter stops reading before any number, giving 0.
    EXPECT_EQ (number ("v2"), 0u);
    // 300 is 0x12c, whose low byte 0x2c is kept.
    EXPECT_EQ (number ("300.1"), 0x2c010000u) << "only the low eight bits of each number count";
    // A number far too large still leaves 0xff in its byte.
    EXPECT_EQ (number ("99999999999999999999.1"), 0xff010000u);
}
