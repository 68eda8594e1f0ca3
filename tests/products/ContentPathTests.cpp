/*
 * Tests how names sent by the server are turned into file paths, and how the manager fills in
 * placeholders. `ContentPath::resolve` is checked against a fixed folder map, and `checkName` must
 * agree with it wherever a refusal reason is listed. The raw-byte variants are held to the same
 * rules. `CatalogueReader` must drop entries whose names hold a NUL, not cut them short. Through
 * the manager, `resolveServerPath` must refuse and log any name that lands on the application's
 * own files, even through planted symbolic links. `OwnFiles` must follow the sandbox root when
 * `PELIO_ROOT` changes.
 */
#include "platform/Locations.h"
#include "products/CatalogueReader.h"
#include "products/ContentPath.h"
#include "products/OwnFiles.h"
#include "products/SettingsKeys.h"
#include "services/Logging.h"
#include "tests/products/ManagerTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

/*  Server names becoming paths: the guard, and the manager's plain placeholder resolution. */

namespace
{
// The map covers four cases: two usable absolute folders, an empty folder and a relative one.
// Names under the last two tokens must be refused even though the tokens are known.
const ContentPath::FolderMap folders { { "$tarsel$", "/data/Orvo/Tarsel library" },
                                       { "$app$", "/common/Orvo" },
                                       { "$empty$", "" },
                                       { "$relative$", "some/where" } };

// One row of the table: a server name, the full path it must resolve to (or nullptr when it must
// be refused), and, for some refusals, the exact error text.
struct NameCase
{
    const char* name;
    const char* expected; // nullptr: refused
    const char* error = nullptr; // for a refused name: the reason, when it matters which
};
} // namespace

