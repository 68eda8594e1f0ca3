#pragma once

#include "products/jobs/Filesystem.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace product
{

//==============================================================================
/**
    A product's file-list document, read apart from the product it belongs to:
    the file records in list order, the download URL of each checksum, and the
    product's total length when the document gives one.

    The server's names are checked here already (ContentPath::checkNameBytes):
    an entry whose name does not begin with a placeholder token, or whose rest
    would not lie strictly inside the token's folder, is left out and its name
    reported, so no later step ever sees it.
    Entries for ".nksf" files and for "$nks_system$" are left out silently.

    Any thread may use it; it does not touch the file system.
*/
struct FileList
{
    std::vector<Filesystem::File> files;
    std::unordered_map<juce::uint32, std::string> urls;
    std::optional<juce::int64> totalLength;

    /** Reads a document. Returns false, leaving result empty, for empty text, text
        that is not JSON, and a root that is not an object. Entries that are not
        usable (a refused name, a missing or negative size, a checksum that is not
        an unsigned 32-bit number) are left out; refused names are added to
        refusedNames with the reason.
    */
    static bool read (const juce::String& text, FileList& result, juce::StringArray& refusedNames);

    /** The document as the cache keeps it: compact, without "urls". Empty text
        when the text is not a JSON object.
    */
    static juce::String withoutUrls (const juce::String& text);

    /** True for the entries that never become part of a product's file list. */
    static bool isExcluded (const juce::String& name);
};

} // namespace product
