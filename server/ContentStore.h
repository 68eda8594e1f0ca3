#pragma once

#include "server/ServerData.h"

#include <map>
#include <string>
#include <vector>

namespace server
{

/** A file the server hands out: content, picture or installer. */
struct ContentFile
{
    std::string name;                  // the file-list NAME; empty for pictures
    std::string storagePath;           // below the content folder and below "/" of the URLs: "files/1001/tarsel/..."
    juce::File file;                   // where it lies on disk
    juce::int64 size = 0;
    juce::uint32 crc32c = 0;
    bool hasModificationTime = true;
    juce::int64 modificationTime = 0;  // milliseconds since 1970
    std::string query;                 // added to its URL, without "?"; empty for none
};

/** What the server knows about one product's content. */
struct ProductContent
{
    std::vector<ContentFile> files;    // in list order; the installer first
    juce::int64 totalLength = 0;       // of the files a client keeps (see isLeftOut)
    std::string lastModification;      // changes whenever the list changes
    std::string icon, logo, screenshot; // storage paths of its pictures; empty for none
};

//==============================================================================
/**
    Generates the content of every product, picture and installer into a
    cache folder and describes it for the documents.

    Generation is deterministic: the bytes of each file follow from the data
    file's seed, the product and the file's name and size. A manifest in the
    cache folder remembers what was generated, so that a later start reuses
    every file that is still as expected and generates only what changed.

    prepare() runs once before the services start; afterwards the store is
    read-only and any thread may read it.
*/
class ContentStore
{
public:
    ContentStore() = default;

    /** Generates or reuses the content below folder. Returns false and says why on failure. */
    bool prepare (const ServerData& data, const juce::File& folder, juce::String& error);

    const ProductContent* getProduct (int id) const;

    /** The file at a storage path ("files/..." or "images/..."), or null. */
    const ContentFile* find (const std::string& storagePath) const;

    /** The files named by the catalogue's automatic downloads, in data order. */
    const std::vector<ContentFile>& getAutoDownloads() const   { return autoDownloads; }

    /** The application installer of the update offer, or null when the data offers none. */
    const ContentFile* getUpdateInstaller() const;

    /** Files whose NAME ends in ".nksf" (any case) or contains "$nks_system$" are
        listed by the server but left out by clients.
    */
    static bool isLeftOut (const std::string& name);

    /** True for names ending in ".exe" (any case). */
    static bool isInstaller (const std::string& name);

private:
    struct Source;

    bool place (ContentFile& file, const Source& source, juce::String& error);
    bool addPicture (const Product& product, const ImageSpec& spec, int kind, const char* role, std::string& storagePath, juce::String& error);
    void loadManifest();
    bool saveManifest (juce::String& error) const;

    juce::File root;
    juce::uint64 seed = 1;
    std::map<int, ProductContent> products;
    std::vector<ContentFile> autoDownloads;
    std::vector<ContentFile> pictures, extras;
    std::map<std::string, const ContentFile*> index;
    std::map<std::string, std::pair<std::string, juce::uint32>> manifest;   // storage path -> (key, crc)
    juce::int64 bytesGenerated = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentStore)
};

} // namespace server
