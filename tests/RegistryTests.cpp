/*
 * Exercises the Registry store of named values. Each test sets, reads, checks and deletes values
 * by full path, then looks at the JSON file that holds them in the maker's data folder. A path is
 * a hive, a backslash and a name. The tests show that short and long hive spellings meet, that
 * letter case is ignored, and that paths lacking either part are refused before anything is
 * written.
 */
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // A full path made of the hive, the key folders and the value name, joined by single
    // backslashes; the literal doubles each one for C++ escaping.
    const juce::String contentPath ("HKEY_CURRENT_USER\\Software\\Orvo\\Tarsel\\ContentPath");
}

TEST (Registry, ValuesAreKeptInTheMakersFolderAndReadBack)
{
    EXPECT_EQ (Registry::getStoreFile(), Locations::getMakerDataFolder().getChildFile ("registry.json"));
    // The test expects to start with no such value, so the given default comes back.
    EXPECT_EQ (Registry::getValue (contentPath, "none"), "none");
    EXPECT_FALSE (Registry::valueExists (contentPath));

    // The value holds a double quote, a trailing backslash and non-ASCII UTF-8 bytes, all
    // characters the JSON store has to escape to read them back unchanged.
    const juce::String folder (juce::CharPointer_UTF8 ("/data/Tarsel \"library\" \xc3\xa4\\"));
    ASSERT_TRUE (Registry::setValue (contentPath, folder));

    EXPECT_TRUE (Registry::getStoreFile().existsAsFile());
    EXPECT_EQ (Registry::getValue (contentPath), folder);
    EXPECT_TRUE (Registry::valueExists (contentPath));

    // Setting an existing path replaces its value rather than adding a second one.
    ASSERT_TRUE (Registry::setValue (contentPath, "/elsewhere"));
    EXPECT_EQ (Registry::getValue (contentPath), "/elsewhere");
}

TEST (Registry, NamesMatchIgnoringCaseAndTheHivesStayApart)
{
    ASSERT_TRUE (Registry::setValue ("HKLM\\Software\\VST\\VSTPluginsPath", "/machine"));
    ASSERT_TRUE (Registry::setValue ("HKEY_CURRENT_USER\\Software\\VST\\VSTPluginsPath", "/user"));

    EXPECT_EQ (Registry::getValue ("HKEY_LOCAL_MACHINE\\Software\\VST\\VSTPluginsPath"), "/machine");
    EXPECT_EQ (Registry::getValue ("hkey_local_machine\\SOFTWARE\\vst\\vstpluginspath"), "/machine");
    EXPECT_EQ (Registry::getValue ("HKCU\\Software\\VST\\VSTPluginsPath"), "/user");

    // Changing a value spelt differently changes the same value.
    ASSERT_TRUE (Registry::setValue ("HKLM\\software\\vst\\vstpluginspath", "/changed"));
    EXPECT_EQ (Registry::getValue ("HKLM\\Software\\VST\\VSTPluginsPath"), "/changed");
}

TEST (Registry, DeletingRemovesOnlyThatValue)
{
    ASSERT_TRUE (Registry::setValue (contentPath, "/a"));
    ASSERT_TRUE (Registry::setValue ("HKCU\\Software\\Orvo\\Tarsel\\Other", "/b"));

    EXPECT_TRUE (Registry::deleteValue (contentPath));
    EXPECT_FALSE (Registry::valueExists (contentPath));
    EXPECT_EQ (Registry::getValue ("HKCU\\Software\\Orvo\\Tarsel\\Other"), "/b");
    // Deleting a value that is already gone still reports success.
    EXPECT_TRUE (Registry::deleteValue (contentPath));
}

TEST (Registry, ABrokenStoreReadsAsEmptyAndIsReplacedOnTheNextChange)
{
    // Leaves the store as unparseable text that stops in the middle of an array.
    test::writeFile (Registry::getStoreFile(), "{ \"HKEY_CURRENT_USER\\\\Software\": [ broken");

    EXPECT_EQ (Registry::getValue (contentPath, "default"), "default");
    ASSERT_TRUE (Registry::setValue (contentPath, "/fresh"));
    EXPECT_EQ (Registry::getValue (contentPath), "/fresh");
}

TEST (Registry, PathsThatNameNoValueAreRefused)
{
    // An empty path, a name with no hive, a hive with no name, and a name under an empty hive.
    for (auto* path : { "", "ContentPath", "HKEY_CURRENT_USER\\", "\\ContentPath" })
    {
        EXPECT_FALSE (Registry::setValue (path, "x")) << path;
        EXPECT_EQ (Registry::getValue (path, "default"), "default") << path;
    }

    // None of the refused calls created the store file.
    EXPECT_FALSE (Registry::getStoreFile().exists());
}
