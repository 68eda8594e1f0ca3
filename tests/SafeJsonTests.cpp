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
        return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
    }

    std::string nestedObjects (int depth)
    {
        std::string text;

        for (int i = 0; i < depth; ++i)
            text += "{\"a\":";

        return text + "1" + std::string ((size_t) depth, '}');
    }
}

TEST (SafeJson, AcceptsOrdinaryDocumentsAndRefusesBrokenOnes)
{
    struct Case { std::string text; bool comments; bool accepted; };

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
        EXPECT_EQ (result.is_discarded(), ! c.accepted);
    }
}

TEST (SafeJson, RefusesAHugelyNestedDocumentWithoutCrashing)
{
    auto deep = nestedArrays (200000);

    nlohmann::json result;
    EXPECT_FALSE (SafeJson::parse (deep, result));

    juce::var value;
    EXPECT_FALSE (SafeJson::parseToVar (deep, value));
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
    EXPECT_EQ (settings.getData(), nlohmann::json::object());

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
