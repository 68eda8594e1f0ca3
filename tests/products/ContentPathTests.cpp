#include "platform/Locations.h"
#include "products/ContentPath.h"
#include "services/Logging.h"
#include "tests/products/ManagerTestSupport.h"

#include <gtest/gtest.h>

/*  Server names becoming paths: the guard, and the manager's plain placeholder resolution. */

namespace
{
const ContentPath::FolderMap folders { { "$tarsel$", "/data/Orvo/Tarsel library" },
                                       { "$app$", "/common/Orvo" },
                                       { "$empty$", "" },
                                       { "$relative$", "some/where" } };

struct NameCase
{
    const char* name;
    const char* expected; // nullptr: refused
};
} // namespace

TEST (ContentPath, ServerNamesResolveOnlyInsideTheFolderOfTheirToken)
{
    const juce::String longSegment = juce::String::repeatedString ("a", 300);
    const juce::String longName = "$tarsel$" + juce::String::repeatedString ("/abc", 1100);
    const juce::String fineLongName = "$tarsel$" + juce::String::repeatedString ("/abc", 100);

    const NameCase cases[] = {
        { "$tarsel$/Presets/Init.fxp", "/data/Orvo/Tarsel library/Presets/Init.fxp" },
        { "$TARSEL$/Presets/Init.fxp", "/data/Orvo/Tarsel library/Presets/Init.fxp" },
        { "$tarsel$\\Presets\\Init.fxp", "/data/Orvo/Tarsel library/Presets/Init.fxp" },
        { "$tarsel$/a//./b", "/data/Orvo/Tarsel library/a/b" },
        { "$tarsel$/a/~b", "/data/Orvo/Tarsel library/a/~b" },
        { "$tarsel$/a...b/c..", "/data/Orvo/Tarsel library/a...b/c.." },
        { "$tarsel$/", "/data/Orvo/Tarsel library" },
        { "$app$/Tarsel/announcements.json", "/common/Orvo/Tarsel/announcements.json" },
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

    for (auto& c : cases)
    {
        juce::String error;
        auto file = ContentPath::resolve (juce::String::fromUTF8 (c.name), folders, error);

        if (c.expected == nullptr)
        {
            EXPECT_EQ (file, juce::File()) << c.name;
            EXPECT_TRUE (error.isNotEmpty()) << c.name;
        }
        else
        {
            EXPECT_EQ (file.getFullPathName(), juce::String (c.expected)) << c.name;
            EXPECT_TRUE (error.isEmpty()) << c.name << ": " << error;
        }
    }

    juce::String error;
    EXPECT_EQ (ContentPath::resolve ("$tarsel$/" + longSegment, folders, error), juce::File());
    EXPECT_EQ (ContentPath::resolve (longName, folders, error), juce::File());
    EXPECT_NE (ContentPath::resolve (fineLongName, folders, error), juce::File());
}

TEST (ContentPath, SegmentsThatAreNotPlainNamesAreRefused)
{
    for (auto* bad : { "", ".", "..", "a/b", "a\\b", "~x", "$x", "a\x01" })
        EXPECT_FALSE (ContentPath::isSafeSegment (bad)) << bad;

    for (auto* good : { "tarsel", "Tarsel library", "a.b", "x~" })
        EXPECT_TRUE (ContentPath::isSafeSegment (good)) << good;
}

TEST (ContentPath, CatalogueNamesWithANulAreDroppedRatherThanCutShort)
{
    struct Ignore : public product::CatalogueReader::Target
    {
        void registerFamily (const juce::String&) override {}
        void addProduct (product::Instance&&) override {}
    } target;

    nlohmann::json document = { { "families", nlohmann::json::array() } };
    document["auto-downloads"] = { { { "NAME", std::string ("$app$/a.bin\0/../../x", 20) }, { "URL", "https://x/a" } },
                                   { { "NAME", "$app$/b.bin" }, { "URL", "https://x/b" } } };
    document["delete-list"] = { std::string ("$app$/keep\0/../../victim", 25), "$app$/old.bin" };
    document["rename-list"] = { std::string ("$app$/a\0 > $app$/b", 18) };

    product::CatalogueReader::Extras extras;
    juce::String error;
    ASSERT_TRUE (product::CatalogueReader::read (document.dump(), target, extras, error)) << error;

    ASSERT_EQ (extras.autoDownloads.size(), 1u);
    EXPECT_EQ (extras.autoDownloads[0].name, "$app$/b.bin");
    EXPECT_EQ (extras.deleteList, juce::StringArray ({ "$app$/old.bin" }));
    EXPECT_TRUE (extras.renameList.isEmpty());
}

//==============================================================================
using ManagerPlaceholders = test::ManagerTest;

TEST_F (ManagerPlaceholders, ResolvePlaceholdersKeepsItsPlainRules)
{
    auto library = test::makeFolder ("tarsel library");
    storeLibraryFolder ("Tarsel", library);
    load (test::catalogueDocument ({ "Tarsel" }, {}));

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

    EXPECT_EQ (manager->getFamilyFolder ("Tarsel"), lib);
    EXPECT_EQ (manager->getFamilyFolder ("tarsel"), lib);
    EXPECT_EQ (manager->getFamilyFolder ("Quenmark"), "");
}

TEST_F (ManagerPlaceholders, ServerPathsAreRefusedAndLogged)
{
    auto library = test::makeFolder ("tarsel library");
    storeLibraryFolder ("Tarsel", library);
    load (test::catalogueDocument ({ "Tarsel" }, {}));

    EXPECT_EQ (manager->resolveServerPath ("$tarsel$/a/../../b", "Test"), juce::File());
    EXPECT_EQ (manager->resolveServerPath ("$tarsel$/Presets/x.fxp", "Test"), library.getChildFile ("Presets/x.fxp"));

    bool logged = false;

    for (auto& entry : Orvo::Logging::getInstance()->getEntries())
        logged = logged || (entry.message.contains ("a/../../b") && entry.level == Orvo::logError);

    EXPECT_TRUE (logged);
}
