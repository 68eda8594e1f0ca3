#include "products/jobs/FileList.h"
#include "products/ContentPath.h"
#include "services/SafeJson.h"

namespace product
{

namespace
{
    /** The decimal text of an unsigned 32-bit number, nothing else. */
    std::optional<juce::uint32> readChecksumKey (const std::string& key)
    {
        if (key.empty() || key.size() > 10)
            return {};

        juce::uint64 value = 0;

        for (auto c : key)
        {
            if (c < '0' || c > '9')
                return {};

            value = value * 10 + (juce::uint64) (c - '0');
        }

        if (value > 0xffffffffull)
            return {};

        return (juce::uint32) value;
    }

    /** A checksum as the list gives it; the signed form of the same 32 bits is taken too. */
    std::optional<juce::uint32> readChecksum (const nlohmann::json& value)
    {
        if (value.is_number_unsigned())
        {
            auto number = value.get<juce::uint64>();
            return number <= 0xffffffffull ? std::optional<juce::uint32> ((juce::uint32) number) : std::nullopt;
        }

        if (value.is_number_integer())
        {
            auto number = value.get<juce::int64>();
            return number >= -2147483648ll && number <= 0xffffffffll ? std::optional<juce::uint32> ((juce::uint32) number) : std::nullopt;
        }

        return {};
    }

    std::optional<juce::int64> readSize (const nlohmann::json& value)
    {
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
    return name.endsWithIgnoreCase (".nksf") || name.contains ("$nks_system$");
}

bool FileList::read (const juce::String& text, FileList& result, juce::StringArray& refusedNames)
{
    result = {};

    if (text.isEmpty())
        return false;

    nlohmann::json document;

    if (! Orvo::SafeJson::parse (text, document) || ! document.is_object())
        return false;

    if (auto urls = document.find ("urls"); urls != document.end() && urls->is_object())
    {
        for (auto& [key, value] : urls->items())
        {
            auto checksum = readChecksumKey (key);

            if (checksum.has_value() && value.is_string())
                result.urls[*checksum] = value.get<std::string>();
        }
    }

    if (auto files = document.find ("files"); files != document.end() && files->is_array())
    {
        for (auto& entry : *files)
        {
            if (! entry.is_object())
                continue;

            auto nameValue = entry.find ("NAME");

            if (nameValue == entry.end() || ! nameValue->is_string())
                continue;

            auto rawName = nameValue->get<std::string>();
            auto name = juce::String::fromUTF8 (rawName.data(), (int) rawName.size());

            if (isExcluded (name))
                continue;

            juce::String error;

            if (! ContentPath::checkNameBytes (rawName, error))
            {
                refusedNames.add ("\"" + name + "\" (" + error + ")");
                continue;
            }

            auto size = entry.contains ("SIZE") ? readSize (entry["SIZE"]) : std::nullopt;
            auto checksum = entry.contains ("CRC32C") ? readChecksum (entry["CRC32C"]) : std::nullopt;

            if (! size.has_value() || ! checksum.has_value())
            {
                refusedNames.add ("\"" + name + "\" (no usable size or checksum)");
                continue;
            }

            Filesystem::File file;
            file.name = rawName;
            file.size = *size;
            file.crc32c = *checksum;

            if (auto time = entry.find ("MTIME"); time != entry.end() && time->is_string())
                file.modificationTime = juce::Time::fromISO8601 (juce::String::fromUTF8 (time->get<std::string>().c_str())).toMilliseconds();

            result.files.push_back (std::move (file));
        }
    }

    if (auto total = document.find ("total_length"); total != document.end())
        if (auto length = readSize (*total); length.has_value())
            result.totalLength = *length;

    return true;
}

juce::String FileList::withoutUrls (const juce::String& text)
{
    nlohmann::json document;

    if (! Orvo::SafeJson::parse (text, document) || ! document.is_object())
        return {};

    document.erase ("urls");
    auto compact = document.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return juce::String::fromUTF8 (compact.data(), (int) compact.size());
}

} // namespace product
