#include "services/JsonFile.h"
#include "services/SafeJson.h"

namespace Orvo
{

namespace
{
    /** Only "/..." paths name members; the empty pointer (the whole document) is refused. */
    bool makePointer (const juce::String& keyPath, nlohmann::json::json_pointer& pointer)
    {
        if (! keyPath.startsWithChar ('/'))
            return false;

        try
        {
            pointer = nlohmann::json::json_pointer (keyPath.toStdString());
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    template <typename IntType>
    bool readInteger (const nlohmann::json& value, IntType& result)
    {
        using Limits = std::numeric_limits<IntType>;

        if (value.is_number_unsigned())
        {
            auto number = value.get<nlohmann::json::number_unsigned_t>();

            if (number > static_cast<std::uint64_t> (Limits::max()))
                return false;

            result = static_cast<IntType> (number);
            return true;
        }

        if (value.is_number_integer())
        {
            auto number = value.get<nlohmann::json::number_integer_t>();

            if (number < static_cast<std::int64_t> (Limits::min()) || number > static_cast<std::int64_t> (Limits::max()))
                return false;

            result = static_cast<IntType> (number);
            return true;
        }

        return false;
    }
}

//==============================================================================
JsonFile::JsonFile() = default;

JsonFile::JsonFile (const juce::File& fileToUse)
{
    setFile (fileToUse);
}

JsonFile::~JsonFile() = default;

void JsonFile::setFile (const juce::File& newFile)
{
    file = newFile;
    reload();
}

void JsonFile::reload()
{
    data = nlohmann::json::object();

    if (file == juce::File() || ! file.existsAsFile())
        return;

    juce::MemoryBlock contents;

    if (! file.loadFileAsData (contents))
        return;

    nlohmann::json parsed;

    if (SafeJson::parse (contents.toString().toStdString(), parsed, true))
        data = std::move (parsed);
}

bool JsonFile::save()
{
    if (file == juce::File())
        return false;

    std::string text;

    try
    {
        text = data.dump (4, ' ', false, nlohmann::json::error_handler_t::strict);
    }
    catch (...)
    {
        return false;
    }

    if (! file.existsAsFile() && ! file.create().wasOk())
        return false;

    juce::FileOutputStream out (file, 16384);

    if (out.failedToOpen())
        return false;

    // Written in place from the start and cut after the end, so that a reader
    // holding the file open never finds it missing.
    if (! out.setPosition (0) || ! out.write (text.data(), text.size()))
        return false;

    out.flush();

    return out.getStatus().wasOk() && out.truncate().wasOk();
}

void JsonFile::clear()
{
    data = nullptr;
}

//==============================================================================
const nlohmann::json* JsonFile::find (const juce::String& keyPath) const
{
    nlohmann::json::json_pointer pointer;

    if (! makePointer (keyPath, pointer))
        return nullptr;

    try
    {
        if (data.contains (pointer))
            return &data.at (pointer);
    }
    catch (...)
    {
    }

    return nullptr;
}

void JsonFile::assign (const juce::String& keyPath, nlohmann::json value)
{
    nlohmann::json::json_pointer pointer;

    if (! makePointer (keyPath, pointer))
        return;

    std::vector<std::string> tokens;

    for (auto rest = pointer; ! rest.empty(); rest.pop_back())
        tokens.insert (tokens.begin(), rest.back());

    // A string, number or boolean on the way means that the path cannot exist:
    // nothing may change then. Nulls and missing members become objects.
    const nlohmann::json* node = &data;

    for (size_t i = 0; i < tokens.size(); ++i)
    {
        if (node->is_primitive() && ! node->is_null())
            return;

        if (! node->is_object() || i + 1 == tokens.size())
            break;

        auto member = node->find (tokens[i]);

        if (member == node->end())
            break;

        node = &*member;
    }

    try
    {
        data[pointer] = std::move (value);
    }
    catch (...)
    {
    }
}

//==============================================================================
juce::String JsonFile::get (const juce::String& keyPath, const juce::String& defaultValue) const
{
    if (auto* value = find (keyPath); value != nullptr && value->is_string())
        return juce::String::fromUTF8 (value->get_ref<const std::string&>().c_str());

    return defaultValue;
}

juce::String JsonFile::get (const juce::String& keyPath, const char* defaultValue) const
{
    return get (keyPath, juce::String::fromUTF8 (defaultValue));
}

bool JsonFile::get (const juce::String& keyPath, bool defaultValue) const
{
    if (auto* value = find (keyPath); value != nullptr && value->is_boolean())
        return value->get<bool>();

    return defaultValue;
}

juce::int32 JsonFile::get (const juce::String& keyPath, juce::int32 defaultValue) const
{
    juce::int32 result = defaultValue;

    if (auto* value = find (keyPath); value != nullptr && readInteger (*value, result))
        return result;

    return defaultValue;
}

juce::int64 JsonFile::get (const juce::String& keyPath, juce::int64 defaultValue) const
{
    juce::int64 result = defaultValue;

    if (auto* value = find (keyPath); value != nullptr && readInteger (*value, result))
        return result;

    return defaultValue;
}

//==============================================================================
void JsonFile::set (const juce::String& keyPath, const juce::String& value)  { assign (keyPath, value.toStdString()); }
void JsonFile::set (const juce::String& keyPath, const char* value)          { assign (keyPath, std::string (value != nullptr ? value : "")); }
void JsonFile::set (const juce::String& keyPath, bool value)                 { assign (keyPath, value); }
void JsonFile::set (const juce::String& keyPath, juce::int32 value)          { assign (keyPath, value); }
void JsonFile::set (const juce::String& keyPath, juce::int64 value)          { assign (keyPath, value); }

} // namespace Orvo
