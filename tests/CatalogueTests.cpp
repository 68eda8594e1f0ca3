/*
 * Tests CatalogueReader, which parses a JSON catalogue text, hands its families and products to a
 * Target in document order, and fills Extras with the auto-downloads, delete list and rename list.
 * readProduct turns one product object into an Instance and refuses objects with missing or
 * wrongly typed members. read refuses a whole document that is malformed, too large or stopped,
 * and then hands on nothing; a single bad record or list entry is skipped and the rest kept.
 * RecordingTarget notes each call as a line of text, so the order of calls can be compared as one
 * string.
 */
#include "products/CatalogueReader.h"

#include <gtest/gtest.h>

using product::CatalogueReader;
using product::Instance;
using Json = nlohmann::json;

namespace
{
    // The smallest product object readProduct accepts. The refusal cases show that dropping the
    // id, family or last modification, or making the display name a number, is refused.
    Json minimalProduct (const std::string& id)
    {
        return { { "PRODUCT_ID", id }, { "FAMILY", "Tarsel" }, { "CATEGORY", "main" },
                 { "DISPLAY_NAME", "Tarsel" }, { "LAST_MODIFICATION", "2024-01-01 10:00:00" } };
    }

    /** Records what a catalogue hands on, in order. */
    struct RecordingTarget : CatalogueReader::Target
    {
        // Each call becomes one event line such as "family Tarsel" or "product 100"; families and
        // products share one list, so their interleaving is checked.
        void registerFamily (const juce::String& name) override   { events.add ("family " + name); }

        void addProduct (Instance&& record) override
        {
            events.add ("product " + juce::String (record.id));
            // The record is moved in only after its id has been read for the event line.
            records.push_back (std::move (record));
        }

        juce::StringArray events;
        std::vector<Instance> records;
    };

    bool readCatalogue (const std::string& text, RecordingTarget& target, CatalogueReader::Extras& extras, juce::String& error)
    {
        // Calls read without a stop callback.
        return CatalogueReader::read (text, target, extras, error);
    }

    Json twoFamilies()
    {
        // Families list TARSEL then QUENMARK, and familyNames gives their shown names. Categories
        // gives each family's category order, and data holds the product arrays per family and
        // category. Tarsel has main product 100 and exp products 101 and 102; Quenmark has 200.
        // Each of the three lists has one entry.
        auto tarselMain = minimalProduct ("100");
        auto tarselExp1 = minimalProduct ("101");
        auto tarselExp2 = minimalProduct ("102");
        auto quenMain = minimalProduct ("200");
        quenMain["FAMILY"] = "Quenmark";
        tarselExp1["CATEGORY"] = tarselExp2["CATEGORY"] = "exp";

        return {
            { "families", { "TARSEL", "QUENMARK" } },
            { "familyNames", { { "TARSEL", "Tarsel" }, { "QUENMARK", "Quenmark" } } },
            { "categories", { { "TARSEL", { "main", "exp" } }, { "QUENMARK", { "main" } } } },
            { "data", { { "TARSEL", { { "main", { tarselMain } }, { "exp", { tarselExp1, tarselExp2 } } } },
                        { "QUENMARK", { { "main", { quenMain } } } } } },
            { "auto-downloads", { { { "NAME", "$app$/presets.dat" }, { "URL", "https://example/presets.dat" } } } },
            { "delete-list", { "$tarsel$/old.tsl" } },
            { "rename-list", { "$tarsel$/A > $tarsel$/B" } },
        };
    }
}

