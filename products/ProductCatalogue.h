#pragma once

#include "products/ContentPath.h"
#include "products/Instance.h"

#include <memory>
#include <unordered_map>
#include <vector>

//==============================================================================
/**
    The account's products as the last catalogue listed them: the records by
    id and in the catalogue's order, the families in name order, the folders of
    the placeholder tokens ("$tmp$", "$app$" and one per family), and the shared
    default record handed out for an unknown id.

    Threads: records and families are added, replaced and cleared on the message
    thread only; readers on other threads find records by id (held by shared
    pointer, so a reload never frees one under a job). The placeholder map sits
    under a lock of its own, and its members may be called from any thread.
*/
class ProductCatalogue
{
public:
    using Records = std::unordered_map<juce::int32, std::shared_ptr<product::Instance>>;

    ProductCatalogue();

    //==============================================================================
    /** Adds a family; false when it is known already. Message thread. */
    bool addFamily (const juce::String& family);

    /** Adds a record at the end of the order; an id listed twice gets the later record. Message thread. */
    void add (product::Instance&& record);

    /** Lets go of the records, the families and the families' folders. Message thread. */
    void clear();

    bool isEmpty() const noexcept { return records.empty() && families.isEmpty(); }

    //==============================================================================
    /** The record of a product; for an unknown id the shared default record (and an
        error-level log line).
    */
    product::Instance& get (juce::int32 productId);

    /** The record of a product, held; null for an unknown id. */
    std::shared_ptr<product::Instance> find (juce::int32 productId) const;

    bool contains (juce::int32 productId) const { return records.find (productId) != records.end(); }

    /** Every record of a family, held. */
    std::vector<std::shared_ptr<product::Instance>> getFamilyProducts (const juce::String& family) const;

    const Records& getRecords() const noexcept { return records; }
    const std::vector<juce::int32>& getOrder() const noexcept { return order; }
    const juce::StringArray& getFamilies() const noexcept { return families; }

    //==============================================================================
    /** The placeholder token of a family: "$" + family in lower case + "$". */
    static juce::String getFamilyToken (const juce::String& family) { return "$" + family.toLowerCase() + "$"; }

    /** Sets the folder of a token; an empty folder removes it. Any thread. */
    void setFolder (const juce::String& token, const juce::String& folder);

    /** The folder of a family's token, empty when unknown. Any thread. */
    juce::String getFamilyFolder (const juce::String& family) const;

    /** A copy of the placeholder map. Any thread. */
    ContentPath::FolderMap getFolders() const;

    /** Replaces every known token of the path by its folder. A path without "$" comes
        back unchanged; one with a "$" left after the replacement gives empty text.
        Any thread.
    */
    juce::String resolvePlaceholders (const juce::String& path, bool ignoreCase) const;

private:
    void resetFolders();

    Records records;
    std::vector<juce::int32> order;
    juce::StringArray families;
    product::Instance unknownProduct;

    mutable juce::CriticalSection folderLock;
    ContentPath::FolderMap folders;

    JUCE_DECLARE_NON_COPYABLE (ProductCatalogue)
};
