#pragma once

#include <juce_core/juce_core.h>

namespace product
{

//==============================================================================
/**
    The cache of product file lists: one JSON file per product in the
    application data folder's "cache/products", written by the download job
    and the metadata service without the lists' download addresses, and read
    when a product's list has not arrived from the server yet.

    Threads: any thread. A file is replaced in one step, so a reader sees the
    old list or the new one.
*/
class FileListCache
{
public:
    /** The application data folder + "cache/products", created when missing. */
    static juce::File getFolder();

    /** The cached list of a product: getFolder() + id + ".json". */
    static juce::File getFile (juce::int32 productId);

    /** Writes a file-list answer as compact JSON without its "urls", replacing an
        earlier copy. False for text that is no file list, or a failed write.
    */
    static bool write (juce::int32 productId, const juce::String& text);

    /** The product's cached list when there is one to read: a plain file of ours (no
        link) no larger than a file list can be. An empty File otherwise.
    */
    static juce::File findReadable (juce::int32 productId);

private:
    FileListCache() = delete;
};

} // namespace product