//==============================================================================
TEST (Catalogue, ProductObjectsAreConverted)
{
    struct Case
    {
        const char* what;
        Json changes;
        std::function<void (const Instance&)> check;
    };

    // PRODUCT_ID 230447abc reads its leading digits, 230447, and abc gives 0. PRIMARY_COLOR
    // #80102030 keeps only the last six digits, so the alpha 80 is dropped and the colour is
    // opaque, 0xFF102030. "none" holds only the hex digit e, giving 0xFF00000E. A colour of 0,
    // from zeros or from no hex digits, falls back to the grey 80, 82, 84.
    const Case cases[] = {
        { "defaults", Json::object(), [] (const Instance& r)
          {
              EXPECT_EQ (r.id, 100);
              EXPECT_EQ (r.family, "Tarsel");
              EXPECT_EQ (r.category, "main");
              // Without VERSION the version reads 0.0.0.
              EXPECT_EQ (r.version, "0.0.0");
              EXPECT_FALSE (r.isFree);
              EXPECT_FALSE (r.inDevelopment);
              EXPECT_EQ (r.primaryColour, juce::Colour (80, 82, 84));
              EXPECT_TRUE (r.logo.empty() && r.cardLogo.empty() && r.screenshot.empty() && r.description.empty());
              EXPECT_TRUE (r.minimumSystemVersion.empty() && r.releaseDate.empty() && r.paymentDate.empty());
              // fileList holds an object even for a product without files, and its list is empty.
              EXPECT_TRUE (r.requirements.empty() && r.parents.empty() && r.fileList.get()->files.empty());
              EXPECT_EQ (r.state, product::unknown);
              EXPECT_EQ (r.queueState, product::none);
          } },
        { "every member", { { "VERSION", "1.2.3" }, { "FREE", true }, { "LOGO", "logo.png" }, { "MIN_WIN", "10" },
                            { "PELIO_REQUIREMENTS", { 5, 6 } }, { "PELIO_PARENTS", { 100 } }, { "PELIO_LOGO", "card.webp" },
                            { "PELIO_SCREENSHOT", "shot.png" }, { "PELIO_DESCRIPTION", "Pads" }, { "RELEASEDATE", "2020-05-01" },
                            { "PAYMENT_DATE", "2021-02-03" }, { "LAST_MODIFICATION", "stamp" } },
          [] (const Instance& r)
          {
              EXPECT_EQ (r.version, "1.2.3");
              EXPECT_TRUE (r.isFree);
              EXPECT_EQ (r.logo, "logo.png");
              EXPECT_EQ (r.minimumSystemVersion, "10");
              // Requirements and parents are arrays of whole numbers kept as 32-bit ids.
              EXPECT_EQ (r.requirements, (std::vector<juce::int32> { 5, 6 }));
              EXPECT_EQ (r.parents, (std::vector<juce::int32> { 100 }));
              EXPECT_EQ (r.cardLogo, "card.webp");
              EXPECT_EQ (r.screenshot, "shot.png");
              EXPECT_EQ (r.description, "Pads");
              EXPECT_EQ (r.releaseDate, "2020-05-01");
              EXPECT_EQ (r.paymentDate, "2021-02-03");
              EXPECT_EQ (r.lastModification, "stamp");
          } },
        { "payment date 0000- falls back to the release date", { { "PAYMENT_DATE", "0000-00-00" }, { "RELEASEDATE", "2020-05-01" } },
          [] (const Instance& r) { EXPECT_EQ (r.paymentDate, "2020-05-01"); } },
        { "empty payment date falls back", { { "PAYMENT_DATE", "" }, { "RELEASEDATE", "2019-01-01" } },
          [] (const Instance& r) { EXPECT_EQ (r.paymentDate, "2019-01-01"); } },
        { "in development exactly", { { "STATUS", "IN DEVELOPMENT" } }, [] (const Instance& r) { EXPECT_TRUE (r.inDevelopment); } },
        { "status in lower case", { { "STATUS", "in development" } }, [] (const Instance& r) { EXPECT_FALSE (r.inDevelopment); } },
        { "underscores become non-breaking spaces", { { "DISPLAY_NAME", "Deep_Pads_\xc3\x9c" } },
          [] (const Instance& r) { EXPECT_EQ (r.displayName, juce::String (juce::CharPointer_UTF8 ("Deep\xc2\xa0Pads\xc2\xa0\xc3\x9c"))); } },
        { "colour from six hex digits is opaque", { { "PRIMARY_COLOR", "33AAFF" } },
          [] (const Instance& r) { EXPECT_EQ (r.primaryColour.getARGB(), 0xFF33AAFFu); } },
        { "colour with a hash and alpha", { { "PRIMARY_COLOR", "#80102030" } },
          [] (const Instance& r) { EXPECT_EQ (r.primaryColour.getARGB(), 0xFF102030u); } },
        { "only the hex digits count", { { "PRIMARY_COLOR", "none" } },
          [] (const Instance& r) { EXPECT_EQ (r.primaryColour.getARGB(), 0xFF00000Eu); } },
        { "colour of zeros is grey", { { "PRIMARY_COLOR", "000000" } },
          [] (const Instance& r) { EXPECT_EQ (r.primaryColour, juce::Colour (80, 82, 84)); } },
        { "colour of no hex digits is grey", { { "PRIMARY_COLOR", "xyz" } },
          [] (const Instance& r) { EXPECT_EQ (r.primaryColour, juce::Colour (80, 82, 84)); } },
        { "id with trailing text", { { "PRODUCT_ID", "230447abc" } }, [] (const Instance& r) { EXPECT_EQ (r.id, 230447); } },
        { "id without digits", { { "PRODUCT_ID", "abc" } }, [] (const Instance& r) { EXPECT_EQ (r.id, 0); } },
        { "id with blanks and sign", { { "PRODUCT_ID", "  -12" } }, [] (const Instance& r) { EXPECT_EQ (r.id, -12); } },
        { "largest id", { { "PRODUCT_ID", "2147483647" } },
          [] (const Instance& r) { EXPECT_EQ (r.id, std::numeric_limits<juce::int32>::max()); } },
        { "smallest id", { { "PRODUCT_ID", "-2147483648" } },
          [] (const Instance& r) { EXPECT_EQ (r.id, std::numeric_limits<juce::int32>::min()); } },
        { "version numbers up to 255", { { "VERSION", "255.0.10-beta3" } }, [] (const Instance& r) { EXPECT_EQ (r.version, "255.0.10-beta3"); } },
        { "a system version is no product version", { { "MIN_WIN", "10.0.19045" } },
          [] (const Instance& r) { EXPECT_EQ (r.minimumSystemVersion, "10.0.19045"); } },
        { "null optional members count as missing", { { "VERSION", nullptr }, { "FREE", nullptr }, { "PELIO_PARENTS", nullptr } },
          [] (const Instance& r) { EXPECT_EQ (r.version, "0.0.0"); EXPECT_FALSE (r.isFree); EXPECT_TRUE (r.parents.empty()); } },
    };

    for (auto& c : cases)
    {
        // Each case starts from a fresh minimal product. update sets keys to the given values,
        // nulls included, and readProduct takes an optional null member as missing.
        auto object = minimalProduct ("100");
        object.update (c.changes);

        Instance record;
        juce::String error;
        ASSERT_TRUE (CatalogueReader::readProduct (object, record, error)) << c.what << ": " << error;
        // The trace is set after the ASSERT, which names the case itself.
        SCOPED_TRACE (c.what);
        c.check (record);
    }
}

