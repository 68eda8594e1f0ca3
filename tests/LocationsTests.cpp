#include "platform/Locations.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using test::ScopedEnvironment;

TEST (Locations, EveryFolderLiesInsideTheSandboxRoot)
{
    ScopedEnvironment config ("XDG_CONFIG_HOME", "/should/be/ignored");
    auto root = Locations::getSandboxRoot();
    ASSERT_NE (root, juce::File());

    const std::pair<juce::File, const char*> expected[] = {
        { Locations::getUserApplicationDataFolder(),   ".config" },
        { Locations::getApplicationDataFolder(),       ".config/Orvo/pelio" },
        { Locations::getMakerDataFolder(),             ".config/Orvo" },
        { Locations::getCommonDocumentsFolder(),       ".local/share" },
        { Locations::getSharedDocumentsFolder(),       ".local/share/Orvo" },
        { Locations::getCommonApplicationDataFolder(), ".local/share" },
        { Locations::getTemporaryFolder(),             "tmp" },
        { Locations::getDesktopFolder(),               "Desktop" },
        { Locations::getVst2PluginFolder(),            ".vst" },
        { Locations::getVst3PluginFolder(),            ".vst3" },
        { Locations::getGlobalApplicationsFolder(),    ".local/lib" },
        { Locations::getRuntimeFolder(),               "run" },
    };

    for (auto& [folder, below] : expected)
        EXPECT_EQ (folder, root.getChildFile (below)) << below;
}

TEST (Locations, WithoutASandboxTheXdgFoldersCount)
{
    ScopedEnvironment noRoot ("PELIO_ROOT", nullptr);
    ScopedEnvironment home ("HOME", "/home/someone");
    ScopedEnvironment config ("XDG_CONFIG_HOME", "/xdg/config");
    ScopedEnvironment data ("XDG_DATA_HOME", "relative/is/ignored");
    ScopedEnvironment temp ("TMPDIR", "/var/tmp");

    EXPECT_EQ (Locations::getApplicationDataFolder(), juce::File ("/xdg/config/Orvo/pelio"));
    EXPECT_EQ (Locations::getSharedDocumentsFolder(), juce::File ("/home/someone/.local/share/Orvo"));
    EXPECT_EQ (Locations::getTemporaryFolder(), juce::File ("/var/tmp"));
    EXPECT_EQ (Locations::getVst2PluginFolder(), juce::File ("/home/someone/.vst"));
}