TEST (ContentPath, ServerNamesResolveOnlyInsideTheFolderOfTheirToken)
{
    // A 300-character segment, longer than the 255 that `isSafeSegment` allows below, so this name
    // is refused for one segment alone.
    const juce::String longSegment = juce::String::repeatedString ("a", 300);
    // 8 characters of token plus 1100 short "/abc" segments makes 4408 characters: each segment is
    // fine, but the name as a whole must be refused.
    const juce::String longName = "$tarsel$" + juce::String::repeatedString ("/abc", 1100);
    // The same pattern with 100 segments makes 408 characters and must still resolve, so the
    // whole-name limit lies between 408 and 4408.
    const juce::String fineLongName = "$tarsel$" + juce::String::repeatedString ("/abc", 100);

    // Backslashes count as separators, tokens match without regard to case, and empty or "."
    // segments are dropped. Names that only look like ".." or "~", such as "a...b", "c.." and
    // "a/~b", stay valid.
    const NameCase cases[] = {
        { "$tarsel$/Presets/Init.fxp", "/data/Orvo/Tarsel library/Presets/Init.fxp" },
        { "$TARSEL$/Presets/Init.fxp", "/data/Orvo/Tarsel library/Presets/Init.fxp" },
        { "$tarsel$\\Presets\\Init.fxp", "/data/Orvo/Tarsel library/Presets/Init.fxp" },
        { "$tarsel$/a//./b", "/data/Orvo/Tarsel library/a/b" },
        { "$tarsel$/a/~b", "/data/Orvo/Tarsel library/a/~b" },
        { "$tarsel$/a...b/c..", "/data/Orvo/Tarsel library/a...b/c.." },
        { "$app$/Tarsel/announcements.json", "/common/Orvo/Tarsel/announcements.json" },
        // Only something inside the folder: never the folder itself.
        { "$tarsel$", nullptr, "no file name after the placeholder" },
        { "$tarsel$/", nullptr, "no file name after the placeholder" },
        { "$tarsel$/.", nullptr, "no file name after the placeholder" },
        { "$TARSEL$/./", nullptr, "no file name after the placeholder" },
        { "$tarsel$\\", nullptr, "no file name after the placeholder" },
        { "$app$", nullptr, "no file name after the placeholder" },
        // Down and back up is refused for the "..", not only when it would leave the folder.
        { "$tarsel$/a/../b", nullptr, "\"..\" in name" },
        { "$tarsel$/a/b/..", nullptr, "\"..\" in name" },
        { "$tarsel$/Samples/.x.tsl.pelio-part", nullptr, "the name of a download in progress" },
        { "$tarsel$/..", nullptr },
        { "$tarsel$/../x", nullptr },
        { "$tarsel$/a/../../b", nullptr },
        { "$tarsel$\\..\\..\\b", nullptr },
        { "$tarsel$//etc/passwd", nullptr },
        { "$tarsel$/C:/Windows", nullptr },
        { "$tarsel$/~/x", nullptr },
        { "$tarsel$/~root", nullptr },
        { "$tarsel$ library2/x", nullptr },
        { "$tarsel$x", nullptr },
        { "~/x", nullptr },
        { "/etc/passwd", nullptr },
        { "Presets/Init.fxp", nullptr },
        { "$quenmark$/x", nullptr },
        { "$empty$/x", nullptr },
        { "$relative$/x", nullptr },
        { "$tarsel", nullptr },
        { "", nullptr },
        { "$tarsel$/a\tb", nullptr },
        { "$tarsel$/a\nb", nullptr },
        { "$tarsel$/a\x01"
          "b",
          nullptr },
        { "$tarsel$/a\x7f"
          "b",
          nullptr },
    };

    // Each name goes through both `resolve`, which uses the folder map, and `checkName`, which has
    // no map.
    for (auto& c : cases)
    {
        juce::String error;
        auto file = ContentPath::resolve (juce::String::fromUTF8 (c.name), folders, error);

        // The check without folders says the same, for the same reason.
        juce::String checkError;
        auto accepted = ContentPath::checkName (juce::String::fromUTF8 (c.name), checkError);

        // A refusal must yield a default `juce::File` and a non-empty error. `checkName` is only
        // compared when a reason is listed, since some refusals (an unknown token, an empty or
        // relative folder) can only be decided with the map.
        if (c.expected == nullptr)
        {
            EXPECT_EQ (file, juce::File()) << c.name;
            EXPECT_TRUE (error.isNotEmpty()) << c.name;

            if (c.error != nullptr)
            {
                EXPECT_EQ (error, juce::String (c.error)) << c.name;
                EXPECT_FALSE (accepted) << c.name;
                EXPECT_EQ (checkError, juce::String (c.error)) << c.name;
            }
        }
        else
        {
            // An accepted name must give exactly the expected absolute path and leave both error
            // strings empty.
            EXPECT_EQ (file.getFullPathName(), juce::String (c.expected)) << c.name;
            EXPECT_TRUE (error.isEmpty()) << c.name << ": " << error;
            EXPECT_TRUE (accepted) << c.name << ": " << checkError;
        }
    }

    // The same error string is reused for the three length checks, which only look at the returned
    // file.
    juce::String error;
    EXPECT_EQ (ContentPath::resolve ("$tarsel$/" + longSegment, folders, error), juce::File());
    EXPECT_EQ (ContentPath::resolve (longName, folders, error), juce::File());
    EXPECT_NE (ContentPath::resolve (fineLongName, folders, error), juce::File());
}

