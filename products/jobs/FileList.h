#pragma once

#include "products/jobs/Filesystem.h"

#include <functional>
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

    /** Reads a document, a piece at a time, so that only the records are held
        beside the text. Returns false, leaving result empty, for empty text, text
        that is not JSON, a root that is not an object, a list of more than
        maximumEntries files or addresses, and when shouldStop answers true while
        it reads. Entries with a refused name are left out; entries whose numbers
        are missing, out of range or of the wrong kind (or that have no name) stay
        as files that are not usable (see Filesystem::File::isUsable), so that the
        product counts them as failed. Both are added to refusedNames with the reason.
    */
    static bool read (const juce::String& text, FileList& result, juce::StringArray& refusedNames, const std::function<bool()>& shouldStop = {});

    /** The most files, and the most addresses, that one list may hold: many times
        the files of the largest product, while their records stay within tens of
        megabytes.
    */
    static constexpr size_t maximumEntries = 250000;

    /** The largest file-list document taken from the server or the cache: a list of
        maximumEntries files with their addresses stays below it.
    */
    static constexpr juce::int64 maximumDocumentSize = 64 * 1024 * 1024;

    /** The text of a cached document: empty when the file is a link, not a plain
        file, or larger than maximumDocumentSize (never more is read).
    */
    static juce::String readCachedDocument (const juce::File& file);

    /** The document as the cache keeps it: compact, without "urls". Empty text
        when the text is not a JSON object.
    */
    static juce::String withoutUrls (const juce::String& text);

    /** True for the entries that never become part of a product's file list. */
    static bool isExcluded (const juce::String& name);
};

} // namespace product
