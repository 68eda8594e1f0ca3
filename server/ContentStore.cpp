/*
 * Generates each product's files and pictures, plus the update installer, into a cache folder, and
 * records a key and CRC-32C for each file so that a later start can reuse files that still match.
 * prepare() drives everything. It loads the manifest, then describes each file's bytes as a
 * Source: literal text or a seeded pseudo-random stream. place() then either keeps the file
 * already on disk or rewrites it through a ".part" file. Only after every vector is complete does
 * prepare() fill the path index with pointers, and then it saves the manifest.
 */
#include "server/ContentStore.h"
#include "server/ImageMaker.h"
#include "server/InstallerScript.h"
#include "server/TextTools.h"
#include "products/jobs/Filesystem.h"
#include "services/SafeJson.h"

#include "services/Json.h"

#include <iostream>

namespace server
{

namespace
{
    // Raise when the way bytes are generated changes, so that old caches are regenerated.
    const std::string generatorVersion = "1";

    /** A fast, seekable-by-seed stream of pseudo-random numbers (splitmix64). */
    struct RandomBytes
    {
        // The same seed always yields the same stream, so each random file can be reproduced from
        // its seed and size alone.
        explicit RandomBytes (juce::uint64 seed) : state (seed) {}

        juce::uint64 next() noexcept
        {
            // Each call advances the state by a fixed step and mixes it, so the n-th value depends
            // only on the seed and n.
            auto z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            return z ^ (z >> 31);
        }

        // Each 64-bit value is written low byte first, and the unused high bytes of the last value
        // are dropped: a size of 10 takes two values, the second giving only 2 bytes. place()
        // calls this in 1 MiB chunks, a multiple of 8, so consecutive chunks continue the stream
        // without skipping bytes.
        void fill (char* data, size_t size) noexcept
        {
            for (size_t i = 0; i < size; i += 8)
            {
                auto value = next();

                for (size_t j = 0; j < 8 && i + j < size; ++j)
                    data[i + j] = (char) ((value >> (8 * j)) & 0xff);
            }
        }

        juce::uint64 state;
    };

    /** The storage path of a file-list NAME: "$tarsel$/A/b.tsl" -> "files/<id>/tarsel/A/b.tsl". */
    std::string storagePathFor (int productId, const std::string& name)
    {
        // For "$tarsel$/A/b.tsl" and product 1001, the second '$' is at index 7. Indices 1 to 6
        // give "tarsel", and the rest after the '$' gives "files/1001/tarsel/A/b.tsl". The name
        // must start with a "$...$" token.
        auto tokenEnd = name.find ('$', 1);
        return "files/" + std::to_string (productId) + "/" + name.substr (1, tokenEnd - 1) + name.substr (tokenEnd + 1);
    }

    std::string lastSegment (const std::string& name)
    {
        // Without any '/', rfind returns npos and npos + 1 wraps to 0, so the whole name is
        // returned.
        return name.substr (name.rfind ('/') + 1);
    }

    juce::Colour productColour (const Product& product)
    {
        // Text that parses to ARGB 0 falls back to a fixed grey. Any other colour is forced
        // opaque, so a value written without alpha digits is still drawn.
        auto colour = juce::Colour::fromString (juce::String (product.colour));

        if (colour.getARGB() == 0)
            return juce::Colour (80, 82, 84);

        return colour.withAlpha ((juce::uint8) 255);
    }
}

//==============================================================================
struct ContentStore::Source
{
    juce::int64 size = 0;
    bool random = false;
    juce::uint64 randomSeed = 0;
    std::string bytes;
    juce::int64 diskTime = 0;   // the modification time the file gets on disk

    std::string key() const
    {
        // The hash chains the generator version, the kind of source and the size, then the seed or
        // the literal bytes. Changing any of them makes place() regenerate the file. The disk time
        // is not part of the key; place() checks it separately.
        auto value = TextTools::hash (generatorVersion + (random ? ":random:" : ":bytes:") + std::to_string (size));
        value = random ? TextTools::hash (std::to_string (randomSeed), value) : TextTools::hash (bytes, value);
        return TextTools::toHex (&value, sizeof (value));
    }

