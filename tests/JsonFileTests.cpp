/*
 * Tests JsonFile, which reads a JSON document from a file, gets and sets values by slash-separated
 * key paths, and writes the document back only on save. Paths name object members only, with ~1
 * and ~0 escapes. A path that does not reach a value of the asked type gives the default, and set
 * leaves the document unchanged where the path cannot exist. Loading skips comments and turns a
 * corrupt or missing file into an empty object. Save writes four-space indented UTF-8 and creates
 * folders, and a failed save leaves the old file as it was.
 */
#include "services/JsonFile.h"
#include "tests/support/ScopedMount.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using Orvo::JsonFile;

namespace
{
    juce::File settingsFile()
    {
        // A path inside the settings test folder; tests that need content write it before loading.
        return test::makeFolder ("settings").getChildFile ("settings.json");
    }
}

TEST (JsonFile, ReadsDefaultsFromAnEmptyDocumentAndKeepsChangesInMemoryUntilSaved)
{
    auto file = settingsFile();
    test::writeFile (file, "{}");

    JsonFile settings (file);
    // A missing member gives the default.
    EXPECT_TRUE (settings.get ("/notifications", true));

    settings.set ("/notifications", false);
    EXPECT_FALSE (settings.get ("/notifications", true));
    // set changes only the document in memory; the file still reads {}.
    EXPECT_EQ (file.loadFileAsString(), "{}");

    ASSERT_TRUE (settings.save());
    // A fresh JsonFile on the same file sees the saved value.
    EXPECT_FALSE (JsonFile (file).get ("/notifications", true));
}

TEST (JsonFile, SetCreatesIntermediateObjects)
{
    JsonFile settings;
    // set builds the missing ui object on the way to the member.
    settings.set ("/ui/selectedFamily", juce::String ("Tarsel"));

    EXPECT_EQ (settings.getData(), nlohmann::json::parse (R"({"ui": {"selectedFamily": "Tarsel"}})"));

    settings.clear();
    // clear leaves a null document, not an empty object, and set still turns it into objects.
    EXPECT_TRUE (settings.getData().is_null());
    settings.set ("/a/b", juce::int32 (3));
    EXPECT_EQ (settings.getData(), nlohmann::json::parse (R"({"a": {"b": 3}})"));
}

TEST (JsonFile, LoadsFilesWithComments)
{
    auto file = settingsFile();
    test::writeFile (file, "// written by hand\n{\n  /* the path */ \"userpath\": \"/data\" // trailing\n}\n");

    // Line and block comments are skipped when parsing.
    EXPECT_EQ (JsonFile (file).get ("/userpath", ""), "/data");
}

TEST (JsonFile, ValuesOfTheWrongTypeGiveTheDefault)
{
    auto file = settingsFile();
    // Most members have a type or range the getters below cannot take; a few fit.
    test::writeFile (file, R"({"flag": "yes", "count": 2.5, "name": 7, "big": 3000000000, "time": 1700000000000,
                             "negative": -5, "very negative": -3000000000, "huge": 18446744073709551615, "yes": true})");
    JsonFile settings (file);

    // A string is not a boolean, so each call returns its own default.
    EXPECT_TRUE (settings.get ("/flag", true));
    EXPECT_FALSE (settings.get ("/flag", false));
    // 2.5 is not an integer.
    EXPECT_EQ (settings.get ("/count", juce::int32 (9)), 9);
    // A number is not a string.
    EXPECT_EQ (settings.get ("/name", "fallback"), "fallback");
    EXPECT_EQ (settings.get ("/big", juce::int32 (1)), 1);                              // beyond 32 bits
    EXPECT_EQ (settings.get ("/big", juce::int64 (1)), 3000000000);
    // A 64-bit read takes values beyond 32 bits, such as 1700000000000.
    EXPECT_EQ (settings.get ("/time", juce::int64 (0)), 1700000000000);
    EXPECT_EQ (settings.get ("/negative", juce::int32 (0)), -5);
    EXPECT_EQ (settings.get ("/very negative", juce::int32 (8)), 8);                   // below 32 bits
    EXPECT_EQ (settings.get ("/very negative", juce::int64 (8)), -3000000000LL);
    EXPECT_EQ (settings.get ("/huge", juce::int64 (4)), 4);                             // beyond 63 bits
    EXPECT_EQ (settings.get ("/yes", juce::int32 (0)), 0);                              // booleans are not numbers
    EXPECT_EQ (settings.get ("/missing/deeper", juce::int32 (6)), 6);
    EXPECT_EQ (settings.get ("no-leading-slash", "d"), "d");
    // ~2 is no valid escape, so the path reaches nothing.
    EXPECT_EQ (settings.get ("/bad~2escape", "d"), "d");
}

