#include "platform/Locations.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    /** Sets an environment variable for the length of a scope. */
    struct ScopedEnvironment
    {
        ScopedEnvironment (const char* nameToSet, const char* value) : name (nameToSet)
        {
            if (auto* old = std::getenv (name))
                previous = old;

            if (value != nullptr)
                setenv (name, value, 1);
            else
                unsetenv (name);
        }

        ~ScopedEnvironment()
        {
            if (previous.has_value())
                setenv (name, previous->c_str(), 1);
            else
                unsetenv (name);
        }

        const char* name;
        std::optional<std::string> previous;
    };
}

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
