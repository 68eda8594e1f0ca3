/*
 * Checks SafeJson, a depth-limited JSON parser, and two readers built on it. parse and parseToVar
 * are tried on well-formed, broken and deeply nested text, including 200000 levels that must be
 * refused without crashing. The settings file and the catalogue reader are shown to fail
 * gracefully on the same kind of input. stream is driven through StreamOptions: isEntry picks the
 * paths handed one by one to onEntry, everything else is collected into the returned rest, and
 * maximumHeldValues bounds how much may be held at once.
 */
#include "products/CatalogueReader.h"
#include "services/JsonFile.h"
#include "services/SafeJson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using Orvo::SafeJson;

namespace
{
    std::string nestedArrays (int depth)
    {
        // Depth n in arrays; for example nestedArrays (3) gives "[[[]]]".
        return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
    }

    std::string nestedObjects (int depth)
    {
        // nestedObjects (2) builds {"a":{"a":1}}: n opening objects, a number, then n closing
        // braces.
        std::string text;

        for (int i = 0; i < depth; ++i)
            text += "{\"a\":";

        return text + "1" + std::string ((size_t) depth, '}');
    }
}

TEST (SafeJson, AcceptsOrdinaryDocumentsAndRefusesBrokenOnes)
{
    struct Case { std::string text; bool comments; bool accepted; };

    // Each case gives the text, whether comments are allowed and whether the text is accepted.
    // Comment lines parse only with the flag, trailing text after a complete value is refused, and
    // exactly maximumDepth levels pass while one more fails.
    const Case cases[] = {
        { R"({"a": [1, 2, {"b": null}]})",         false, true  },
        { "// note\n{\"a\": 1}",                     true,  true  },
        { "// note\n{\"a\": 1}",                     false, false },
        { "{\"a\": 1",                               false, false },
        { "",                                        false, false },
        { "[1, 2] trailing",                         false, false },
        { nestedArrays (SafeJson::maximumDepth),     false, true  },
        { nestedArrays (SafeJson::maximumDepth + 1), false, false },
        { nestedObjects (SafeJson::maximumDepth + 1), false, false },
    };

    for (auto& c : cases)
    {
        nlohmann::json result;
        EXPECT_EQ (SafeJson::parse (c.text, result, c.comments), c.accepted) << c.text.substr (0, 40);
        // A refused parse leaves the result marked discarded; an accepted one does not.
        EXPECT_EQ (result.is_discarded(), ! c.accepted);
    }
}

TEST (SafeJson, RefusesAHugelyNestedDocumentWithoutCrashing)
{
    // Far deeper than maximumDepth, so the parser has to stop at the limit instead of following
    // every level.
    auto deep = nestedArrays (200000);

    nlohmann::json result;
    EXPECT_FALSE (SafeJson::parse (deep, result));

    juce::var value;
    EXPECT_FALSE (SafeJson::parseToVar (deep, value));
    // On failure parseToVar leaves the value void.
    EXPECT_TRUE (value.isVoid());
}

TEST (SafeJson, FrameworkValuesAreParsed)
{
    juce::var value;
    ASSERT_TRUE (SafeJson::parseToVar (R"([{"id": 5, "status": 3}])", value));
    EXPECT_EQ ((int) value[0]["status"], 3);
}

TEST (SafeJson, TheSettingsStoreAndTheCatalogueRefuseHugelyNestedDocuments)
{
    auto deepObject = "{\"a\": " + nestedArrays (200000) + "}";

    auto file = test::makeFolder ("deep").getChildFile ("settings.json");
    test::writeFile (file, deepObject);
    Orvo::JsonFile settings (file);
    // The settings file falls back to an empty object when its content is refused.
    EXPECT_EQ (settings.getData(), nlohmann::json::object());

    // A target that fails the test if the reader hands it anything, so a refused document may
    // produce no families and no products.
    struct NoTarget : product::CatalogueReader::Target
    {
        void registerFamily (const juce::String&) override   { ADD_FAILURE(); }
        void addProduct (product::Instance&&) override       { ADD_FAILURE(); }
    } target;

    product::CatalogueReader::Extras extras;
    juce::String error;
    EXPECT_FALSE (product::CatalogueReader::read ("{\"families\": " + nestedArrays (200000) + "}", target, extras, error));
    EXPECT_TRUE (error.isNotEmpty());
}

