#include "products/CatalogueReader.h"
#include "services/Logging.h"
#include "services/SafeJson.h"

#include <cstdlib>

namespace product
{

namespace
{
    using Json = nlohmann::json;

    /** Collects the first fault of a document; later checks are skipped once one is found. */
    class Reader
    {
    public:
        explicit Reader (juce::String& errorToSet) : error (errorToSet) {}

        bool failed() const noexcept   { return error.isNotEmpty(); }

        bool fail (const juce::String& message)
        {
            if (error.isEmpty())
                error = message;

            return false;
        }

        const Json* member (const Json& object, const char* name, const juce::String& where)
        {
            if (! object.is_object())
            {
                fail (where + " is not an object");
                return nullptr;
            }

            auto found = object.find (name);
            return found != object.end() && ! found->is_null() ? &*found : nullptr;
        }

        bool string (const Json& object, const char* name, std::string& result, bool required, const juce::String& where)
        {
            auto* value = member (object, name, where);

            if (value == nullptr)
                return required ? fail (where + ": \"" + name + "\" is missing") : true;

            if (! value->is_string())
                return fail (where + ": \"" + name + "\" is not a string");

            result = value->get<std::string>();
            return true;
        }

        bool boolean (const Json& object, const char* name, bool& result, const juce::String& where)
        {
            auto* value = member (object, name, where);

            if (value == nullptr)
                return true;

            if (! value->is_boolean())
                return fail (where + ": \"" + name + "\" is not a boolean");

            result = value->get<bool>();
            return true;
        }

        bool idList (const Json& object, const char* name, std::vector<juce::int32>& result, const juce::String& where)
        {
            auto* value = member (object, name, where);

            if (value == nullptr)
                return true;

            if (! value->is_array())
                return fail (where + ": \"" + name + "\" is not an array");

            for (auto& item : *value)
            {
                juce::int32 id = 0;

                if (! toProductId (item, id))
                    return fail (where + ": \"" + name + "\" holds something other than a product id");

                result.push_back (id);
            }

            return true;
        }

    private:
        static bool toProductId (const Json& item, juce::int32& id)
        {
            constexpr auto lowest  = (double) std::numeric_limits<juce::int32>::min();
            constexpr auto highest = (double) std::numeric_limits<juce::int32>::max();

            if (! item.is_number())
                return false;

            auto number = item.get<double>();

            if (number < lowest || number > highest || number != std::floor (number))
                return false;

            id = static_cast<juce::int32> (number);
            return true;
        }

        juce::String& error;
    };

    bool hasEmbeddedNul (const std::string& text)
    {
        return text.find ('\0') != std::string::npos;
    }

    juce::String describeProduct (const Json& object)
    {
        if (object.is_object())
            if (auto id = object.find ("PRODUCT_ID"); id != object.end() && id->is_string())
                return "product " + juce::String (id->get<std::string>());

        return "a product";
    }

    /** One family as found in the document, before it is handed on. */
    struct FamilyRecords
    {
        juce::String name;
        std::vector<Instance> records;
    };

    bool readFamilies (const Json& document, Reader& reader, std::vector<FamilyRecords>& families)
    {
        auto* keys = reader.member (document, "families", "The catalogue");

        if (keys == nullptr || ! keys->is_array())
            return reader.fail ("The catalogue has no \"families\" array");

        if (keys->empty())
            return true;

        auto* names = reader.member (document, "familyNames", "The catalogue");
        auto* categories = reader.member (document, "categories", "The catalogue");
        auto* data = reader.member (document, "data", "The catalogue");

        if (names == nullptr || ! names->is_object())
            return reader.fail ("The catalogue has no \"familyNames\" object");

        if (categories != nullptr && ! categories->is_object())
            return reader.fail ("\"categories\" is not an object");

        if (data != nullptr && ! data->is_object())
            return reader.fail ("\"data\" is not an object");

        for (auto& key : *keys)
        {
            if (! key.is_string())
                return reader.fail ("\"families\" holds something other than a family key");

            auto familyKey = key.get<std::string>();
            auto where = "Family " + juce::String (familyKey);

            std::string name;

            if (! reader.string (*names, familyKey.c_str(), name, true, "\"familyNames\""))
                return false;

            FamilyRecords family { juce::String::fromUTF8 (name.c_str()), {} };

            // A family without categories, or a category without products, is
            // simply empty.
            auto* categoryNames = categories != nullptr ? reader.member (*categories, familyKey.c_str(), where) : nullptr;
            auto* familyData = data != nullptr ? reader.member (*data, familyKey.c_str(), where) : nullptr;

            if (categoryNames != nullptr && ! categoryNames->is_array())
                return reader.fail (where + ": its categories are not an array");

            if (familyData != nullptr && ! familyData->is_object())
                return reader.fail (where + ": its data is not an object");

            if (categoryNames != nullptr)
            {
                for (auto& category : *categoryNames)
                {
                    if (! category.is_string())
                        return reader.fail (where + ": a category name is not a string");

                    auto* products = familyData != nullptr
                                         ? reader.member (*familyData, category.get_ref<const std::string&>().c_str(), where)
                                         : nullptr;

                    if (products == nullptr)
                        continue;

                    if (! products->is_array())
                        return reader.fail (where + ": the products of a category are not an array");

                    for (auto& object : *products)
                    {
                        Instance record;
                        juce::String productError;

                        if (! CatalogueReader::readProduct (object, record, productError))
                            return reader.fail (productError);

                        family.records.push_back (std::move (record));
                    }
                }
            }

            families.push_back (std::move (family));
        }

        return true;
    }

