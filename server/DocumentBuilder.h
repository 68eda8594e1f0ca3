#pragma once

#include "server/ContentStore.h"
#include "server/FaultRules.h"
#include "server/ServerData.h"

#include "services/Json.h"

#include <optional>

namespace server
{

/**
    Builds the documents of the protocol: the catalogue of an account, a
    product's file list with download addresses, the product document and the
    update manifest.

    Addresses are absolute and use the base URL the request came in on, so
    that the same documents work on every port nginx listens on. A file or
    picture whose path a fault rule matches is handed out at its "/served/"
    address (streamed by the API service, where the rule applies); every other
    one at its static address, served by nginx.

    Any thread may call it.
*/
class DocumentBuilder
{
public:
    DocumentBuilder (const ServerData& data, const ContentStore& content, const FaultRules& faults);

    /** The "/products/owned/" document for an account. */
    nlohmann::ordered_json catalogue (const AccountSpec& account, const std::string& baseUrl) const;

    /** The "/products/urls/..." document: "urls", "files", "total_length". */
    nlohmann::ordered_json fileList (const Product& product, const std::string& baseUrl) const;

    /** The "/products/list/..." document: "files", "total_length", "last_modification". */
    nlohmann::ordered_json productDocument (const Product& product) const;

    /** The "/update/..." manifest: an offer when one is made and differs from the running
        version, with the installer's SHA-256 as "sha256" (or the replacement; an empty
        replacement leaves the member out).
    */
    nlohmann::ordered_json updateManifest (const std::string& runningVersion, const std::string& offeredVersion, const std::string& baseUrl,
                                           const std::optional<std::string>& checksumReplacement = std::nullopt) const;

    /** The address of a stored file. */
    std::string addressOf (const ContentFile& file, const std::string& baseUrl) const;

private:
    nlohmann::ordered_json productObject (const Product& product, const std::string& baseUrl) const;
    nlohmann::ordered_json fileEntries (const ProductContent& content) const;
    std::string pictureReference (const std::string& storagePath, const std::string& baseUrl, bool absolute) const;
    std::string pathOf (const std::string& storagePath) const;

    const ServerData& data;
    const ContentStore& content;
    const FaultRules& faults;
};

} // namespace server