TEST (Catalogue, ProductObjectsWithFaultsAreRefused)
{
    // Each of these must fail on its own: a required member missing or wrongly typed, an optional
    // member of the wrong type, an id or list entry outside 32 bits, or a version part above 255.
    const std::pair<const char*, Json> cases[] = {
        { "id missing",               { { "PRODUCT_ID", nullptr } } },
        { "id as a number",           { { "PRODUCT_ID", 100 } } },
        { "family missing",           { { "FAMILY", nullptr } } },
        { "display name as a number", { { "DISPLAY_NAME", 5 } } },
        { "last modification missing",{ { "LAST_MODIFICATION", nullptr } } },
        { "free as a string",         { { "FREE", "true" } } },
        { "version as a number",      { { "VERSION", 1.5 } } },
        { "requirements as a string", { { "PELIO_REQUIREMENTS", "5" } } },
        { "requirements of strings",  { { "PELIO_REQUIREMENTS", { "5" } } } },
        { "fractional parent",        { { "PELIO_PARENTS", { 1.5 } } } },
        { "parent beyond 32 bits",    { { "PELIO_PARENTS", { 5000000000 } } } },
        { "colour as a number",       { { "PRIMARY_COLOR", 0x33AAFF } } },
        { "id beyond 32 bits",        { { "PRODUCT_ID", "2147483648" } } },
        { "negative id beyond 32 bits", { { "PRODUCT_ID", "-2147483649" } } },
        { "huge id",                  { { "PRODUCT_ID", "99999999999999999999999" } } },
        { "requirement beyond 32 bits", { { "PELIO_REQUIREMENTS", { 4294967296 } } } },
        { "fractional requirement",   { { "PELIO_REQUIREMENTS", { 5, 5.5 } } } },
        { "version part beyond 255",  { { "VERSION", "1.256.0" } } },
        { "version part far beyond",  { { "VERSION", "1.2.99999999999999999999" } } },
    };

    for (auto& [what, changes] : cases)
    {
        auto object = minimalProduct ("100");

        // Unlike the conversion loop, a null value here erases the key, so "id missing" really has
        // no PRODUCT_ID; other values replace the member.
        for (auto& [key, value] : changes.items())
            if (value.is_null())
                object.erase (key);
            else
                object[key] = value;

        Instance record;
        juce::String error;
        EXPECT_FALSE (CatalogueReader::readProduct (object, record, error)) << what;
        // Each refusal also says why in error.
        EXPECT_TRUE (error.isNotEmpty()) << what;
    }

    Instance record;
    juce::String error;
    // An array in place of an object is refused as well.
    EXPECT_FALSE (CatalogueReader::readProduct (Json::array(), record, error));
}

