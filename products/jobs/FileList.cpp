/*
 * Turns a product's file-list JSON into a FileList and rewrites it into the compact form the cache
 * keeps. read streams the document, handing each element of "files" to readFile and each member of
 * "urls" to the address map, both capped at maximumEntries, then takes "total_length" from what
 * remains. The small readers in the anonymous namespace decide which JSON numbers and keys are
 * acceptable; what they refuse becomes an unusable file or a skipped address. withoutUrls makes
 * the same streaming pass to rebuild the document without "urls", splicing the re-serialized file
 * entries back in through a random marker.
 */
#include "products/jobs/FileList.h"
#include "products/ContentPath.h"
#include "services/Logging.h"
#include "services/SafeJson.h"

namespace product
{

namespace
{
    /** The decimal text of an unsigned 32-bit number, nothing else. */
    std::optional<juce::uint32> readChecksumKey (const std::string& key)
    {
        // Ten digits is the most an unsigned 32-bit value needs, so longer keys are refused before
        // any arithmetic. Leading zeros are accepted: "0000000007" reads as 7.
        if (key.empty() || key.size() > 10)
            return {};

        juce::uint64 value = 0;

        for (auto c : key)
        {
            if (c < '0' || c > '9')
                return {};

            // Accumulating in 64 bits cannot overflow for ten digits, so the range test can wait
            // until after the loop: "4294967296" reaches 4294967296 here and is refused below.
            value = value * 10 + (juce::uint64) (c - '0');
        }

        if (value > 0xffffffffull)
            return {};

        return (juce::uint32) value;
    }

    /** A checksum as the list gives it; the signed form of the same 32 bits is taken too. */
    std::optional<juce::uint32> readChecksum (const nlohmann::json& value)
    {
        // Non-negative literals land here; anything above 0xffffffff is refused rather than
        // truncated.
        if (value.is_number_unsigned())
        {
            auto number = value.get<juce::uint64>();
            return number <= 0xffffffffull ? std::optional<juce::uint32> ((juce::uint32) number) : std::nullopt;
        }

        // Only negative integers reach this branch. -1 becomes 0xffffffff and -2147483648 becomes
        // 0x80000000, the same 32 bits as their unsigned forms. Floats, strings and other kinds
        // fall through to an empty result.
        if (value.is_number_integer())
        {
            auto number = value.get<juce::int64>();
            return number >= -2147483648ll && number <= 0xffffffffll ? std::optional<juce::uint32> ((juce::uint32) number) : std::nullopt;
        }

        return {};
    }