    bool readExtras (const Json& document, Reader& reader, CatalogueReader::Extras& extras)
    {
        if (auto* list = reader.member (document, "auto-downloads", "The catalogue"))
        {
            if (! list->is_array())
                return reader.fail ("\"auto-downloads\" is not an array");

            for (auto& entry : *list)
            {
                std::string name, url;

                if (! reader.string (entry, "NAME", name, true, "An automatic download")
                    || ! reader.string (entry, "URL", url, true, "An automatic download"))
                    return false;

                if (hasEmbeddedNul (name) || hasEmbeddedNul (url))
                {
                    Orvo::log ("Catalogue: dropped an automatic download whose name or address holds a NUL", Orvo::logError);
                    continue;
                }

                extras.autoDownloads.push_back ({ juce::String::fromUTF8 (name.c_str()), juce::String::fromUTF8 (url.c_str()) });
            }
        }

        for (auto [memberName, target] : { std::pair<const char*, juce::StringArray*> { "delete-list", &extras.deleteList },
                                           std::pair<const char*, juce::StringArray*> { "rename-list", &extras.renameList } })
        {
            auto* list = reader.member (document, memberName, "The catalogue");

            if (list == nullptr)
                continue;

            if (! list->is_array())
                return reader.fail ("\"" + juce::String (memberName) + "\" is not an array");

            for (auto& entry : *list)
            {
                if (! entry.is_string())
                    return reader.fail ("\"" + juce::String (memberName) + "\" holds something other than a string");

                // Text after a NUL would be cut off, leaving a different name than the server meant.
                if (hasEmbeddedNul (entry.get_ref<const std::string&>()))
                {
                    Orvo::log ("Catalogue: dropped an entry of \"" + juce::String (memberName) + "\" that holds a NUL", Orvo::logError);
                    continue;
                }

                target->add (juce::String::fromUTF8 (entry.get_ref<const std::string&>().c_str()));
            }
        }

        return true;
    }
}

//==============================================================================
juce::int32 CatalogueReader::parseProductId (const std::string& text) noexcept
{
    auto value = std::strtoll (text.c_str(), nullptr, 10);

    return static_cast<juce::int32> (juce::jlimit<long long> (std::numeric_limits<juce::int32>::min(),
                                                              std::numeric_limits<juce::int32>::max(),
                                                              value));
}

juce::Colour CatalogueReader::parseColour (const std::string& text)
{
    auto colour = juce::Colour::fromString (juce::String::fromUTF8 (text.c_str()));

    if (colour.getARGB() == 0)
        return Instance::getDefaultColour();

    return colour.withAlpha ((juce::uint8) 0xff);
}

bool CatalogueReader::readProduct (const nlohmann::json& object, Instance& record, juce::String& error)
{
    error.clear();
    Reader reader (error);
    auto where = describeProduct (object);

    if (! object.is_object())
        return reader.fail (where + " is not an object");

    std::string id, displayName, status, colour;
    record.version = "0.0.0";

    bool ok = reader.string (object, "PRODUCT_ID", id, true, where)
           && reader.string (object, "FAMILY", record.family, true, where)
           && reader.string (object, "CATEGORY", record.category, true, where)
           && reader.string (object, "STATUS", status, false, where)
           && reader.string (object, "DISPLAY_NAME", displayName, true, where)
           && reader.string (object, "VERSION", record.version, false, where)
           && reader.boolean (object, "FREE", record.isFree, where)
           && reader.string (object, "LOGO", record.logo, false, where)
           && reader.string (object, "PRIMARY_COLOR", colour, false, where)
           && reader.string (object, "MIN_WIN", record.minimumSystemVersion, false, where)
           && reader.idList (object, "PELIO_REQUIREMENTS", record.requirements, where)
           && reader.idList (object, "PELIO_PARENTS", record.parents, where)
           && reader.string (object, "PELIO_LOGO", record.cardLogo, false, where)
           && reader.string (object, "PELIO_SCREENSHOT", record.screenshot, false, where)
           && reader.string (object, "PELIO_DESCRIPTION", record.description, false, where)
           && reader.string (object, "LAST_MODIFICATION", record.lastModification, true, where)
           && reader.string (object, "RELEASEDATE", record.releaseDate, false, where)
           && reader.string (object, "PAYMENT_DATE", record.paymentDate, false, where);

    if (! ok)
        return false;

    record.id = parseProductId (id);
    record.inDevelopment = (status == "IN DEVELOPMENT");
    record.displayName = juce::String::fromUTF8 (displayName.c_str()).replaceCharacter ('_', (juce::juce_wchar) 0xa0);
    record.primaryColour = parseColour (colour);

    if (record.paymentDate.empty() || record.paymentDate.rfind ("0000-", 0) == 0)
        record.paymentDate = record.releaseDate;

    return true;
}

bool CatalogueReader::read (const std::string& document, Target& target, Extras& extras, juce::String& error)
{
    error.clear();
    extras = {};

    Json root;

    if (! Orvo::SafeJson::parse (document, root, false))
    {
        error = "The catalogue is not valid JSON";
        return false;
    }

    Reader reader (error);

    if (! root.is_object())
        return reader.fail ("The catalogue is not a JSON object");

    std::vector<FamilyRecords> families;
    Extras found;

    if (! readFamilies (root, reader, families) || ! readExtras (root, reader, found))
        return false;

    for (auto& family : families)
    {
        target.registerFamily (family.name);

        for (auto& record : family.records)
            target.addProduct (std::move (record));
    }

    extras = std::move (found);
    return true;
}

} // namespace product
