/*
 * Builds the JSON documents the API sends: the owned-products catalogue, a product's file list and
 * product document, and the update manifest. Each reads products from the server data and sizes,
 * checksums, stamps and storage paths from the prepared content store. Storage paths become
 * addresses through pathOf(), which points at the "/served/" copy whenever a fault rule matches
 * it. Ordered JSON keeps members in the order they are set.
 */
#include "server/DocumentBuilder.h"
#include "server/TextTools.h"

#include <juce_cryptography/juce_cryptography.h>

namespace server
{

DocumentBuilder::DocumentBuilder (const ServerData& dataToUse, const ContentStore& contentToUse, const FaultRules& faultsToUse)
    : data (dataToUse), content (contentToUse), faults (faultsToUse)
{
}

std::string DocumentBuilder::pathOf (const std::string& storagePath) const
{
    auto path = "/" + storagePath;
    // "files/1001/a.bin" becomes "/files/1001/a.bin", or "/served/files/1001/a.bin" when a fault
    // rule matches the latter, so the rule applies when the client fetches that file.
    return faults.matches ("/served" + path) ? "/served" + path : path;
}

std::string DocumentBuilder::addressOf (const ContentFile& file, const std::string& baseUrl) const
{
    auto address = baseUrl + TextTools::escapePath (pathOf (file.storagePath));
    // The query is appended unescaped after the escaped path.
    return file.query.empty() ? address : address + "?" + file.query;
}

std::string DocumentBuilder::pictureReference (const std::string& storagePath, const std::string& baseUrl, bool absolute) const
{
    // An empty storage path means there is no picture, and it gives an empty reference.
    if (storagePath.empty())
        return {};

    auto path = TextTools::escapePath (pathOf (storagePath));
    return absolute ? baseUrl + path : path;
}

//==============================================================================
nlohmann::ordered_json DocumentBuilder::productObject (const Product& product, const std::string& baseUrl) const
{
    auto* family = data.findFamily (product.familyKey);
    // prepare() makes an entry for every product of the data, so stored is dereferenced below
    // without a check.
    auto* stored = content.getProduct (product.id);

    // A non-negative paymentDaysAgo makes the date relative to now: 3 gives now minus 259,200,000
    // ms. Otherwise the data's fixed date is used.
    auto paymentDate = product.paymentDaysAgo >= 0
                         ? TextTools::toDate (juce::Time::currentTimeMillis() - (juce::int64) product.paymentDaysAgo * 86400 * 1000)
                         : product.paymentDate;

    nlohmann::ordered_json object;
    object["PRODUCT_ID"] = std::to_string (product.id);
    object["FAMILY"] = family != nullptr ? family->name : std::string();
    object["CATEGORY"] = product.category;
    object["STATUS"] = product.inDevelopment ? "IN DEVELOPMENT" : "RELEASED";
    object["DISPLAY_NAME"] = product.displayName;
    object["VERSION"] = product.version;
    object["FREE"] = product.free;
    // LOGO and PELIO_LOGO are relative paths; the screenshot is an absolute URL.
    object["LOGO"] = pictureReference (stored->icon, baseUrl, false);
    object["PRIMARY_COLOR"] = product.colour;
    object["MIN_WIN"] = product.minimumWindows;
    object["PELIO_REQUIREMENTS"] = product.requirements;
    object["PELIO_PARENTS"] = product.parents;
    object["PELIO_LOGO"] = pictureReference (stored->logo, baseUrl, false);
    object["PELIO_SCREENSHOT"] = pictureReference (stored->screenshot, baseUrl, true);
    object["PELIO_DESCRIPTION"] = product.description;
    object["LAST_MODIFICATION"] = stored->lastModification;
    object["RELEASEDATE"] = product.releaseDate;
    object["PAYMENT_DATE"] = paymentDate;
    return object;
}

nlohmann::ordered_json DocumentBuilder::catalogue (const AccountSpec& account, const std::string& baseUrl) const
{
    nlohmann::ordered_json document;
    document["families"] = nlohmann::ordered_json::array();
    document["familyNames"] = nlohmann::ordered_json::object();
    document["categories"] = nlohmann::ordered_json::object();
    document["data"] = nlohmann::ordered_json::object();

    for (auto& family : data.families)
    {
        nlohmann::ordered_json categories = nlohmann::ordered_json::array();
        nlohmann::ordered_json byCategory = nlohmann::ordered_json::object();

        for (auto& category : family.categories)
        {
            auto products = nlohmann::ordered_json::array();

            // Products appear in data order within each family and category, and only those the
            // account owns.
            for (auto& product : data.products)
                if (product.familyKey == family.key && product.category == category && ServerData::owns (account, product.id))
                    products.push_back (productObject (product, baseUrl));

            if (! products.empty())
            {
                categories.push_back (category);
                byCategory[category] = products;
            }
        }

        // A family appears only when the account owns something of it.
        if (categories.empty())
            continue;

        document["families"].push_back (family.key);
        document["familyNames"][family.key] = family.name;
        document["categories"][family.key] = categories;
        document["data"][family.key] = byCategory;
    }

    // The auto-downloads, delete-list and rename-list members appear only when they are non-empty.
    if (! content.getAutoDownloads().empty())
    {
        auto list = nlohmann::ordered_json::array();

        for (auto& file : content.getAutoDownloads())
            list.push_back ({ { "NAME", file.name }, { "URL", addressOf (file, baseUrl) } });

        document["auto-downloads"] = list;
    }

    if (! data.deleteList.empty())
        document["delete-list"] = data.deleteList;

    if (! data.renameList.empty())
        document["rename-list"] = data.renameList;

    return document;
}

nlohmann::ordered_json DocumentBuilder::fileEntries (const ProductContent& stored) const
{
    auto files = nlohmann::ordered_json::array();

    for (auto& file : stored.files)
    {
        nlohmann::ordered_json entry;
        entry["NAME"] = file.name;

        if (file.hasModificationTime)
            entry["MTIME"] = TextTools::toIsoTime (file.modificationTime);

        entry["SIZE"] = file.size;
        entry["CRC32C"] = file.crc32c;
        files.push_back (entry);
    }

    return files;
}

nlohmann::ordered_json DocumentBuilder::fileList (const Product& product, const std::string& baseUrl) const
{
    auto& stored = *content.getProduct (product.id);
    nlohmann::ordered_json urls = nlohmann::ordered_json::object();

    // Addresses are keyed by the decimal CRC-32C, so files with the same checksum share one key
    // and the later file's address is kept.
    for (auto& file : stored.files)
        urls[std::to_string (file.crc32c)] = addressOf (file, baseUrl);

    nlohmann::ordered_json document;
    document["urls"] = urls;
    document["files"] = fileEntries (stored);
    document["total_length"] = stored.totalLength;
    return document;
}

nlohmann::ordered_json DocumentBuilder::productDocument (const Product& product) const
{
    auto& stored = *content.getProduct (product.id);

    nlohmann::ordered_json document;
    document["last_modification"] = stored.lastModification;
    document["files"] = fileEntries (stored);
    document["total_length"] = stored.totalLength;
    return document;
}

nlohmann::ordered_json DocumentBuilder::updateManifest (const std::string& runningVersion, const std::string& offeredVersion,
                                                        const std::string& baseUrl, const std::optional<std::string>& checksumReplacement) const
{
    auto* installer = content.getUpdateInstaller();

    // No offer, an offer equal to the running version, or no installer in the content gives both
    // members empty.
    if (offeredVersion.empty() || offeredVersion == runningVersion || installer == nullptr)
        return { { "version", "" }, { "url_win", "" } };

    nlohmann::ordered_json manifest = { { "version", offeredVersion }, { "url_win", addressOf (*installer, baseUrl) } };
    // A given replacement wins, including "", which leaves "sha256" out. Otherwise the hash is
    // computed from the installer file as it lies on disk.
    auto checksum = checksumReplacement.value_or (juce::SHA256 (installer->file).toHexString().toStdString());

    if (! checksum.empty())
        manifest["sha256"] = checksum;

    return manifest;
}

} // namespace server