TEST (ContentPath, SegmentsThatAreNotPlainNamesAreRefused)
{
    // 256 characters is one over the longest accepted segment length.
    const juce::String tooLong = juce::String::repeatedString ("a", 256);

    // A segment is refused if it is empty, ".", "..", holds a separator, a control character, a
    // colon or "..", or starts with "~" or "$". "...png" is refused for its "..".
    for (auto bad : { juce::String(), juce::String ("."), juce::String (".."), juce::String ("a/b"), juce::String ("a\\b"), juce::String ("~x"), juce::String ("~"), juce::String ("~.png"), juce::String ("$x"), juce::String ("a\x01"), juce::String ("a\tb"), juce::String ("C:"), juce::String ("a:b"), juce::String ("...png"), juce::String ("a..b"), tooLong })
        EXPECT_FALSE (ContentPath::isSafeSegment (bad)) << bad;

    // "x~" and ".svg.svg" are allowed: a tilde only matters at the start, and a leading single dot
    // is fine.
    for (auto* good : { "tarsel", "Tarsel library", "a.b", "x~", ".svg.svg", "icon.png" })
        EXPECT_TRUE (ContentPath::isSafeSegment (good)) << good;

    // The same rule on raw bytes, where a NUL would otherwise cut the name short.
    EXPECT_TRUE (ContentPath::isSafeSegmentBytes ("avatar.png"));
    // 19 bytes: "avatar.png" (10), a NUL, then "/../../x" (8). A conversion that stopped at the
    // NUL would see a harmless name, so the byte check must see the whole length.
    EXPECT_FALSE (ContentPath::isSafeSegmentBytes (std::string ("avatar.png\0/../../x", 19)));
    EXPECT_FALSE (ContentPath::isSafeSegmentBytes ("\xff\xfe.png"));
    EXPECT_FALSE (ContentPath::isSafeSegmentBytes ("~.png"));

    juce::String error;
    EXPECT_TRUE (ContentPath::checkNameBytes ("$tarsel$/a.tsl", error)) << error;
    // 23 bytes: a 14-byte name, a NUL, then 8 bytes of traversal. The NUL is reported as a control
    // character.
    EXPECT_FALSE (ContentPath::checkNameBytes (std::string ("$tarsel$/a.tsl\0/../../x", 23), error));
    EXPECT_EQ (error, "control character in name");
}

TEST (ContentPath, CatalogueNamesWithANulAreDroppedRatherThanCutShort)
{
    // A target that discards families and products; only the extras the reader collects matter
    // here.
    struct Ignore : public product::CatalogueReader::Target
    {
        void registerFamily (const juce::String&) override {}
        void addProduct (product::Instance&&) override {}
    } target;

    // An empty families array keeps the document readable, so the extras lists are the only
    // content.
    nlohmann::json document = { { "families", nlohmann::json::array() } };
    // 20 bytes: an 11-byte name, a NUL, then "/../../x". Only the second, plain entry may survive.
    document["auto-downloads"] = { { { "NAME", std::string ("$app$/a.bin\0/../../x", 20) }, { "URL", "https://x/a" } },
                                   { { "NAME", "$app$/b.bin" }, { "URL", "https://x/b" } } };
    // 25 bytes with a NUL after "$app$/keep". Truncated at the NUL it would delete a real path, so
    // the whole entry must go.
    document["delete-list"] = { std::string ("$app$/keep\0/../../victim", 25), "$app$/old.bin" };
    // A rename entry of the form "from > to" with a NUL in the source part: the whole rename is
    // dropped, leaving the list empty.
    document["rename-list"] = { std::string ("$app$/a\0 > $app$/b", 18) };

    product::CatalogueReader::Extras extras;
    juce::String error;
    // The read as a whole succeeds; bad entries are left out rather than failing the document.
    ASSERT_TRUE (product::CatalogueReader::read (document.dump(), target, extras, error)) << error;

    ASSERT_EQ (extras.autoDownloads.size(), 1u);
    EXPECT_EQ (extras.autoDownloads[0].name, "$app$/b.bin");
    EXPECT_EQ (extras.deleteList, juce::StringArray ({ "$app$/old.bin" }));
    EXPECT_TRUE (extras.renameList.isEmpty());
}

//==============================================================================
using ManagerPlaceholders = test::ManagerTest;