TEST (JsonFile, SetDoesNothingWhereThePathCannotExist)
{
    JsonFile settings;
    settings.set ("/name", juce::String ("x"));

    // Copied for comparison after the refused sets.
    auto before = settings.getData();
    settings.set ("/name/inner", true);                 // through a string
    settings.set ("without-slash", true);
    settings.set ("", true);                            // the whole document
    EXPECT_EQ (settings.getData(), before);
}

TEST (JsonFile, EscapedKeysNameTheRightMembers)
{
    JsonFile settings;
    // In a key, ~1 stands for / and ~0 for ~, decoded per segment.
    settings.set ("/a~1b/c~0d", juce::int32 (1));

    EXPECT_EQ (settings.getData(), nlohmann::json::parse (R"({"a/b": {"c~d": 1}})"));
    EXPECT_EQ (settings.get ("/a~1b/c~0d", juce::int32 (0)), 1);
}

TEST (JsonFile, KeysNameObjectMembersOnlyNeverArrayElements)
{
    struct Case
    {
        const char* document;
        const char* keyPath;
    };

    // Arrays and plain values at each depth; /- is JSON Pointer's token for an array's end and is
    // refused like any index.
    const Case cases[] = {
        { "[1, 2, 3]",                  "/0" },
        { "[1, 2, 3]",                  "/2" },
        { "[1, 2, 3]",                  "/-" },
        { "[1, 2, 3]",                  "/ui" },
        { "[{\"a\": 5}]",               "/0/a" },
        { "{\"list\": [10, 20]}",       "/list/0" },
        { "{\"list\": [10, 20]}",       "/list/1/x" },
        { "{\"list\": [10, 20]}",       "/list/-" },
        { "\"text\"",                   "/0" },
        { "7",                          "/0" },
    };

    for (auto& c : cases)
    {
        auto file = settingsFile();
        test::writeFile (file, c.document);
        JsonFile settings (file);
        auto before = settings.getData();

        // Every getter type returns its default on each of these paths.
        EXPECT_EQ (settings.get (c.keyPath, juce::int32 (42)), 42) << c.document << " " << c.keyPath;
        EXPECT_EQ (settings.get (c.keyPath, juce::int64 (42)), 42) << c.document << " " << c.keyPath;
        EXPECT_EQ (settings.get (c.keyPath, "d"), "d") << c.document << " " << c.keyPath;

        settings.set (c.keyPath, juce::int32 (99));
        settings.set (c.keyPath, juce::String ("x"));
        // Neither set changed the document.
        EXPECT_EQ (settings.getData(), before) << c.document << " " << c.keyPath;
    }

    // A member whose name is a number is an ordinary member.
    JsonFile settings;
    // On an object, 0 is just a member name.
    settings.set ("/0", juce::int32 (99));
    EXPECT_EQ (settings.getData(), nlohmann::json::parse (R"({"0": 99})"));
    EXPECT_EQ (settings.get ("/0", juce::int32 (42)), 99);
}

TEST (JsonFile, CorruptAndMissingFilesGiveAnEmptyDocument)
{
    auto folder = test::makeFolder ("corrupt");
    // Cut-off JSON that does not parse.
    test::writeFile (folder.getChildFile ("broken.json"), "{\"a\": 1,");

    for (auto name : { "broken.json", "missing.json" })
    {
        JsonFile settings (folder.getChildFile (name));
        // Both load as an empty object, unlike the null that clear leaves.
        EXPECT_EQ (settings.getData(), nlohmann::json::object()) << name;
    }

    EXPECT_EQ (folder.getChildFile ("broken.json").loadFileAsString(), "{\"a\": 1,");    // left alone until saved
}

TEST (JsonFile, SaveWithoutAFileFailsAndCreatesNothing)
{
    auto folder = test::makeFolder ("nofile");
    auto workingDirectory = juce::File::getCurrentWorkingDirectory();
    // Switched to an empty folder so that any file a save without a path made in the working
    // directory would show up; restored at the end.
    folder.setAsCurrentWorkingDirectory();

    JsonFile settings;
    settings.set ("/a", true);
    EXPECT_FALSE (settings.save());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    workingDirectory.setAsCurrentWorkingDirectory();
}