//==============================================================================
TEST (SafeJson, StreamingHandsEntriesOverInOrderAndKeepsTheRest)
{
    SafeJson::StreamOptions options;
    std::vector<std::string> seen;

    // Entries are the direct children of the top-level "items" value, found at path length two.
    options.isEntry = [] (const std::vector<std::string>& path)
    { return path.size() == 2 && path[0] == "items"; };

    options.onEntry = [&] (const std::vector<std::string>& path, bool inArray, nlohmann::json&& entry, juce::String&)
    {
        // Records the child's key (an array index as text), whether it came from an array, and its
        // JSON.
        seen.push_back (path[1] + (inArray ? "[]" : "{}") + "=" + entry.dump());
        return true;
    };

    nlohmann::json rest;
    juce::String error;
    ASSERT_TRUE (SafeJson::stream (R"({"a": {"b": [1, {"c": null}]}, "items": [3, {"x": [true]}, "s"], "z": 1.5})", rest, options, error)) << error;

    EXPECT_EQ (seen, (std::vector<std::string> { "0[]=3", "1[]={\"x\":[true]}", "2[]=\"s\"" }));
    // The rest keeps everything else; "items" stays but is emptied to the same kind of container.
    EXPECT_EQ (rest, nlohmann::json::parse (R"({"a": {"b": [1, {"c": null}]}, "items": [], "z": 1.5})"));

    seen.clear();
    ASSERT_TRUE (SafeJson::stream (R"({"items": {"k": [1], "l": 2}})", rest, options, error)) << error;
    // With an object under "items", keys are passed and inArray is false.
    EXPECT_EQ (seen, (std::vector<std::string> { "k{}=[1]", "l{}=2" }));
    EXPECT_EQ (rest, nlohmann::json::parse (R"({"items": {}})"));

    // Refusals: not JSON, too deep, too large a piece, a refused entry.
    struct Case
    {
        const char* what;
        std::string text;
        const char* reason;
        // The maximumHeldValues limit used for that case.
        size_t held;
    };

    // The error text must start with the reason. "too deep inside an entry" wraps maximumDepth
    // nested objects in the root object and the items array, so depth counts from the document
    // root, not from the entry.
    const Case cases[] = {
        { "not JSON", "{\"items\": [1,", "not valid JSON", 10 },
        { "comments", "// c\n{}", "not valid JSON", 10 },
        { "too deep", nestedArrays (SafeJson::maximumDepth + 1), "nested too deeply", 1000 },
        { "too deep inside an entry", "{\"items\": [" + nestedObjects (SafeJson::maximumDepth) + "]}", "nested too deeply", 1000 },
        { "too many values outside the entries", "{\"other\": [1,2,3,4,5,6,7,8,9,10]}", "more than 10 values", 10 },
        { "too many values in one entry", "{\"items\": [[1,2,3,4,5,6,7,8,9,10]]}", "more than 10 values", 10 },
        { "a refused entry", "{\"items\": [\"no\"]}", "no entry", 10 },
    };

    // Refuses only the string entry "no", and its reason becomes the stream's error.
    options.onEntry = [] (const std::vector<std::string>&, bool, nlohmann::json&& entry, juce::String& reason)
    {
        if (entry == "no")
        {
            reason = "no entry";
            return false;
        }

        return true;
    };

    for (auto& c : cases)
    {
        options.maximumHeldValues = c.held;
        EXPECT_FALSE (SafeJson::stream (c.text, rest, options, error)) << c.what;
        EXPECT_TRUE (error.startsWith (c.reason)) << c.what << ": " << error;
        // Any refusal leaves rest discarded, whatever was streamed before it.
        EXPECT_TRUE (rest.is_discarded()) << c.what;
    }

    // Many entries, each small, pass however many there are.
    std::string many = "{\"items\": [";

    // 1000 entries of three values each pass, even though the limit of 10 from the last case is
    // still set, because the limit applies to each entry and not to the total.
    for (int i = 0; i < 1000; ++i)
        many += (i > 0 ? ",[1,2]" : "[1,2]");

    EXPECT_TRUE (SafeJson::stream (many + "]}", rest, options, error)) << error;
}