    std::optional<juce::int64> readSize (const nlohmann::json& value)
    {
        // A size must fit a signed 64-bit value. An unsigned number above its maximum, a negative
        // number or a fraction is refused.
        if (value.is_number_unsigned())
        {
            auto number = value.get<juce::uint64>();
            return number <= (juce::uint64) std::numeric_limits<juce::int64>::max() ? std::optional<juce::int64> ((juce::int64) number) : std::nullopt;
        }

        if (value.is_number_integer() && value.get<juce::int64>() >= 0)
            return value.get<juce::int64>();

        return {};
    }
} // namespace

//==============================================================================
bool FileList::isExcluded (const juce::String& name)
{
    // The suffix test ignores case, but the "$nks_system$" test does not.
    return name.endsWithIgnoreCase (".nksf") || name.contains ("$nks_system$");
}

bool FileList::read (const juce::String& text, FileList& result, juce::StringArray& refusedNames, const std::function<bool()>& shouldStop)
{
    // Cleared first so that every false return leaves the caller with an empty list.
    result = {};

    if (text.isEmpty())
        return false;

    FileList list;
    size_t fileEntries = 0;

    auto readFile = [&] (const nlohmann::json& entry)
    {
        Filesystem::File file;
        file.isUsable = false;

        auto nameValue = entry.is_object() ? entry.find ("NAME") : entry.end();

        // An entry without a name is still a file the product should have.
        if (! entry.is_object() || nameValue == entry.end() || ! nameValue->is_string())
        {
            refusedNames.add ("an entry without a name (unreadable)");
            list.files.push_back (std::move (file));
            return;
        }

        auto& rawName = nameValue->get_ref<const std::string&>();
        auto name = juce::String::fromUTF8 (rawName.data(), (int) rawName.size());

        // Excluded names are dropped before the name check, so they never appear in refusedNames.
        if (isExcluded (name))
            return;

        juce::String error;

        // A name that fails the check is dropped entirely, unlike a missing name, which stays as
        // an unusable file.
        if (! ContentPath::checkNameBytes (rawName, error))
        {
            refusedNames.add ("\"" + name + "\" (" + error + ")");
            return;
        }

        file.name = rawName;

        auto size = entry.contains ("SIZE") ? readSize (entry["SIZE"]) : std::nullopt;
        auto checksum = entry.contains ("CRC32C") ? readChecksum (entry["CRC32C"]) : std::nullopt;
        auto time = entry.find ("MTIME");
        // A missing or null MTIME is accepted. Only a present value of another kind, such as a
        // number, makes the entry unusable.
        auto timeIsText = time == entry.end() || time->is_null() || time->is_string();

        // Numbers out of range or of the wrong kind: the file is there, but cannot be
        // checked or fetched, so it counts as a failed file.
        if (! size.has_value() || ! checksum.has_value() || ! timeIsText)
        {
            refusedNames.add ("\"" + name + "\" (no usable size, checksum or time)");
            list.files.push_back (std::move (file));
            return;
        }

        file.size = *size;
        file.crc32c = *checksum;
        file.isUsable = true;

        // Only a string time is parsed; without one the file keeps its default modification time.
        if (time != entry.end() && time->is_string())
            file.modificationTime = juce::Time::fromISO8601 (juce::String::fromUTF8 (time->get_ref<const std::string&>().c_str())).toMilliseconds();

        list.files.push_back (std::move (file));
    };

    Orvo::SafeJson::StreamOptions options;
    options.shouldStop = shouldStop;

    // Only the direct children of "files" and "urls" are entries, so each record reaches onEntry
    // on its own rather than inside a whole parsed tree.
    options.isEntry = [] (const std::vector<std::string>& path)
    { return path.size() == 2 && (path[0] == "files" || path[0] == "urls"); };

    options.onEntry = [&] (const std::vector<std::string>& path, bool inArray, nlohmann::json&& entry, juce::String& error)
    {
        // Addresses count only in object form, keyed by the checksum as decimal text; the elements
        // of an array under "urls" are passed over.
        if (path[0] == "urls")
        {
            if (inArray)
                return true;

            // The cap counts the distinct checksums already stored. Once it is reached, any
            // further address stops the read, even one that would only overwrite an existing key.
            if (list.urls.size() >= maximumEntries)
            {
                error = "more than " + juce::String ((juce::int64) maximumEntries) + " addresses";
                return false;
            }

            // A key that is not a valid checksum, or a value that is not a string, is skipped
            // silently. A repeated key keeps the last address.
            if (auto checksum = readChecksumKey (path[1]); checksum.has_value() && entry.is_string())
                list.urls[*checksum] = entry.get<std::string>();

            return true;
        }

        // Files count only as array elements; members of an object under "files" are ignored.
        if (! inArray)
            return true;

        if (++fileEntries > maximumEntries)
        {
            error = "more than " + juce::String ((juce::int64) maximumEntries) + " files";
            return false;
        }

        readFile (entry);
        return true;
    };

    nlohmann::json rest;
    juce::String error;
    auto utf8 = text.toStdString();

    if (! Orvo::SafeJson::stream (utf8, rest, options, error))
    {
        // A stop asked for through shouldStop is not a fault, so only other errors are logged.
        if (error != "stopped")
            Orvo::log ("File list refused: " + error, Orvo::logError);

        return false;
    }

    if (! rest.is_object())
        return false;

    // A total that is missing or not a valid size leaves totalLength unset without failing the
    // read.
    if (auto total = rest.find ("total_length"); total != rest.end())
        if (auto length = readSize (*total); length.has_value())
            list.totalLength = *length;

    result = std::move (list);
    return true;
}

juce::String FileList::readCachedDocument (const juce::File& file)
{
    // The size is checked before opening, so an oversized file is never read at all.
    if (file.isSymbolicLink() || ! file.existsAsFile() || file.getSize() > maximumDocumentSize)
        return {};

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {};

    // The file may have grown since it was measured.
    juce::MemoryBlock bytes;

    // Asking for one byte more than the limit shows whether the file has grown past it; reading
    // exactly the limit could not tell a file of that size from a larger one.
    if (stream.readIntoMemoryBlock (bytes, maximumDocumentSize + 1) > (size_t) maximumDocumentSize)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

juce::String FileList::withoutUrls (const juce::String& text)
{
    // The entries are written out as they are read, so that the document is never
    // held whole beside its text.
    std::string files = "[";
    bool firstFile = true;
    size_t fileCount = 0;

    Orvo::SafeJson::StreamOptions options;

    options.isEntry = [] (const std::vector<std::string>& path)
    { return path.size() == 2 && (path[0] == "files" || path[0] == "urls"); };

    options.onEntry = [&] (const std::vector<std::string>& path, bool inArray, nlohmann::json&& entry, juce::String& error)
    {
        if (path[0] != "files" || ! inArray)
            return true;

        if (++fileCount > maximumEntries)
        {
            error = "too many files";
            return false;
        }

        if (! firstFile)
            files += ",";

        firstFile = false;
        // The replace handler writes invalid UTF-8 as replacement characters instead of throwing.
        files += entry.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return true;
    };

    nlohmann::json rest;
    juce::String error;

    if (! Orvo::SafeJson::stream (text.toStdString(), rest, options, error) || ! rest.is_object())
        return {};

    files += "]";
    rest.erase ("urls");

    // A marker the document cannot foresee stands for the files until the rest is written.
    auto marker = "\x01files-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).toStdString();
    // The marker is placed only when the remaining document still holds "files" as an array;
    // otherwise the collected file text goes unused.
    auto hasFiles = rest.contains ("files") && rest["files"].is_array();

    if (hasFiles)
        rest["files"] = marker;

    auto compact = rest.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);

    if (hasFiles)
    {
        // The marker is quoted through the JSON writer so that its leading control byte is escaped
        // exactly as rest.dump wrote it; a hand-built quoted string would not match.
        auto quotedMarker = nlohmann::json (marker).dump();
        auto at = compact.find (quotedMarker);

        // Without the marker the splice cannot be made, so the whole conversion fails with empty
        // text.
        if (at == std::string::npos)
            return {};

        compact.replace (at, quotedMarker.size(), files);
    }

    return juce::String::fromUTF8 (compact.data(), (int) compact.size());
}

} // namespace product