// `resolvePlaceholders` passes a string without a token through unchanged. With `ignoreCase`
// false, "$TARSEL$" matches nothing and yields an empty string. An unknown token or a stray "$"
// later in the path also yields an empty string.
TEST_F (ManagerPlaceholders, ResolvePlaceholdersKeepsItsPlainRules)
{
    auto library = test::makeFolder ("tarsel library");
    storeLibraryFolder ("Tarsel", library);
    load (test::catalogueDocument ({ "Tarsel" }, {}));

    // `$tmp$` resolves to the temporary folder from `Locations`, not to a family folder.
    auto tmp = Locations::getTemporaryFolder().getFullPathName();
    auto lib = library.getFullPathName();

    struct Case
    {
        juce::String path;
        bool ignoreCase;
        juce::String expected;
    };

    const Case cases[] = {
        { "no token here/a.txt", true, "no token here/a.txt" },
        { "$tarsel$/a.fxp", true, lib + "/a.fxp" },
        { "$TARSEL$/a.fxp", true, lib + "/a.fxp" },
        { "$TARSEL$/a.fxp", false, "" },
        { "$tmp$/x", true, tmp + "/x" },
        { "$quenmark$/a.fxp", true, "" },
        { "$tarsel$/cost $5", true, "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (manager->resolvePlaceholders (c.path, c.ignoreCase), c.expected) << c.path;

    // Family names are looked up without regard to case. A family without a stored folder gives an
    // empty string.
    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), lib);
    EXPECT_EQ (manager->getFamilyFolder ("tarsel"), lib);
    EXPECT_EQ (manager->getFamilyFolder ("Quenmark"), "");
}

// A refused server name must return a default `juce::File` and log an error that quotes the name;
// an accepted one is a child of the library folder.
TEST_F (ManagerPlaceholders, ServerPathsAreRefusedAndLogged)
{
    auto library = test::makeFolder ("tarsel library");
    storeLibraryFolder ("Tarsel", library);
    load (test::catalogueDocument ({ "Tarsel" }, {}));

    EXPECT_EQ (manager->resolveServerPath ("$tarsel$/a/../../b", "Test"), juce::File());
    EXPECT_EQ (manager->resolveServerPath ("$tarsel$/Presets/x.fxp", "Test"), library.getChildFile ("Presets/x.fxp"));

    bool logged = false;

    // The log is scanned for an entry that is both at error level and holds the refused part of
    // the name.
    for (auto& entry : Orvo::Logging::getInstance()->getEntries())
        logged = logged || (entry.message.contains ("a/../../b") && entry.level == Orvo::logError);

    EXPECT_TRUE (logged);
}

