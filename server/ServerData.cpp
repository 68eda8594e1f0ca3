/*
 * Loads and checks the test server's JSON data file: families, products with their images,
 * installer and files, accounts, automatic downloads, delete and rename lists, update and release
 * notes. Small readers turn members into typed values and call fail on any problem. fail throws
 * DataError, which load catches and reports with the file name and a context prefix for the item
 * being read. Families must be read before products, and all products before requirements, parents
 * and accounts are checked, because those checks look items up by key or id. The seed feeds a hash
 * of each file's name, so sizes and times in ranges come out the same on each load.
 */
#include "server/ServerData.h"
#include "server/TextTools.h"
#include "services/SafeJson.h"

#include "services/Json.h"

#include <set>
#include <stdexcept>

namespace server
{

namespace
{
    using json = nlohmann::json;

    // A distinct exception type for data errors; load catches it as std::exception along with any
    // library exception.
    struct DataError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    [[noreturn]] void fail (const std::string& message)
    {
        throw DataError (message);
    }

    /** The member, or null when it is missing or null; a required member must be there. */
    const json* findMember (const json& object, const char* key, bool required)
    {
        // A member given as null counts as missing, so "x": null takes the fallback or, when
        // required, fails.
        auto member = object.find (key);

        if (member != object.end() && ! member->is_null())
            return &*member;

        if (required)
            fail (std::string ("missing \"") + key + "\"");

        return nullptr;
    }

    [[noreturn]] void failType (const char* key, const char* expected)
    {
        fail (std::string ("\"") + key + "\" must be " + expected);
    }

    // A present member of the wrong type is an error and never falls back.
    std::string getString (const json& object, const char* key, const std::string& fallback, bool required = false)
    {
        auto* member = findMember (object, key, required);

        if (member != nullptr && ! member->is_string())
            failType (key, "a string");

        return member != nullptr ? member->get<std::string>() : fallback;
    }

    // Only integer JSON numbers pass, so 3.0 is rejected.
    juce::int64 getInteger (const json& object, const char* key, juce::int64 fallback, bool required = false)
    {
        auto* member = findMember (object, key, required);

        if (member != nullptr && ! member->is_number_integer())
            failType (key, "an integer");

        return member != nullptr ? member->get<juce::int64>() : fallback;
    }

    bool getBool (const json& object, const char* key, bool fallback)
    {
        auto* member = findMember (object, key, false);

        if (member != nullptr && ! member->is_boolean())
            failType (key, "true or false");

        return member != nullptr ? member->get<bool>() : fallback;
    }

    /** An array whose items all pass the check, converted to T. */
    template <typename T>
    std::vector<T> getArray (const json& object, const char* key, bool (json::*check)() const noexcept, const char* expected)
    {
        std::vector<T> result;
        auto* member = findMember (object, key, false);

        if (member == nullptr)
            return result;

        if (! member->is_array())
            failType (key, expected);

        for (auto& item : *member)
        {
            if (! (item.*check)())
                failType (key, expected);

            result.push_back (item.get<T>());
        }

        return result;
    }

    std::vector<std::string> getStrings (const json& object, const char* key)
    {
        return getArray<std::string> (object, key, &json::is_string, "an array of strings");
    }

    std::vector<int> getIds (const json& object, const char* key)
    {
        return getArray<int> (object, key, &json::is_number_integer, "an array of product ids");
    }

    // A missing, null or empty string gives the fallback; anything else must parse as an ISO time.
    juce::int64 getTime (const json& object, const char* key, juce::int64 fallback)
    {
        auto text = getString (object, key, {});

        if (text.empty())
            return fallback;

        juce::int64 result = 0;

        if (! TextTools::parseIsoTime (text, result))
            fail (std::string ("\"") + key + "\" must be a time such as 2024-03-18T10:15:00Z");

        return result;
    }