TEST (JsonFile, SaveWritesFourSpaceIndentedUtf8AndCreatesFolders)
{
    // a/b does not exist yet, so save must create both folders.
    auto file = test::makeFolder ("deep").getChildFile ("a/b/settings.json");
    JsonFile settings (file);
    settings.set ("/ui/name", juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f")));

    ASSERT_TRUE (settings.save());
    // The exact text: four-space indentation, no trailing newline, and the same UTF-8 bytes
    // unescaped.
    EXPECT_EQ (file.loadFileAsString(), juce::String (juce::CharPointer_UTF8 ("{\n    \"ui\": {\n        \"name\": \"Gr\xc3\xbc\xc3\x9f\"\n    }\n}")));
}

TEST (JsonFile, ShorterSaveOverALongerFileLeavesNoRemains)
{
    auto file = settingsFile();
    // 5000 characters give a file much longer than the one saved next.
    test::writeFile (file, "{\"long\": \"" + std::string (5000, 'x') + "\"}");

    JsonFile settings (file);
    settings.clear();
    settings.set ("/a", juce::int32 (1));
    ASSERT_TRUE (settings.save());

    // Nothing of the old content remains after the shorter document.
    EXPECT_EQ (file.loadFileAsString(), "{\n    \"a\": 1\n}");
}

TEST (JsonFile, InvalidUtf8IsRefusedAndTheFileKeptAsItWas)
{
    auto file = settingsFile();
    test::writeFile (file, "{\"kept\": true}");

    JsonFile settings (file);
    // Not valid UTF-8, so save returns false and the file keeps its old text.
    settings.set ("/bad", "\xff\xfe");
    EXPECT_FALSE (settings.save());
    EXPECT_EQ (file.loadFileAsString(), "{\"kept\": true}");
}

TEST (JsonFile, SaveFailsForAnUnwritablePlace)
{
    auto blocker = settingsFile();
    test::writeFile (blocker, "not a folder");

    JsonFile settings (blocker.getChildFile ("inside.json"));    // a folder that is a file
    settings.set ("/a", true);
    EXPECT_FALSE (settings.save());
    EXPECT_TRUE (settings.get ("/a", false));                  // the document keeps the value
}

TEST (JsonFile, TwoStoresOnOneFileLastSaveWins)
{
    auto file = settingsFile();
    // Both load before either saves, so neither sees the other's change; the file holds the last
    // save, with no merging.
    JsonFile first (file), second (file);

    first.set ("/who", juce::String ("first"));
    second.set ("/who", juce::String ("second"));
    ASSERT_TRUE (first.save());
    ASSERT_TRUE (second.save());

    EXPECT_EQ (JsonFile (file).get ("/who", ""), "second");
}

TEST (JsonFile, AFailedSaveLeavesTheOldFileWhole)
{
    // A 256 KiB tmpfs can be filled quickly; mounting fails without root.
    auto disk = test::ScopedMount::tmpfs (test::makeFolder ("full disk"), "size=256k");
    ASSERT_TRUE (disk->isMounted()) << "mounting needs root";

    auto file = disk->getFolder().getChildFile ("settings.json");
    test::writeFile (file, "{\"kept\": true}");
    auto filler = disk->getFolder().getChildFile ("filler");

    {
        // Takes every block that is left.
        auto descriptor = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE (descriptor, 0);
        std::string block (4096, 'f');

        // Writes 4096-byte blocks until write returns 0 or -1 once the filesystem is full.
        while (::write (descriptor, block.data(), block.size()) > 0)
        {
        }

        ::close (descriptor);
    }

    JsonFile settings (file);
    // 100000 characters cannot fit in the space left.
    settings.set ("/big", juce::String::repeatedString ("x", 100000));
    EXPECT_FALSE (settings.save());

    EXPECT_EQ (file.loadFileAsString(), "{\"kept\": true}");
    // Only the two files remain, so the failed save left no partial or extra file behind.
    EXPECT_EQ (test::getChildNames (disk->getFolder()), juce::StringArray ({ "filler", "settings.json" }));
    // Reloading shows that the old document is still in place.
    EXPECT_EQ (JsonFile (file).get ("/big", "old"), "old");

    // With room again, the same document is saved whole.
    filler.deleteFile();
    // The document kept in memory through the failure now saves.
    EXPECT_TRUE (settings.save());
    EXPECT_EQ (JsonFile (file).get ("/big", "").length(), 100000);
    // filler is gone and nothing else was left beside the settings file.
    EXPECT_EQ (test::getChildNames (disk->getFolder()), juce::StringArray ("settings.json"));
}