//==============================================================================
TEST (Catalogue, FamiliesAndProductsArriveInDocumentOrder)
{
    RecordingTarget target;
    CatalogueReader::Extras extras;
    juce::String error;

    ASSERT_TRUE (readCatalogue (twoFamilies().dump(), target, extras, error)) << error;

    // Each family is registered just before its products. Within Tarsel the main product comes
    // before the exp ones, following the categories list.
    EXPECT_EQ (target.events.joinIntoString (", "), "family Tarsel, product 100, product 101, product 102, family Quenmark, product 200");
    // Each list arrives with its one entry unchanged; placeholders such as $app$ and $tarsel$ are
    // left as written.
    ASSERT_EQ (extras.autoDownloads.size(), 1u);
    EXPECT_EQ (extras.autoDownloads[0].name, "$app$/presets.dat");
    EXPECT_EQ (extras.autoDownloads[0].url, "https://example/presets.dat");
    EXPECT_EQ (extras.deleteList, juce::StringArray ("$tarsel$/old.tsl"));
    EXPECT_EQ (extras.renameList, juce::StringArray ("$tarsel$/A > $tarsel$/B"));
}

TEST (Catalogue, AnIdInTwoCategoriesIsHandedOnTwice)
{
    auto document = twoFamilies();
    auto again = minimalProduct ("100");
    again["DISPLAY_NAME"] = "Later";
    // A second object with id 100 goes at the end of Tarsel's exp products, after 102.
    document["data"]["TARSEL"]["exp"].push_back (again);

    RecordingTarget target;
    CatalogueReader::Extras extras;
    juce::String error;
    ASSERT_TRUE (readCatalogue (document.dump(), target, extras, error)) << error;

    // The manager keeps the later record and lists the id twice in its order.
    EXPECT_EQ (target.events.joinIntoString (", "), "family Tarsel, product 100, product 101, product 102, product 100, family Quenmark, product 200");
    // records[3] is the fourth product handed on, the later copy of id 100; the reader passes on
    // both and leaves any choice between them to the target.
    EXPECT_EQ (target.records[3].displayName, "Later");
}