// Links inside the library point at the application's data, the maker data, the shared documents,
// the named events folder and home. Each name that leads through them to the application's own
// files must be refused by `resolveServerPath`.
TEST_F (ManagerPlaceholders, ServerPathsNeverReachTheApplicationsOwnFiles)
{
    auto library = test::makeFolder ("tarsel library");
    storeLibraryFolder ("Tarsel", library);
    storeLibraryFolder ("Quenmark", test::makeFolder ("quenmark library"));
    load (test::catalogueDocument ({ "Tarsel", "Quenmark" }, {}));

    // The application's own folders are created, with a settings file, so the links point at real
    // files.
    auto appData = Locations::getApplicationDataFolder();
    auto shared = Locations::getSharedDocumentsFolder();
    appData.createDirectory();
    test::writeFile (appData.getChildFile ("settings.json"), "{}");
    // Precondition: the family's settings file exists, so the "Shared/tarsel/settings.json" case
    // reaches a real file.
    ASSERT_TRUE (SettingsKeys::getFamilySettingsFile ("Tarsel").existsAsFile());
    Locations::getNamedEventsFolder().createDirectory();

    // Links that another process planted in the library folder.
    auto link = [&] (const char* name, const juce::File& target)
    { ASSERT_TRUE (target.createSymbolicLink (library.getChildFile (name), true)) << name; };

    link ("Own", appData);
    link ("Maker", Locations::getMakerDataFolder());
    link ("Shared", shared);
    link ("Events", Locations::getNamedEventsFolder());
    link ("Home", Locations::getHomeFolder());
    link ("settings-link.json", appData.getChildFile ("settings.json"));
    link ("later.json", appData.getChildFile ("not-yet-there.json")); // dangling: a write would create it there
    // A link that points at itself cannot be resolved to a real target, so anything below it is
    // refused.
    link ("Loop", library.getChildFile ("Loop"));

    struct Case
    {
        const char* name;
        bool accepted;
    };

    // Under the shared documents folder, only the family folder and its settings file count as the
    // application's own. Other user files there, and a file under home that is not the config
    // folder, are accepted.
    const Case cases[] = {
        { "$tarsel$/Samples/a.tsl", true },
        { "$tarsel$/Own/settings.json", false },
        { "$tarsel$/Own/lastKnownState.json", false },
        { "$tarsel$/Own/cache/products/1001.json", false },
        { "$tarsel$/Own/cookies_pelio.json", false },
        { "$tarsel$/Own", false },
        { "$tarsel$/Maker/registry.json", false },
        { "$tarsel$/Events/com.orvo.tarsel.new_content", false },
        { "$tarsel$/Shared/tarsel/settings.json", false },
        { "$tarsel$/Shared/newfamily/settings.json", false }, // a family still to come
        { "$tarsel$/Shared/tarsel", false }, // the folder goes with its settings
        { "$tarsel$/Shared/tarsel/likes.csv", true }, // user content is not the application's
        { "$tarsel$/Shared", false },
        { "$tarsel$/Home/.config", false }, // holds the application's folders
        { "$tarsel$/Home/Desktop/x.txt", true },
        { "$tarsel$/settings-link.json", false },
        { "$tarsel$/later.json", false },
        { "$tarsel$/Loop/x", false }, // where it leads cannot be told
        { "$app$/tarsel/settings.json", true }, // not the shared documents folder
        { "$tmp$/x.bin", true },
    };

    // "Test" is the label that prefixes the log line, as the expected log text below shows.
    for (auto& c : cases)
        EXPECT_EQ (manager->resolveServerPath (c.name, "Test") != juce::File(), c.accepted) << c.name;

    // The log names the refused name and the reason "one of the application's own files".
    EXPECT_TRUE (test::logHas ("Test: refused \"$tarsel$/Own/settings.json\" (one of the application's own files)"));

    // A folder that is itself a link to a family's settings folder (such a library folder
    // is refused when it is read; its names would be refused all the same).
    auto linkedLibrary = test::makeFolder ("linked").getChildFile ("library");
    // The link is created at `linkedLibrary` and points at the shared "quenmark" folder.
    // `OwnFiles` must follow it to find the family's settings there, while leaving other files
    // below it alone.
    ASSERT_TRUE (shared.getChildFile ("quenmark").createSymbolicLink (linkedLibrary, true));
    EXPECT_TRUE (OwnFiles::contains (linkedLibrary.getChildFile ("settings.json")));
    EXPECT_FALSE (OwnFiles::contains (linkedLibrary.getChildFile ("Presets/a.fxp")));
}

// `OwnFiles` must work out the protected paths from the current `PELIO_ROOT` on every call, not
// from the root it saw first.
TEST (OwnFiles, FollowTheFoldersWhenTheEnvironmentChanges)
{
    // The path of the application settings file below a given root.
    auto settingsOf = [] (const juce::File& root)
    { return root.getChildFile (".config/Orvo/pelio/settings.json"); };

    auto sandbox = Locations::getSandboxRoot();
    auto other = test::makeFolder ("other root");

    // Under the sandbox root set for the tests, that settings file is protected; the same path
    // under another root is not.
    EXPECT_TRUE (OwnFiles::contains (settingsOf (sandbox)));
    EXPECT_FALSE (OwnFiles::contains (settingsOf (other)));

    {
        // While the variable points at the other root, protection moves with it, including the
        // family settings under that root's Documents folder.
        test::ScopedEnvironment root ("PELIO_ROOT", other.getFullPathName().toRawUTF8());
        EXPECT_TRUE (OwnFiles::contains (settingsOf (other)));
        EXPECT_FALSE (OwnFiles::contains (settingsOf (sandbox)));
        EXPECT_TRUE (OwnFiles::contains (other.getChildFile ("Documents/Orvo/tarsel/settings.json")));
    }

    // Once the scoped variable is restored, the sandbox paths are protected again. A user file
    // such as likes.csv next to the family settings never is.
    EXPECT_TRUE (OwnFiles::contains (settingsOf (sandbox)));
    EXPECT_FALSE (OwnFiles::contains (sandbox.getChildFile ("Documents/Orvo/tarsel/likes.csv")));
}
