/*
 * Parses the catalogue while it is streamed. A callback takes each product object under "data" and
 * each entry of the three trailing lists as soon as it is complete: products become records at
 * once, and list entries are kept as JSON. After streaming, the root is checked, and the
 * "families" array decides which families exist and in what order. Each family gathers its records
 * from the streamed products in the order of its category names. Families and records go to the
 * target, and the extras are filled, only after all of this succeeds. Reader keeps the first fault
 * message; families and entries get their own Readers so their faults stay local.
 */
#include "products/CatalogueReader.h"
#include "services/Logging.h"
#include "services/SafeJson.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace product
{

namespace
{
    using Json = nlohmann::json;

    /** Collects the first fault of a document; later checks are skipped once one is found. */
    class Reader
    {
    public:
        // Keeps a reference to the caller's error string, which must outlive it. An error already
        // in that string counts as failed from the start.
        explicit Reader (juce::String& errorToSet) : error (errorToSet) {}

        bool failed() const noexcept   { return error.isNotEmpty(); }

        // Always returns false, so a check can end with "return fail (...)". Only the first
        // message is kept.
        bool fail (const juce::String& message)
        {
            if (error.isEmpty())
                error = message;

            return false;
        }

        // A missing member and a null member both give nullptr, which is how optional null members
        // read as missing. A container that is not an object is a fault.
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

        // An optional member that is missing leaves result untouched, so a default set beforehand
        // survives; readProduct relies on this for "VERSION".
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

        // A missing member leaves result as it was, so the record's own default stands.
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

        // Ids are appended to result. The first bad item fails the whole list, but ids already
        // appended stay in result.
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
        // Accepts any JSON number that is whole and inside the 32-bit range: 7 and 7.0 pass, while
        // 7.5 and 3e10 fail. Both bounds are exactly representable as doubles, so the comparisons
        // are exact.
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

    /** Whether the id's leading digits fit a 32-bit product id (none reads as 0). */
    bool isProductIdInRange (const std::string& text)
    {
        // errno is cleared first because strtoll sets it only on error, and ERANGE means the value
        // is beyond long long. "3000000000" fits long long but is above the 32-bit maximum, so it
        // fails; "12abc" reads as 12.
        errno = 0;
        auto value = std::strtoll (text.c_str(), nullptr, 10);

        return errno != ERANGE && value >= std::numeric_limits<juce::int32>::min() && value <= std::numeric_limits<juce::int32>::max();
    }

    /** Versions are compared eight bits per number: a larger number cannot be compared. */
    bool hasVersionPartsInRange (const std::string& version)
    {
        // Each run of digits is one number, and any other character ends it: "1.2.300" fails at
        // 300, while "1.02.3" passes. Returning as soon as a run passes 255 stops number from
        // growing, so long digit runs cannot overflow it.
        juce::uint64 number = 0;
        bool inNumber = false;

        for (auto c : version)
        {
            if (c >= '0' && c <= '9')
            {
                number = inNumber ? number * 10 + (juce::uint64) (c - '0') : (juce::uint64) (c - '0');
                inNumber = true;

                if (number > 255)
                    return false;
            }
            else
            {
                inNumber = false;
            }
        }

        return true;
    }

    void logSkipped (const juce::String& reason)
    {
        Orvo::log ("Catalogue: skipped " + reason, Orvo::logError);
    }

    // Names a product in messages by its "PRODUCT_ID" when that is a string; otherwise it falls
    // back to a general phrase.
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

    /** The product records read from "data", by family key and category name, in document order. */
    using ProductsByCategory = std::map<std::pair<std::string, std::string>, std::vector<Instance>>;

    /** The entries of the lists that follow the products, as they were read. */
    struct ListEntries
    {
        std::vector<nlohmann::json> autoDownloads, deleteList, renameList;

        // Maps a top-level member name to its vector. Any other name gives nullptr, which onEntry
        // ignores.
        std::vector<nlohmann::json>* find (const std::string& name)
        {
            if (name == "auto-downloads")   return &autoDownloads;
            if (name == "delete-list")      return &deleteList;
            if (name == "rename-list")      return &renameList;
            return nullptr;
        }
    };

    /** Fails only for faults of the document as a whole; a bad family, category or
        product is skipped and logged, and the rest is kept.
    */
    bool readFamilies (const Json& document, Reader& reader, ProductsByCategory& products, std::vector<FamilyRecords>& families)
    {
        // A "families" member that is missing, null or not an array refuses the document. An empty
        // array is accepted with no families, and the other members are then not checked.
        auto* keys = reader.member (document, "families", "The catalogue");

        if (keys == nullptr || ! keys->is_array())
            return reader.fail ("The catalogue has no \"families\" array");

        if (keys->empty())
            return true;

        // "familyNames" is required; "categories" and "data" may be absent, which gives families
        // with no records.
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
            {
                logSkipped ("an entry of \"families\" that is not a family key");
                continue;
            }

            auto familyKey = key.get<std::string>();
            auto where = "Family " + juce::String (familyKey);

            std::string name;
            juce::String familyError;
            // A Reader of its own per family, so a family's fault is logged and skipped without
            // setting the document's error.
            Reader familyReader (familyError);

            // The family's display name comes from "familyNames" under its key. Without one, the
            // family and all its products are left out.
            if (! familyReader.string (*names, familyKey.c_str(), name, true, "\"familyNames\""))
            {
                logSkipped (where + ": " + familyError);
                continue;
            }

            FamilyRecords family { juce::String::fromUTF8 (name.c_str()), {} };

            // A family without categories, or a category without products, is
            // simply empty.
            auto* categoryNames = categories != nullptr ? reader.member (*categories, familyKey.c_str(), where) : nullptr;
            auto* familyData = data != nullptr ? reader.member (*data, familyKey.c_str(), where) : nullptr;

            if (categoryNames != nullptr && ! categoryNames->is_array())
            {
                logSkipped (where + ": its categories are not an array");
                continue;
            }

            if (familyData != nullptr && ! familyData->is_object())
            {
                logSkipped (where + ": its data is not an object");
                continue;
            }

            if (categoryNames != nullptr)
            {
                for (auto& category : *categoryNames)
                {
                    if (! category.is_string())
                    {
                        logSkipped (where + ": a category name that is not a string");
                        continue;
                    }

                    auto& categoryName = category.get_ref<const std::string&>();
                    // A category that is listed but absent from the family's data simply has no
                    // products. One that is present but not an array is logged and skipped.
                    auto* list = familyData != nullptr ? reader.member (*familyData, categoryName.c_str(), where) : nullptr;

                    if (list == nullptr)
                        continue;

                    if (! list->is_array())
                    {
                        logSkipped (where + ": the products of the category " + juce::String (categoryName) + " are not an array");
                        continue;
                    }

                    // Records come from the map built while streaming, in document order. Products
                    // under a family key or category name not listed here are never handed on.
                    if (auto found = products.find ({ familyKey, categoryName }); found != products.end())
                        for (auto& record : found->second)
                            family.records.push_back (record);
                }
            }

            families.push_back (std::move (family));
        }

        return true;
    }

    void readExtras (ListEntries& lists, CatalogueReader::Extras& extras)
    {
        // "NAME" and "URL" are both required strings; an entry lacking either is logged and
        // dropped.
        for (auto& entry : lists.autoDownloads)
        {
            std::string name, url;
            juce::String entryError;
            Reader entryReader (entryError);

            if (! entryReader.string (entry, "NAME", name, true, "An automatic download")
                || ! entryReader.string (entry, "URL", url, true, "An automatic download"))
            {
                logSkipped (entryError);
                continue;
            }

            // As with the lists below, fromUTF8 on c_str would stop at a NUL and keep only part of
            // the text.
            if (hasEmbeddedNul (name) || hasEmbeddedNul (url))
            {
                Orvo::log ("Catalogue: dropped an automatic download whose name or address holds a NUL", Orvo::logError);
                continue;
            }

            extras.autoDownloads.push_back ({ juce::String::fromUTF8 (name.c_str()), juce::String::fromUTF8 (url.c_str()) });
        }

        // One loop serves both string lists, pairing each member name used in messages with its
        // source and target.
        for (auto [memberName, entries, target] : { std::tuple<const char*, std::vector<Json>*, juce::StringArray*> { "delete-list", &lists.deleteList, &extras.deleteList },
                                                    std::tuple<const char*, std::vector<Json>*, juce::StringArray*> { "rename-list", &lists.renameList, &extras.renameList } })
        {
            for (auto& entry : *entries)
            {
                if (! entry.is_string())
                {
                    logSkipped ("an entry of \"" + juce::String (memberName) + "\" that is not a string");
                    continue;
                }

                // Text after a NUL would be cut off, leaving a different name than the server meant.
                if (hasEmbeddedNul (entry.get_ref<const std::string&>()))
                {
                    Orvo::log ("Catalogue: dropped an entry of \"" + juce::String (memberName) + "\" that holds a NUL", Orvo::logError);
                    continue;
                }

                target->add (juce::String::fromUTF8 (entry.get_ref<const std::string&>().c_str()));
            }
        }
    }
}

//==============================================================================
juce::int32 CatalogueReader::parseProductId (const std::string& text) noexcept
{
    // strtoll, then clamped: "-5000000000" gives the 32-bit minimum and "abc" gives 0. readProduct
    // checks the range before calling this, so there the clamp never alters the value.
    auto value = std::strtoll (text.c_str(), nullptr, 10);

    return static_cast<juce::int32> (juce::jlimit<long long> (std::numeric_limits<juce::int32>::min(),
                                                              std::numeric_limits<juce::int32>::max(),
                                                              value));
}

juce::Colour CatalogueReader::parseColour (const std::string& text)
{
    auto colour = juce::Colour::fromString (juce::String::fromUTF8 (text.c_str()));

    // A zero ARGB maps to the default colour. Any other value has its alpha forced to 0xff, so
    // "00336699" becomes opaque 0xff336699.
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
    // Set before the reads, because an absent "VERSION" leaves the string untouched.
    record.version = "0.0.0";

    // Chained with && so reading stops at the first fault. Members after it keep whatever they
    // held.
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

    // The text range is checked only once every member has the right type.
    if (! isProductIdInRange (id))
        return reader.fail (where + ": \"PRODUCT_ID\" is beyond 32 bits");

    if (! hasVersionPartsInRange (record.version))
        return reader.fail (where + ": \"VERSION\" has a number beyond 255");

    record.id = parseProductId (id);
    // Only the exact status "IN DEVELOPMENT" marks a product; any other or missing status does
    // not.
    record.inDevelopment = (status == "IN DEVELOPMENT");
    // Underscores become no-break spaces (U+00A0), so no line break is made there.
    record.displayName = juce::String::fromUTF8 (displayName.c_str()).replaceCharacter ('_', (juce::juce_wchar) 0xa0);
    record.primaryColour = parseColour (colour);

    // An empty payment date, or one starting "0000-" such as "0000-00-00", falls back to the
    // release date.
    if (record.paymentDate.empty() || record.paymentDate.rfind ("0000-", 0) == 0)
        record.paymentDate = record.releaseDate;

    return true;
}

bool CatalogueReader::read (const std::string& document, Target& target, Extras& extras, juce::String& error,
                            const std::function<bool()>& shouldStop)
{
    error.clear();
    // Cleared at once so that a failed read leaves extras empty. New lists are built in found and
    // moved in only on success.
    extras = {};

    // Products and list entries are taken one at a time while the text is read,
    // so that only their records are held beside it.
    ProductsByCategory products;
    ListEntries lists;
    size_t productCount = 0;

    Orvo::SafeJson::StreamOptions options;
    options.shouldStop = shouldStop;

    // Products sit at ["data", family, category, index] and list items at [list, index]. So
    // path[1] and path[2] below are the family key and the category name.
    options.isEntry = [] (const std::vector<std::string>& path)
    {
        return (path.size() == 4 && path[0] == "data")
            || (path.size() == 2 && (path[0] == "auto-downloads" || path[0] == "delete-list" || path[0] == "rename-list"));
    };

    options.onEntry = [&] (const std::vector<std::string>& path, bool inArray, Json&& entry, juce::String& reason)
    {
        // Entries of containers of the wrong kind are judged with their container.
        if (! inArray)
            return true;

        if (path[0] == "data")
        {
            // Every product entry is counted, including ones later skipped as bad, so the 20001st
            // entry under "data" refuses the document.
            if (++productCount > maximumProducts)
            {
                reason = "The catalogue holds more than " + juce::String ((juce::int64) maximumProducts) + " products";
                return false;
            }

            Instance record;
            juce::String productError;

            // A bad product is logged and dropped; returning true lets streaming go on.
            if (! readProduct (entry, record, productError))
            {
                logSkipped (productError);
                return true;
            }

            products[{ path[1], path[2] }].push_back (std::move (record));
            return true;
        }

        auto* list = lists.find (path[0]);

        if (list == nullptr)
            return true;

        // Only kept entries of that list count, and each list has its own limit.
        if (list->size() >= maximumListEntries)
        {
            reason = "\"" + juce::String (path[0]) + "\" holds more than " + juce::String ((juce::int64) maximumListEntries) + " entries";
            return false;
        }

        list->push_back (std::move (entry));
        return true;
    };

    Json root;

    if (! Orvo::SafeJson::stream (document, root, options, error))
    {
        // SafeJson messages with these prefixes become one fixed message. Others, such as the
        // limit reasons set above, pass through unchanged.
        if (error.startsWith ("not valid JSON") || error.startsWith ("nested"))
            error = "The catalogue is not valid JSON";

        return false;
    }

    // A fresh Reader over the cleared error, so the first document-level fault below becomes the
    // message.
    Reader reader (error);

    if (! root.is_object())
        return reader.fail ("The catalogue is not a JSON object");

    // A trailing list of the wrong kind is only logged. Its entries were already ignored, because
    // onEntry takes only array items.
    for (auto memberName : { "auto-downloads", "delete-list", "rename-list" })
        if (auto* list = reader.member (root, memberName, "The catalogue"); list != nullptr && ! list->is_array())
            logSkipped ("\"" + juce::String (memberName) + "\", which is not an array");

    std::vector<FamilyRecords> families;

    if (! readFamilies (root, reader, products, families))
        return false;

    Extras found;
    readExtras (lists, found);

    // registerFamily comes before the family's products, even when the family has none.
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