TEST (Catalogue, EmptyAndSparseFamilies)
{
    RecordingTarget target;
    CatalogueReader::Extras extras;
    juce::String error;

    // Empty families, names, categories and data make a valid document that hands on nothing.
    ASSERT_TRUE (readCatalogue (R"({"families": [], "familyNames": {}, "categories": {}, "data": {}})", target, extras, error));
    EXPECT_TRUE (target.events.isEmpty());

    // A family without categories and a category without products are empty.
    ASSERT_TRUE (readCatalogue (R"({"families": ["A", "B"], "familyNames": {"A": "Alpha", "B": "Beta"},
                                    "categories": {"B": ["main", "exp"]}, "data": {"B": {"exp": []}}})",
                                target, extras, error)) << error;
    // A has no categories, and B's exp holds no products while main has no data at all. Both
    // families are still registered, in families order, under their shown names. The target from
    // the first read is reused while still empty.
    EXPECT_EQ (target.events.joinIntoString (", "), "family Alpha, family Beta");
}

TEST (Catalogue, MalformedDocumentsHandOnNothing)
{
    // The full good document, which the first case cuts in half.
    auto full = twoFamilies().dump();

    // Each text fails as a whole document: bad JSON, comments, a root that is not an object, a
    // top-level member of the wrong type or missing, or nesting 100000 levels deep.
    const std::pair<const char*, std::string> cases[] = {
        { "truncated",                 full.substr (0, full.size() / 2) },
        { "not JSON",                  "<html>502 Bad Gateway</html>" },
        { "empty body",                "" },
        { "comments are not allowed",  "// x\n" + full },
        { "array at the root",         "[" + full + "]" },
        { "families not an array",     R"({"families": {"A": 1}, "familyNames": {}, "categories": {}, "data": {}})" },
        { "no family names",           R"({"families": ["A"], "categories": {}, "data": {}})" },
        { "data not an object",        R"({"families": ["A"], "familyNames": {"A": "a"}, "categories": {}, "data": []})" },
        { "nested too deeply",         std::string (100000, '[') + std::string (100000, ']') },
    };

    for (auto& [what, text] : cases)
    {
        RecordingTarget target;
        CatalogueReader::Extras extras;
        // A stale entry left in extras must be gone afterwards, so read clears the extras even
        // when it refuses the document.
        extras.deleteList.add ("stale");
        juce::String error;

        EXPECT_FALSE (readCatalogue (text, target, extras, error)) << what;
        // Nothing reaches the target, not even families read before the fault.
        EXPECT_TRUE (target.events.isEmpty()) << what << ": " << target.events.joinIntoString (", ");
        EXPECT_TRUE (extras.deleteList.isEmpty()) << what;
        EXPECT_TRUE (error.isNotEmpty()) << what;
    }
}

