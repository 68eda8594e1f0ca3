/*
 * Keeps one JSON document in memory and mirrors it to a file on demand. reload() replaces the
 * document with the parsed file, and save() serialises it and swaps it in through
 * replaceFileAtomically(). Every get() goes through find() and every set() through assign(). Both
 * turn the key path into member names with splitKeyPath() and walk through objects only.
 * readInteger() lets the integer getters refuse numbers their type cannot hold, so the caller's
 * default comes back instead.
 */
#include "services/JsonFile.h"
#include "platform/PrivateFile.h"
#include "services/SafeJson.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Orvo
{

namespace
{
    /** The member names of a "/..." key path, unescaped. The empty pointer (the
        whole document) and anything that is not a JSON Pointer are refused.
    */
    bool splitKeyPath (const juce::String& keyPath, std::vector<std::string>& tokens)
    {
        // The empty string would be the whole-document pointer; refusing it keeps get and set from
        // reading or replacing the root.
        if (! keyPath.startsWithChar ('/'))
            return false;

        try
        {
            // Taking tokens from the end and inserting each at the front yields them in path
            // order, already unescaped: "/ui/selectedFamily" gives {"ui", "selectedFamily"}, and
            // "/" gives one empty name.
            for (nlohmann::json::json_pointer rest (keyPath.toStdString()); ! rest.empty(); rest.pop_back())
                tokens.insert (tokens.begin(), rest.back());

            return true;
        }
        catch (...)
        {
            // A malformed pointer makes the json_pointer constructor throw, and that becomes a
            // refusal here.
            return false;
        }
    }

    /** Writes the text to a new file beside the target, makes sure it reached the disk,
        and renames it over the target; any failure removes the new file and leaves the
        target as it was. Readers that hold the old file open keep reading the old text.
    */
    bool replaceFileAtomically (const juce::File& target, const std::string& text)
    {
        auto targetPath = target.getFullPathName();
        // A leading dot and a random hex suffix give a hidden name for each call in the target's
        // own folder, so the final rename stays within one file system.
        auto temporaryPath = target.getSiblingFile ("." + target.getFileName() + ".tmp-"
                                                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()))
                                   .getFullPathName();

        // O_EXCL fails rather than reuse an existing file of that name, and O_NOFOLLOW refuses a
        // link placed there.
        auto descriptor = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

        if (descriptor < 0)
            return false;

        // The file is shared with other programs: keep the access rights it had.
        struct stat old {};
        // When the target is missing or is not a regular file, the new file keeps the mode it was
        // created with; otherwise the target's permission bits are copied.
        bool ok = ::stat (targetPath.toRawUTF8(), &old) != 0 || ! S_ISREG (old.st_mode)
                    || ::fchmod (descriptor, old.st_mode & 07777) == 0;

        ok = ok && PrivateFile::writeAll (descriptor, text.data(), text.size());
        ok = ok && ::fsync (descriptor) == 0;
        // The descriptor is closed even after a failed write, and a failed close also fails the
        // save.
        ok = ::close (descriptor) == 0 && ok;
        // The target changes only here; up to this point it is untouched.
        ok = ok && ::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) == 0;

        if (! ok)
        {
            ::unlink (temporaryPath.toRawUTF8());
            return false;
        }

        // Makes the rename itself last; the new text is in place either way.
        auto folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        // Failing to open or sync the folder does not fail the save.
        if (folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
        }

        return true;
    }

    template <typename IntType>
    bool readInteger (const nlohmann::json& value, IntType& result)
    {
        using Limits = std::numeric_limits<IntType>;

        // The parser stores non-negative whole numbers as unsigned, so these are checked against
        // the maximum only: 3000000000 is refused for int32 and accepted for int64.
        if (value.is_number_unsigned())
        {
            auto number = value.get<nlohmann::json::number_unsigned_t>();

            if (number > static_cast<std::uint64_t> (Limits::max()))
                return false;

            result = static_cast<IntType> (number);
            return true;
        }

        // Signed values are checked against both limits; floats, strings and every other type are
        // refused.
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
    // The document is cleared first, so every early return below leaves an empty object.
    data = nlohmann::json::object();

    if (file == juce::File() || ! file.existsAsFile())
        return;

    juce::MemoryBlock contents;

    if (! file.loadFileAsData (contents))
        return;

    nlohmann::json parsed;

    // A document that fails to parse is dropped, and the empty object remains.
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
        // The strict handler throws on a string holding invalid UTF-8; that becomes false here,
        // with the file untouched.
        text = data.dump (4, ' ', false, nlohmann::json::error_handler_t::strict);
    }
    catch (...)
    {
        return false;
    }

    if (! file.getParentDirectory().createDirectory().wasOk())
        return false;

    return replaceFileAtomically (file, text);
}

void JsonFile::clear()
{
    // assign() turns a null root back into an object before it adds the first member.
    data = nullptr;
}

//==============================================================================
const nlohmann::json* JsonFile::find (const juce::String& keyPath) const
{
    std::vector<std::string> tokens;

    if (! splitKeyPath (keyPath, tokens))
        return nullptr;

    const nlohmann::json* node = &data;

    for (auto& token : tokens)
    {
        // Tokens name object members only: a number never indexes an array.
        if (! node->is_object())
            return nullptr;

        auto member = node->find (token);

        if (member == node->end())
            return nullptr;

        node = &*member;
    }

    return node;
}

void JsonFile::assign (const juce::String& keyPath, nlohmann::json value)
{
    std::vector<std::string> tokens;

    if (! splitKeyPath (keyPath, tokens))
        return;

    // Anything but an object or null on the way (a string, number, boolean or
    // array) means that the path cannot exist: nothing may change then. Nulls
    // and missing members become objects.
    const nlohmann::json* node = &data;

    // With {"ui": 5}, "/ui/x" reaches 5 and returns with the document unchanged. With {"ui":
    // null}, the walk stops at the null, and the second pass builds {"ui": {"x": value}}.
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        if (node->is_null())
            break;

        if (! node->is_object())
            return;

        auto member = node->find (tokens[i]);

        if (member == node->end())
            break;

        node = &*member;
    }

    auto* target = &data;

    for (auto& token : tokens)
    {
        if (target->is_null())
            *target = nlohmann::json::object();

        // operator[] on an object inserts a null member for a missing name, and the next step
        // turns that null into an object; for the last name, the member receives the value.
        target = &(*target)[token];
    }

    *target = std::move (value);
}

//==============================================================================
juce::String JsonFile::get (const juce::String& keyPath, const juce::String& defaultValue) const
{
    // A value of any other type falls back to the default, as a missing one does.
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

    // result is overwritten only when readInteger() accepts the value, so an out-of-range number
    // yields the default.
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
// A null pointer is stored as an empty string.
void JsonFile::set (const juce::String& keyPath, const char* value)          { assign (keyPath, std::string (value != nullptr ? value : "")); }
void JsonFile::set (const juce::String& keyPath, bool value)                 { assign (keyPath, value); }
void JsonFile::set (const juce::String& keyPath, juce::int32 value)          { assign (keyPath, value); }
void JsonFile::set (const juce::String& keyPath, juce::int64 value)          { assign (keyPath, value); }

} // namespace Orvo