    /** A file-list NAME must be a placeholder token and a relative path that stays below it. */
    void checkName (const std::string& name)
    {
        // Four characters is the shortest length that can pass the later checks, though even
        // "$a$/" then fails on its empty path.
        if (name.size() < 4 || name[0] != '$')
            fail ("file name must begin with a placeholder token: " + name);

        auto tokenEnd = name.find ('$', 1);

        // For "$app$/x.exe" the second '$' is at 4 and '/' follows at 5, which passes; "$$/x"
        // fails because its token is empty.
        if (tokenEnd == std::string::npos || tokenEnd == 1 || tokenEnd + 1 >= name.size() || name[tokenEnd + 1] != '/')
            fail ("file name must begin with \"$token$/\": " + name);

        for (size_t i = 1; i < tokenEnd; ++i)
            if (! ((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9') || name[i] == '_'))
                fail ("placeholder tokens are lower-case words: " + name);

        // Backslash is refused, so '/' is the only separator the segment check below has to
        // handle.
        for (auto c : name)
            if ((unsigned char) c < 32 || c == '\\' || c == '?' || c == '*')
                fail ("file name holds a character that is not allowed: " + name);

        // Each '/'-separated part after the token must be non-empty and neither "." nor "..", so
        // "a//b", a trailing slash and climbing out all fail.
        auto path = name.substr (tokenEnd + 2);
        size_t start = 0;

        for (;;)
        {
            auto slash = path.find ('/', start);
            auto segment = path.substr (start, slash == std::string::npos ? std::string::npos : slash - start);

            if (segment.empty() || segment == "." || segment == "..")
                fail ("file name has an empty, \".\" or \"..\" part: " + name);

            if (slash == std::string::npos)
                break;

            start = slash + 1;
        }
    }

    /** Picks a size from a number or a [minimum, maximum] pair, the same on every start. */
    juce::int64 chooseSize (const json& size, juce::uint64 key)
    {
        // A plain integer is used as it stands.
        if (size.is_number_integer())
            return size.get<juce::int64>();

        if (size.is_array() && size.size() == 2 && size[0].is_number_integer() && size[1].is_number_integer())
        {
            auto low = size[0].get<juce::int64>();
            auto high = size[1].get<juce::int64>();

            // For [100, 200] and key 1234 the result is 100 + 1234 % 101 = 122. A reversed or
            // negative pair falls through to the error.
            if (low >= 0 && high >= low)
                return low + (juce::int64) (key % (juce::uint64) (high - low + 1));
        }

        fail ("\"size\" must be a byte count or a [minimum, maximum] pair");
    }

    // Pads the number to the digit count of count, but to at least two digits. With count 5, file
    // 3 becomes "03"; with count 1000, file 7 becomes "0007". Only the first "{n}" is replaced.
    std::string numbered (const std::string& pattern, int number, int count)
    {
        auto text = std::to_string (number);
        auto width = std::max<size_t> (2, std::to_string (count).size());

        while (text.size() < width)
            text = "0" + text;

        auto result = pattern;
        auto at = result.find ("{n}");

        if (at != std::string::npos)
            result.replace (at, 3, text);

        return result;
    }

    /** Reads one "files" entry, which may stand for several numbered files. */
    void readFiles (const json& entry, juce::uint64 seed, int productId, juce::int64 modified, std::vector<FileSpec>& files)
    {
        if (! entry.is_object())
            fail ("each file must be an object");

        // A single file keeps its name exactly, and every expanded name must still pass checkName.
        auto pattern = getString (entry, "name", {}, true);
        auto count = (int) getInteger (entry, "count", 1);
        auto text = getString (entry, "text", {});
        // The presence of "text" decides between text content and a size, so a text file needs no
        // "size" and gets its size from the text's length.
        auto hasText = entry.contains ("text");
        auto noTime = getBool (entry, "noMtime", false);
        auto fixedTime = getTime (entry, "mtime", 0);

        if (count < 1 || count > 100000)
            fail ("\"count\" must be between 1 and 100000: " + pattern);

        if (count > 1 && pattern.find ("{n}") == std::string::npos)
            fail ("numbered files need \"{n}\" in their name: " + pattern);

        for (int n = 1; n <= count; ++n)
        {
            FileSpec file;
            file.name = count > 1 ? numbered (pattern, n, count) : pattern;
            checkName (file.name);

            // The key chains the file name, the product id and the seed, so the same name under
            // another product or seed gives another size and time.
            auto key = TextTools::hash (file.name, TextTools::hash (std::to_string (productId), seed));

            if (hasText)
            {
                file.hasText = true;
                file.text = text;
                file.size = (juce::int64) text.size();
            }
            else
            {
                if (! entry.contains ("size"))
                    fail ("missing \"size\": " + pattern);

                file.size = chooseSize (entry["size"], key);
            }

            // noMtime only clears the flag; a time is still computed below.
            file.hasModificationTime = ! noTime;

            // Files of one product were changed at different times before the product's last change.
            file.modificationTime = fixedTime != 0 ? fixedTime
                                                   : modified - (juce::int64) ((key >> 16) % (30 * 86400)) * 1000;
            files.push_back (std::move (file));
        }
    }

    // An image is given either as a bare format string or as an object with a required "format"
    // and an optional "stamp". A missing or null image returns a default ImageSpec without a
    // format check.
    ImageSpec readImage (const json& images, const char* key, juce::int64 modified)
    {
        ImageSpec image;
        auto member = images.find (key);

        if (member == images.end() || member->is_null())
            return image;

        if (member->is_string())
        {
            image.format = member->get<std::string>();
        }
        else if (member->is_object())
        {
            image.format = getString (*member, "format", {}, true);
            image.stamp = getInteger (*member, "stamp", 0);
        }
        else
        {
            fail (std::string ("image \"") + key + "\" must be a format or an object");
        }

        if (image.format != "png" && image.format != "webp" && image.format != "svg")
            fail ("images are png, webp or svg");

        // A zero stamp defaults to the product's modification time in seconds, since modified is
        // held in milliseconds.
        if (image.stamp == 0)
            image.stamp = modified / 1000;

        return image;
    }

    Product readProduct (const json& item, juce::uint64 seed)
    {
        if (! item.is_object())
            fail ("each product must be an object");

        Product product;
        // id, family, category and name are required; the other members have fallbacks.
        product.id = (int) getInteger (item, "id", 0, true);
        product.familyKey = getString (item, "family", {}, true);
        product.category = getString (item, "category", {}, true);
        product.displayName = getString (item, "name", {}, true);
        product.version = getString (item, "version", "0.0.0");
        product.inDevelopment = getBool (item, "inDevelopment", false);
        product.free = getBool (item, "free", false);
        product.colour = getString (item, "color", {});
        product.minimumWindows = getString (item, "minWin", {});
        product.requirements = getIds (item, "requirements");
        product.parents = getIds (item, "parents");
        product.description = getString (item, "description", {});
        product.releaseDate = getString (item, "released", {});
        product.paymentDate = getString (item, "paymentDate", {});
        product.paymentDaysAgo = (int) getInteger (item, "paymentDaysAgo", -1);
        product.modified = getTime (item, "modified", 0);

        // "modified" is required in effect: a missing or empty time reads as 0 and is refused.
        if (product.modified == 0)
            fail ("missing \"modified\"");

        if (auto images = item.find ("images"); images != item.end() && ! images->is_null())
        {
            if (! images->is_object())
                fail ("\"images\" must be an object");

            product.icon = readImage (*images, "icon", product.modified);
            product.logo = readImage (*images, "logo", product.modified);
            product.screenshot = readImage (*images, "screenshot", product.modified);
        }

        // An installer's name follows the same placeholder rules as file names and must also end
        // in ".exe".
        if (auto installer = item.find ("installer"); installer != item.end() && ! installer->is_null())
        {
            if (! installer->is_object())
                fail ("\"installer\" must be an object");

            auto& spec = product.installer;
            spec.present = true;
            spec.name = getString (*installer, "name", {}, true);
            spec.binaryName = getString (*installer, "binary", {});
            spec.formats = getStrings (*installer, "formats");
            spec.applicationPath = getString (*installer, "application", {});
            spec.exitCode = (int) getInteger (*installer, "exitCode", 0);
            checkName (spec.name);

            if (! juce::String (spec.name).endsWithIgnoreCase (".exe"))
                fail ("installer names end in \".exe\"");

            // Exactly one of "binary" and "application" may be set; both or neither fail.
            if (spec.binaryName.empty() == spec.applicationPath.empty())
                fail ("an installer writes either plug-in binaries (\"binary\") or an application (\"application\")");

            if (spec.exitCode < 0 || spec.exitCode > 255)
                fail ("\"exitCode\" must be between 0 and 255");

            for (auto& format : spec.formats)
                if (format != "VST" && format != "VST3" && format != "AAX")
                    fail ("plug-in formats are VST, VST3 and AAX");
        }

        // Each entry may expand to many numbered files, all appended in order to product.files.
        if (auto files = item.find ("files"); files != item.end() && ! files->is_null())
        {
            if (! files->is_array())
                fail ("\"files\" must be an array");

            for (auto& entry : *files)
                readFiles (entry, seed, product.id, product.modified, product.files);
        }

        return product;
    }

    // The path is resolved against the data file's folder. A missing file sets error, and the
    // caller treats a non-empty error as failure whatever text comes back.
    juce::String readNotes (const juce::File& dataFolder, const std::string& path, juce::String& error)
    {
        auto file = dataFolder.getChildFile (path);

        if (! file.existsAsFile())
            error = "release notes not found: " + file.getFullPathName();

        return file.loadFileAsString();
    }
}

//==============================================================================
bool ServerData::load (const juce::File& file, juce::String& error)
{
    json root;

    if (! file.existsAsFile())
    {
        error = "data file not found: " + file.getFullPathName();
        return false;
    }

    if (! Orvo::SafeJson::parse (file.loadFileAsString().toStdString(), root, true) || ! root.is_object())
    {
        error = "data file is not a JSON object: " + file.getFullPathName();
        return false;
    }

    std::string context;

    try
    {
        // The seed defaults to 1 and is read before products because every file's size and time
        // depend on it.
        seed = (juce::uint64) getInteger (root, "seed", 1);

        for (auto& item : root.value ("families", json::array()))
        {
            Family family;
            family.key = getString (item, "key", {}, true);
            family.name = getString (item, "name", {}, true);
            family.categories = getStrings (item, "categories");
            // context is set only after key and name have been read, so an error in those two
            // members carries the previous item's prefix.
            context = "family " + family.key + ": ";

            // A key is refused when upper-casing it changes it, so "Abc" fails while "ABC_1"
            // passes.
            if (family.key != juce::String (family.key).toUpperCase().toStdString())
                fail ("family keys are upper case");

            if (findFamily (family.key) != nullptr)
                fail ("family listed twice");

            families.push_back (std::move (family));
        }

        for (auto& item : root.value ("products", json::array()))
        {
            context = "product " + (item.is_object() ? item.value ("name", std::string()) : std::string()) + ": ";
            auto product = readProduct (item, seed);
            // The returned pointer points into families, which does not grow while products are
            // read, so it stays valid here.
            auto* family = findFamily (product.familyKey);

            if (family == nullptr)
                fail ("unknown family " + product.familyKey);

            if (std::find (family->categories.begin(), family->categories.end(), product.category) == family->categories.end())
                fail ("category " + product.category + " is not one of its family's");

            if (findProduct (product.id) != nullptr)
                fail ("product id used twice");

            // File names, including the installer's, must be unique within one product only; two
            // products may share names.
            std::set<std::string> names;

            for (auto& spec : product.files)
                if (! names.insert (spec.name).second)
                    fail ("file listed twice: " + spec.name);

            if (product.installer.present && ! names.insert (product.installer.name).second)
                fail ("installer name is also a file name");

            products.push_back (std::move (product));
        }

        context = {};

        // Requirements and parents are checked only after all products are loaded, so a product
        // may name one listed after it; naming itself is refused.
        for (auto& product : products)
            for (auto id : product.requirements)
                if (id == product.id || findProduct (id) == nullptr)
                    fail ("product " + std::to_string (product.id) + " requires unknown product " + std::to_string (id));

        for (auto& product : products)
            for (auto id : product.parents)
                if (id == product.id || findProduct (id) == nullptr)
                    fail ("product " + std::to_string (product.id) + " has unknown parent " + std::to_string (id));

        for (auto& item : root.value ("accounts", json::array()))
        {
            AccountSpec account;
            // Emails are lower-cased before the duplicate check, so addresses that differ only in
            // case count as the same account.
            account.email = juce::String (getString (item, "email", {}, true)).toLowerCase().toStdString();
            account.firstName = getString (item, "firstName", {});
            account.fullName = getString (item, "fullName", {});
            context = "account " + account.email + ": ";

            // The string "all" marks an account that owns every product; any other value must be
            // an array of known product ids.
            if (item.contains ("owns") && item["owns"].is_string() && item["owns"] == "all")
                account.ownsEverything = true;
            else
                account.owned = getIds (item, "owns");

            for (auto id : account.owned)
                if (findProduct (id) == nullptr)
                    fail ("owns unknown product " + std::to_string (id));

            for (auto& other : accounts)
                if (other.email == account.email)
                    fail ("account listed twice");

            accounts.push_back (std::move (account));
        }

        context = "auto-downloads: ";

        for (auto& item : root.value ("autoDownloads", json::array()))
        {
            std::vector<FileSpec> files;
            // Automatic downloads use product id 0 and a fixed modification time in place of a
            // product's, so their derived size and time depend only on name and seed.
            readFiles (item, seed, 0, (juce::int64) 1700000000 * 1000, files);

            // A "count" above 1 expands to several files and is refused here.
            if (files.size() != 1)
                fail ("each automatic download is one file");

            autoDownloads.push_back ({ files.front() });
        }

        context = {};
        deleteList = getStrings (root, "deleteList");
        renameList = getStrings (root, "renameList");

        // "update" is read only when it is an object; any other value leaves the update at its
        // defaults without an error.
        if (auto member = root.find ("update"); member != root.end() && member->is_object())
        {
            context = "update: ";
            update.version = getString (*member, "version", {});
            update.offered = getBool (*member, "offered", false);
            update.exitCode = (int) getInteger (*member, "exitCode", 0);

            if (update.exitCode < 0 || update.exitCode > 255)
                fail ("\"exitCode\" must be between 0 and 255");
        }

        if (auto member = root.find ("releaseNotes"); member != root.end() && member->is_object())
        {
            context = "release notes: ";

            for (auto& [family, path] : member->items())
            {
                if (! path.is_string())
                    fail ("each family names a markdown file");

                juce::String notesError;
                auto text = readNotes (file.getParentDirectory(), path.get<std::string>(), notesError);

                if (notesError.isNotEmpty())
                    fail (notesError.toStdString());

                // Family keys are lower-cased for the release-notes map, unlike the upper-case
                // keys in families.
                releaseNotes[juce::String (family).toLowerCase().toStdString()] = text.toStdString();
            }
        }
    }
    catch (const std::exception& e)
    {
        // The message reads as file name, then the context of the failing item, then the
        // exception's text.
        error = juce::String (file.getFileName()) + ": " + context + e.what();
        return false;
    }

    return true;
}

// Linear search. The pointer stays valid only until products next grows.
const Product* ServerData::findProduct (int id) const
{
    for (auto& product : products)
        if (product.id == id)
            return &product;

    return nullptr;
}

const Family* ServerData::findFamily (const std::string& key) const
{
    for (auto& family : families)
        if (family.key == key)
            return &family;

    return nullptr;
}

// An account marked as owning everything owns any id, even one that matches no product.
bool ServerData::owns (const AccountSpec& account, int productId)
{
    return account.ownsEverything
        || std::find (account.owned.begin(), account.owned.end(), productId) != account.owned.end();
}

} // namespace server