TEST (Catalogue, ABadRecordIsSkippedAndTheRestKept)
{
    using Change = std::function<void (Json&)>;

    // Builds a change that inserts a product at index 1 of Tarsel's exp array, between 101 and
    // 102; a kept product shows up there as product 7.
    auto withProduct = [] (Json product) -> Change
    { return [product] (Json& d) { d["data"]["TARSEL"]["exp"].insert (d["data"]["TARSEL"]["exp"].begin() + 1, product); }; };

    // A minimal product with the given id, then the given members changed.
    auto product = [] (const std::string& id, Json changes)
    {
        auto object = minimalProduct (id);
        object.update (changes);
        return object;
    };

    // The events of the untouched document, expected whenever the bad part is skipped without a
    // trace.
    const std::string everything = "family Tarsel, product 100, product 101, product 102, family Quenmark, product 200";

    struct Case
    {
        const char* what;
        Change change;
        std::string events;
    };

    // A bad product, or a family key or category name that is not a string, drops only itself. A
    // family whose shown name is missing or not a string, or whose categories are an object, drops
    // the whole family. Products given as an object drop only that category, so Tarsel keeps 100
    // but loses its exp products.
    const Case cases[] = {
        { "an id beyond 32 bits", withProduct (product ("4294967297", Json::object())), everything },
        { "an id that is a number", withProduct (product ("7", { { "PRODUCT_ID", 7 } })), everything },
        { "a requirement beyond 32 bits", withProduct (product ("7", { { "PELIO_REQUIREMENTS", { 4294967297 } } })), everything },
        { "a fractional parent", withProduct (product ("7", { { "PELIO_PARENTS", { 100.5 } } })), everything },
        { "a requirement that is text", withProduct (product ("7", { { "PELIO_REQUIREMENTS", { "100" } } })), everything },
        { "a version part beyond 255", withProduct (product ("7", { { "VERSION", "3.1.300" } })), everything },
        { "a display name that is a number", withProduct (product ("7", { { "DISPLAY_NAME", 7 } })), everything },
        { "a product that is text", withProduct ("a product"), everything },
        { "a good product beside them", withProduct (product ("7", Json::object())),
          "family Tarsel, product 100, product 101, product 7, product 102, family Quenmark, product 200" },
        { "a family key that is a number", [] (Json& d) { d["families"].insert (d["families"].begin(), 5); }, everything },
        { "a family without a name", [] (Json& d) { d["familyNames"].erase ("TARSEL"); }, "family Quenmark, product 200" },
        { "a family name that is a number", [] (Json& d) { d["familyNames"]["TARSEL"] = 3; }, "family Quenmark, product 200" },
        { "categories that are an object", [] (Json& d) { d["categories"]["TARSEL"] = Json::object(); }, "family Quenmark, product 200" },
        { "a category name that is a number", [] (Json& d) { d["categories"]["TARSEL"].insert (d["categories"]["TARSEL"].begin(), 4); }, everything },
        { "products that are an object", [] (Json& d) { d["data"]["TARSEL"]["exp"] = Json::object ({ { "x", minimalProduct ("7") } }); },
          "family Tarsel, product 100, family Quenmark, product 200" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto document = twoFamilies();
        c.change (document);

        RecordingTarget target;
        CatalogueReader::Extras extras;
        juce::String error;

        // Skipping a part never fails the read.
        ASSERT_TRUE (readCatalogue (document.dump(), target, extras, error)) << error;
        EXPECT_EQ (target.events.joinIntoString (", "), juce::String (c.events));
        // The delete list is still read in every case.
        EXPECT_EQ (extras.deleteList, juce::StringArray ("$tarsel$/old.tsl"));
    }
}

TEST (Catalogue, BadEntriesOfTheListsAreSkippedAndTheRestKept)
{
    auto document = twoFamilies();
    // Of four download entries, only the last has a string NAME and a string URL; the others lack
    // a URL, are text, or have a number as NAME.
    document["auto-downloads"] = { { { "NAME", "x" } }, "text", { { "NAME", 5 }, { "URL", "https://example/a" } },
                                   { { "NAME", "$app$/b.dat" }, { "URL", "https://example/b.dat" } } };
    // Only the two strings are kept, in order; the number, null and object are skipped.
    document["delete-list"] = { 1, "$tarsel$/old.tsl", nullptr, Json::object(), "$tarsel$/older.tsl" };
    document["rename-list"] = { 2.5, "$tarsel$/A > $tarsel$/B" };

    RecordingTarget target;
    CatalogueReader::Extras extras;
    juce::String error;
    ASSERT_TRUE (readCatalogue (document.dump(), target, extras, error)) << error;

    EXPECT_EQ (target.events.size(), 6);
    ASSERT_EQ (extras.autoDownloads.size(), 1u);
    EXPECT_EQ (extras.autoDownloads[0].name, "$app$/b.dat");
    EXPECT_EQ (extras.deleteList, juce::StringArray ("$tarsel$/old.tsl", "$tarsel$/older.tsl"));
    EXPECT_EQ (extras.renameList, juce::StringArray ("$tarsel$/A > $tarsel$/B"));

    // A list of the wrong kind is no list.
    document["delete-list"] = "$tarsel$/old.tsl";
    // extras is reused from the read above. A delete list given as a string reads as an empty
    // list, and the two earlier entries do not stay.
    ASSERT_TRUE (readCatalogue (document.dump(), target, extras, error)) << error;
    EXPECT_TRUE (extras.deleteList.isEmpty());
}

TEST (Catalogue, MoreProductsOrEntriesThanTheLimitRefuseTheDocument)
{
    auto document = twoFamilies();
    // A reference, so the pushes below change the document itself.
    auto& products = document["data"]["TARSEL"]["exp"];

    // The document holds four products of its own.
    for (size_t i = 4; i < CatalogueReader::maximumProducts; ++i)
        products.push_back (minimalProduct (std::to_string (1000 + i)));

    RecordingTarget target;
    CatalogueReader::Extras extras;
    juce::String error;
    // Exactly maximumProducts products is still accepted, and all of them are handed on.
    ASSERT_TRUE (readCatalogue (document.dump(), target, extras, error)) << error;
    EXPECT_EQ (target.records.size(), CatalogueReader::maximumProducts);

    // One product more refuses the whole document, and the error names the limit of 20000.
    products.push_back (minimalProduct ("999999"));
    RecordingTarget second;
    EXPECT_FALSE (readCatalogue (document.dump(), second, extras, error));
    EXPECT_TRUE (second.events.isEmpty());
    EXPECT_TRUE (error.contains ("more than 20000 products")) << error;

    auto lists = twoFamilies();
    // The delete list is replaced with a fresh array, so the loop adds maximumListEntries + 1
    // entries, one more than allowed.
    lists["delete-list"] = Json::array();

    for (size_t i = 0; i <= CatalogueReader::maximumListEntries; ++i)
        lists["delete-list"].push_back ("$tarsel$/x");

    RecordingTarget third;
    // Too many list entries also refuse the whole document, and no family or product is handed on.
    EXPECT_FALSE (readCatalogue (lists.dump(), third, extras, error));
    EXPECT_TRUE (third.events.isEmpty());
}

TEST (Catalogue, AStopWhileReadingEndsTheReadingAndHandsOnNothing)
{
    auto document = twoFamilies();

    // 2000 more products make the reading long enough for the callback to be asked several times.
    for (int i = 0; i < 2000; ++i)
        document["data"]["TARSEL"]["exp"].push_back (minimalProduct (std::to_string (5000 + i)));

    auto text = document.dump();
    int asked = 0;
    int askedWhenStopped = -1;

    RecordingTarget target;
    CatalogueReader::Extras extras;
    juce::String error;

    // The fifth argument is asked during reading whether to stop; it returns true on its third
    // call, which makes read fail.
    EXPECT_FALSE (CatalogueReader::read (text, target, extras, error, [&]
                                         {
                                             ++asked;

                                             if (asked == 3)
                                                 askedWhenStopped = asked;

                                             return asked >= 3; }));
    // Once it has said stop, it is not called again.
    EXPECT_EQ (asked, 3) << "asked while reading, and not again once it said stop";
    EXPECT_EQ (askedWhenStopped, 3);
    // The target gets no family and no product when reading is stopped.
    EXPECT_TRUE (target.events.isEmpty());

    // Read to the end, it is asked many times over: the reading looks while it goes.
    int total = 0;
    // With a callback that never stops, the read succeeds and the callback is called more than
    // three times.
    ASSERT_TRUE (CatalogueReader::read (text, target, extras, error, [&]
                                        { ++total; return false; }));
    EXPECT_GT (total, 3);
}
