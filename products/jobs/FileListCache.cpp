/*
 * Locates and maintains the on-disk cache of product file lists, one JSON file per product id.
 * write stores only what FileList::withoutUrls produces, and findReadable returns a file only once
 * it passes link and size limits like those the reader applies.
 */
#include "products/jobs/FileListCache.h"
#include "platform/Locations.h"
#include "platform/PrivateFile.h"
#include "products/jobs/FileList.h"

namespace product
{

juce::File FileListCache::getFolder()
{
    auto folder = Locations::getApplicationDataFolder().getChildFile ("cache").getChildFile ("products");
    // The result is ignored; a folder that cannot be made shows up later as a failed write or a
    // missing file.
    folder.createDirectory();
    return folder;
}

juce::File FileListCache::getFile (juce::int32 productId)
{
    return getFolder().getChildFile (juce::String (productId) + ".json");
}

bool FileListCache::write (juce::int32 productId, const juce::String& text)
{
    auto cached = FileList::withoutUrls (text);

    // Text that is not a file list leaves any earlier copy untouched.
    if (cached.isEmpty())
        return false;

    return PrivateFile::replaceWithText (getFile (productId), cached);
}

juce::File FileListCache::findReadable (juce::int32 productId)
{
    auto file = getFile (productId);

    // Our own cache: anything there that is not a plain file of ours is ignored.
    if (! file.existsAsFile() || file.isSymbolicLink() || file.getSize() > FileList::maximumDocumentSize)
        return {};

    return file;
}

} // namespace product
