/*
 * Holds the catalogue: the family names kept sorted, the product records keyed by id along with
 * their order of arrival, and a map from folder tokens to folders that content paths are resolved
 * with. Records are held by shared pointer, so find and getFamilyProducts hand out owners, while
 * get returns a reference and falls back to one fixed unknown record. Only the folder map takes a
 * lock; the families, records and order do not.
 */
#include "products/ProductCatalogue.h"
#include "platform/Locations.h"
#include "services/Logging.h"

ProductCatalogue::ProductCatalogue()
{
    // Seeds the two built-in tokens so that paths using them resolve before any family folder is
    // set.
    resetFolders();
}

//==============================================================================
bool ProductCatalogue::addFamily (const juce::String& family)
{
    if (families.contains (family))
        return false;

    families.add (family);
    // Sorted ignoring case after each addition.
    families.sort (true);
    return true;
}

void ProductCatalogue::add (product::Instance&& record)
{
    // The id goes into order on every add, so a repeated id is listed twice there while records
    // keeps one.
    order.push_back (record.id);

    // An id listed twice gets the later record; the earlier one is nobody's yet.
    auto id = record.id;
    records[id] = std::make_shared<product::Instance> (std::move (record));
}

void ProductCatalogue::clear()
{
    families.clear();
    // Clearing puts the two built-in tokens back rather than leaving the map empty.
    resetFolders();
    records.clear();
    order.clear();
}

//==============================================================================
product::Instance& ProductCatalogue::get (juce::int32 productId)
{
    if (auto found = records.find (productId); found != records.end())
        return *found->second;

    // Callers always get a reference: an unknown id is logged and answered with the single
    // placeholder record, so anything written through it lands there.
    Orvo::log ("Unknown product id: " + juce::String (productId), Orvo::logError);
    return unknownProduct;
}

std::shared_ptr<product::Instance> ProductCatalogue::find (juce::int32 productId) const
{
    if (auto found = records.find (productId); found != records.end())
        return found->second;

    return {};
}

std::vector<std::shared_ptr<product::Instance>> ProductCatalogue::getFamilyProducts (const juce::String& family) const
{
    std::vector<std::shared_ptr<product::Instance>> found;

    // Results come in the map's order, not the catalogue's order.
    for (auto& [id, record] : records)
        if (juce::String (record->family) == family)
            found.push_back (record);

    return found;
}

//==============================================================================
void ProductCatalogue::resetFolders()
{
    const juce::ScopedLock sl (folderLock);
    folders.clear();
    folders["$tmp$"] = Locations::getTemporaryFolder().getFullPathName();
    folders["$app$"] = Locations::getCommonApplicationDataFolder().getChildFile ("Orvo").getFullPathName();
}

void ProductCatalogue::setFolder (const juce::String& token, const juce::String& folder)
{
    const juce::ScopedLock sl (folderLock);

    // An empty folder removes the token, so paths that use it no longer resolve.
    if (folder.isEmpty())
        folders.erase (token);
    else
        folders[token] = folder;
}

juce::String ProductCatalogue::getFamilyFolder (const juce::String& family) const
{
    const juce::ScopedLock sl (folderLock);

    if (auto found = folders.find (getFamilyToken (family)); found != folders.end())
        return found->second;

    return {};
}

ContentPath::FolderMap ProductCatalogue::getFolders() const
{
    const juce::ScopedLock sl (folderLock);
    // Returned as a copy so that it stays usable after the lock is released.
    return folders;
}

juce::String ProductCatalogue::resolvePlaceholders (const juce::String& path, bool ignoreCase) const
{
    // A path without '$' is returned as it is, without taking the lock.
    if (! path.containsChar ('$'))
        return path;

    auto result = path;

    {
        const juce::ScopedLock sl (folderLock);

        for (auto& [token, folder] : folders)
            result = ignoreCase ? result.replace (token, folder, true) : result.replace (token, folder);
    }

    // A '$' left over means a token with no folder; for example "$lib$/a.wav" with no "$lib$"
    // entry gives an empty result.
    return result.containsChar ('$') ? juce::String() : result;
}