    static Source fromBytes (std::string text, juce::int64 time)
    {
        Source source;
        source.size = (juce::int64) text.size();
        source.bytes = std::move (text);
        source.diskTime = time;
        return source;
    }
};

//==============================================================================
bool ContentStore::prepare (const ServerData& data, const juce::File& folder, juce::String& error)
{
    root = folder;
    seed = data.seed;

    if (! root.createDirectory())
    {
        error = "cannot create the content folder " + root.getFullPathName();
        return false;
    }

    // place() compares against the manifest, so it must be loaded before any call. A missing or
    // damaged manifest only means every file is written again.
    loadManifest();

    for (auto& product : data.products)
    {
        // operator[] creates an entry for every product in the data, even one without files, so
        // getProduct() finds each of them.
        auto& content = products[product.id];

        // The installer is placed first so that it heads the file list; its bytes are a script
        // built from the product.
        if (product.installer.present)
        {
            ContentFile file;
            file.name = product.installer.name;
            file.storagePath = storagePathFor (product.id, file.name);
            file.modificationTime = product.modified;

            if (! place (file, Source::fromBytes (InstallerScript::forProduct (product), product.modified), error))
                return false;

            content.files.push_back (file);
        }

        for (auto& spec : product.files)
        {
            ContentFile file;
            file.name = spec.name;
            file.storagePath = storagePathFor (product.id, spec.name);
            file.hasModificationTime = spec.hasModificationTime;
            file.modificationTime = spec.modificationTime;

            Source source;

            if (spec.hasText)
            {
                source = Source::fromBytes (spec.text, spec.modificationTime);
            }
            else
            {
                source.size = spec.size;
                source.random = true;
                // The random seed mixes the file name, the product id and the data's seed, so the
                // same name in two products gets different bytes.
                source.randomSeed = TextTools::hash (spec.name, TextTools::hash (std::to_string (product.id), seed));
                source.diskTime = spec.modificationTime;
            }

            if (! place (file, source, error))
                return false;

            // Every other file's address carries a query string, as signed download links do.
            if (content.files.size() % 2 == 1)
                file.query = "sig=" + TextTools::toHex32 ((juce::uint32) TextTools::hash (file.storagePath, seed));

            // The query check before this append sees a count that excludes this file, so files at
            // odd list positions get a query. With an installer present, the first data file
            // already gets one. The query is not part of the key, so it never forces regeneration.
            content.files.push_back (file);
        }

        // The stamp changes whenever anything in the list changes.
        auto listHash = TextTools::hash (product.version, seed);

        // totalLength skips files that clients leave out, but every file goes into the list hash,
        // so adding or changing a left-out file still changes the stamp.
        for (auto& file : content.files)
        {
            if (! isLeftOut (file.name))
                content.totalLength += file.size;

            listHash = TextTools::hash (file.name + ":" + std::to_string (file.size) + ":" + std::to_string (file.crc32c)
                                          + ":" + std::to_string (file.hasModificationTime ? file.modificationTime : 0),
                                        listHash);
        }

        // The stamp is the product's modification time in ISO form, a hyphen, and eight hex digits
        // made by folding the hash's high 32 bits onto its low 32 bits.
        content.lastModification = TextTools::toIsoTime (product.modified) + "-" + TextTools::toHex32 ((juce::uint32) (listHash ^ (listHash >> 32)));

        // The pictures are added in the order icon, logo, screenshot, and the first failure stops
        // prepare().
        if (! addPicture (product, product.icon, (int) ImageMaker::Kind::icon, "icon", content.icon, error)
            || ! addPicture (product, product.logo, (int) ImageMaker::Kind::logo, "logo", content.logo, error)
            || ! addPicture (product, product.screenshot, (int) ImageMaker::Kind::screenshot, "screenshot", content.screenshot, error))
            return false;
    }

    for (auto& spec : data.autoDownloads)
    {
        ContentFile file;
        file.name = spec.file.name;
        // Auto-download files lie flat under "files/auto/" by the last segment of their name.
        // Their random seed uses the name and the data seed, with no product id.
        file.storagePath = "files/auto/" + lastSegment (spec.file.name);
        file.modificationTime = spec.file.modificationTime;

        Source source;

        if (spec.file.hasText)
        {
            source = Source::fromBytes (spec.file.text, file.modificationTime);
        }
        else
        {
            source.size = spec.file.size;
            source.random = true;
            source.randomSeed = TextTools::hash (spec.file.name, seed);
            source.diskTime = file.modificationTime;
        }

        if (! place (file, source, error))
            return false;

        autoDownloads.push_back (file);
    }

    if (! data.update.version.empty())
    {
        ContentFile file;
        // The update installer's path and modification time are fixed apart from the version, and
        // its script carries the offered version and exit code.
        file.storagePath = "files/update/Orvo Pelio Setup " + data.update.version + ".exe";
        file.modificationTime = (juce::int64) 1700000000 * 1000;

        if (! place (file, Source::fromBytes (InstallerScript::forUpdate (data.update.version, data.update.exitCode), file.modificationTime), error))
            return false;

        extras.push_back (file);
    }

    // Pointers into the vectors are taken only now that they no longer grow.
    for (auto& [id, content] : products)
        for (auto& file : content.files)
            index[file.storagePath] = &file;

    // products is a map, so each ProductContent keeps its address. A storage path used twice ends
    // up pointing at the file added last in this order.
    for (auto* list : { &autoDownloads, &pictures, &extras })
        for (auto& file : *list)
            index[file.storagePath] = &file;

    // bytesGenerated counts only files that place() actually wrote, so a start that reuses
    // everything prints nothing.
    if (bytesGenerated > 0)
        std::cout << "Generated " << bytesGenerated << " bytes of content in " << root.getFullPathName() << std::endl;

    // The manifest is saved even when nothing changed. Failing to save it fails prepare(),
    // although every file is in place.
    return saveManifest (error);
}

bool ContentStore::addPicture (const Product& product, const ImageSpec& spec, int kind, const char* role,
                               std::string& storagePath, juce::String& error)
{
    // An empty format means the product has no such picture. storagePath is then left untouched,
    // so the caller's field stays empty.
    if (spec.format.empty())
        return true;

    // Product 1001 with role "icon", stamp 5 and format "png" gives the stem "1001-icon_5.png" and
    // the path "images/1001_1001-icon_5.png"; as "svg" it would be "images/1001-icon_5.svg". The
    // stamp counts seconds, hence the times 1000 below.
    auto stem = std::to_string (product.id) + "-" + role + "_" + std::to_string (spec.stamp) + "." + spec.format;

    // Raster names carry a prefix before the first "_", which clients drop from their cache name.
    storagePath = "images/" + (spec.format == "svg" ? stem : std::to_string (product.id) + "_" + stem);

    ContentFile file;
    file.storagePath = storagePath;
    file.modificationTime = spec.stamp * 1000;

    // Seeding from the role and id keeps each generated picture the same across starts.
    auto pictureSeed = TextTools::hash (std::string (role) + std::to_string (product.id), seed);
    auto bytes = ImageMaker::make ((ImageMaker::Kind) kind, spec.format, productColour (product), pictureSeed);

    if (! place (file, Source::fromBytes (bytes, file.modificationTime), error))
        return false;

    pictures.push_back (file);
    return true;
}

bool ContentStore::place (ContentFile& file, const Source& source, juce::String& error)
{
    file.file = root.getChildFile (juce::String (file.storagePath));
    file.size = source.size;

    // A file is reused only when the manifest's key matches, the file exists with the expected
    // size, and its modification time is within a second of the intended one. Its CRC is then
    // taken from the manifest rather than recomputed.
    auto key = source.key();
    auto known = manifest.find (file.storagePath);

    if (known != manifest.end() && known->second.first == key && file.file.existsAsFile()
        && file.file.getSize() == source.size
        && std::abs (file.file.getLastModificationTime().toMilliseconds() - source.diskTime) < 1000)
    {
        file.crc32c = known->second.second;
        return true;
    }

    // The bytes go to a ".part" sibling and are moved over the real name only when complete, so
    // the real name never holds a half-written file. A leftover ".part" is deleted first.
    auto folder = file.file.getParentDirectory();
    auto partial = folder.getChildFile (file.file.getFileName() + ".part");

    if (! folder.createDirectory() || (partial.exists() && ! partial.deleteFile()))
    {
        error = "cannot write into " + folder.getFullPathName();
        return false;
    }

    juce::uint32 crc = 0;

    {
        juce::FileOutputStream out (partial, 1 << 20);

        if (! out.openedOk())
        {
            error = "cannot write " + partial.getFullPathName();
            return false;
        }

        // The CRC is chained over each 1 MiB chunk as it is generated, so a file of any size needs
        // only one buffer.
        if (source.random)
        {
            RandomBytes random (source.randomSeed);
            juce::HeapBlock<char> buffer (1 << 20);

            for (juce::int64 written = 0; written < source.size;)
            {
                auto chunk = (size_t) std::min<juce::int64> (1 << 20, source.size - written);
                random.fill (buffer.get(), chunk);
                crc = product::Filesystem::crc32c (buffer.get(), chunk, crc);

                if (! out.write (buffer.get(), chunk))
                    break;

                written += (juce::int64) chunk;

                // Progress is printed after every 256 MiB written.
                if (written % (256 << 20) == 0)
                    std::cout << "  ... " << (written >> 20) << " MB of " << file.storagePath << std::endl;
            }
        }
        else
        {
            crc = product::Filesystem::crc32c (source.bytes.data(), source.bytes.size());
            out.write (source.bytes.data(), source.bytes.size());
        }

        out.flush();

        // A failed write in the random loop only breaks out of it; this check then catches it,
        // because the position falls short of the size.
        if (out.getStatus().failed() || out.getPosition() != source.size)
        {
            error = "cannot write " + partial.getFullPathName() + ": " + out.getStatus().getErrorMessage();
            return false;
        }
    }

    // Setting the modification time is what lets the next start's reuse check pass.
    if (! partial.moveFileTo (file.file) || ! file.file.setLastModificationTime (juce::Time (source.diskTime)))
    {
        error = "cannot store " + file.file.getFullPathName();
        return false;
    }

    file.crc32c = crc;
    // The manifest changes only in memory here; prepare() writes it once at the end.
    manifest[file.storagePath] = { key, crc };
    bytesGenerated += source.size;
    return true;
}

void ContentStore::loadManifest()
{
    nlohmann::json document;

    // A missing, unreadable or non-object manifest leaves the map empty, so every file is
    // regenerated.
    if (! Orvo::SafeJson::parse (root.getChildFile ("manifest.json").loadFileAsString().toStdString(), document) || ! document.is_object())
        return;

    try
    {
        auto files = document.value ("files", nlohmann::json::object());

        // Each entry needs a string "key" and an unsigned "crc32c". One bad entry throws, and the
        // catch then drops all entries.
        for (auto& [path, entry] : files.items())
            manifest[path] = { entry.at ("key").get<std::string>(), entry.at ("crc32c").get<juce::uint32>() };
    }
    catch (const nlohmann::json::exception&)
    {
        manifest.clear();   // a damaged manifest only costs regenerating the content
    }
}

bool ContentStore::saveManifest (juce::String& error) const
{
    nlohmann::json files = nlohmann::json::object();

    for (auto& [path, entry] : manifest)
        files[path] = { { "key", entry.first }, { "crc32c", entry.second } };

    nlohmann::json document = { { "generator", generatorVersion }, { "files", files } };
    auto target = root.getChildFile ("manifest.json");
    auto partial = root.getChildFile ("manifest.json.part");

    // Writing to a ".part" file and then moving it means a failed write leaves the previous
    // manifest whole. The dump uses tab indentation and replaces invalid UTF-8 instead of
    // throwing.
    if (! partial.replaceWithText (document.dump (1, '\t', false, nlohmann::json::error_handler_t::replace)) || ! partial.moveFileTo (target))
    {
        error = "cannot write " + target.getFullPathName();
        return false;
    }

    return true;
}

//==============================================================================
const ProductContent* ContentStore::getProduct (int id) const
{
    auto found = products.find (id);
    return found != products.end() ? &found->second : nullptr;
}

const ContentFile* ContentStore::find (const std::string& storagePath) const
{
    auto found = index.find (storagePath);
    return found != index.end() ? found->second : nullptr;
}

const ContentFile* ContentStore::getUpdateInstaller() const
{
    // The update installer is the only file that prepare() puts into extras.
    return extras.empty() ? nullptr : &extras.front();
}

bool ContentStore::isLeftOut (const std::string& name)
{
    return juce::String (name).endsWithIgnoreCase (".nksf") || TextTools::contains (name, "$nks_system$");
}

bool ContentStore::isInstaller (const std::string& name)
{
    return juce::String (name).endsWithIgnoreCase (".exe");
}

} // namespace server
