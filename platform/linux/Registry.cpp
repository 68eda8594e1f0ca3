/*
 * Stores string values addressed by registry-style paths in a JSON file under the maker data
 * folder, with one object per key. Each public call first splits the path into a key and a value
 * name. Then, under one process-wide lock, it loads the whole file and looks up the key and the
 * value, ignoring case. A change writes the whole document back. Short hive names are expanded, so
 * "HKCU" and "HKEY_CURRENT_USER" paths reach the same key.
 */
#include "platform/Registry.h"
#include "platform/Locations.h"
#include "services/SafeJson.h"

namespace
{
    /** The document holds one object per key ("HIVE\\Key\\Sub-key") with its values as members. */
    struct ValueAddress
    {
        std::string key;
        std::string name;
    };

    // Splits at the last backslash into key and value name, then expands a short hive name. For
    // example, "HKCU\\Software\\App\\Path" gives the key "HKEY_CURRENT_USER\\Software\\App" and
    // the name "Path". A path with no backslash, or with an empty key or name, is refused and
    // changes nothing in address.
    bool parseAddress (const juce::String& valuePath, ValueAddress& address)
    {
        auto key = valuePath.upToLastOccurrenceOf ("\\", false, false);
        auto name = valuePath.fromLastOccurrenceOf ("\\", false, false);

        if (! valuePath.containsChar ('\\') || key.isEmpty() || name.isEmpty())
            return false;

        auto hive = key.upToFirstOccurrenceOf ("\\", false, false);
        // rest keeps its leading backslash, so hive and rest join without one being added. With no
        // further backslash, as in "HKCU\\Path", hive is the whole key and rest is empty, giving
        // just "HKEY_CURRENT_USER".
        auto rest = key.fromFirstOccurrenceOf ("\\", true, false);

        if (hive.equalsIgnoreCase ("HKCU"))  hive = "HKEY_CURRENT_USER";
        if (hive.equalsIgnoreCase ("HKLM"))  hive = "HKEY_LOCAL_MACHINE";

        address.key = (hive + rest).toStdString();
        address.name = name.toStdString();
        return true;
    }

    // Used for both key names and value names, so lookups never depend on the caller's
    // capitalisation.
    bool sameName (const std::string& a, const std::string& b)
    {
        return juce::String (a).equalsIgnoreCase (juce::String (b));
    }

    /** The member of an object whose name matches, ignoring case; end() when there is none. */
    nlohmann::json::iterator findMember (nlohmann::json& object, const std::string& name)
    {
        // A linear scan. When several members differ only in case, the first in the object's
        // iteration order is the one found.
        for (auto it = object.begin(); it != object.end(); ++it)
            if (sameName (it.key(), name))
                return it;

        return object.end();
    }

    /** The object of a key, or nullptr when the document has none. */
    nlohmann::json* findKey (nlohmann::json& document, const std::string& key)
    {
        auto found = findMember (document, key);
        // A member with the key's name that is not an object counts as no key; setValue then
        // replaces it.
        return found != document.end() && found->is_object() ? &*found : nullptr;
    }

    nlohmann::json load()
    {
        nlohmann::json document;

        // A missing, unparsable or non-object file loads as an empty object, so reads give their
        // defaults and the next write starts a fresh document.
        if (! Orvo::SafeJson::parse (Registry::getStoreFile().loadFileAsString(), document) || ! document.is_object())
            return nlohmann::json::object();

        return document;
    }

    bool store (const nlohmann::json& document)
    {
        std::string text;

        try
        {
            // dump can throw, for example on text that is not valid UTF-8; that case is reported
            // as a failed write instead of escaping.
            text = document.dump (4);
        }
        catch (...)
        {
            return false;
        }

        auto file = Registry::getStoreFile();
        // The folder is made first so that the first write works where it does not exist yet.
        file.getParentDirectory().createDirectory();
        return file.replaceWithData (text.data(), text.size());
    }

    juce::CriticalSection& getLock()
    {
        // A function-local static, built on first use and shared by every call. It serialises
        // load-modify-store cycles only among threads of this process.
        static juce::CriticalSection lock;
        return lock;
    }
}

//==============================================================================
juce::File Registry::getStoreFile()
{
    return Locations::getMakerDataFolder().getChildFile ("registry.json");
}

juce::String Registry::getValue (const juce::String& valuePath, const juce::String& defaultValue)
{
    ValueAddress address;

    if (! parseAddress (valuePath, address))
        return defaultValue;

    // Taken after parsing and held through the lookup, so a read never overlaps another thread's
    // write here.
    const juce::ScopedLock sl (getLock());
    auto document = load();
    auto* key = findKey (document, address.key);
    auto value = key != nullptr ? findMember (*key, address.name) : document.end();

    if (key == nullptr || value == key->end() || ! value->is_string())
        return defaultValue;

    return juce::String::fromUTF8 (value->get_ref<const std::string&>().c_str());
}

bool Registry::valueExists (const juce::String& valuePath)
{
    // A sentinel default: the result is true only when getValue found a string value. A missing
    // key, a missing value and a non-string value all return the sentinel.
    const juce::String missing ("\x01missing");
    return getValue (valuePath, missing) != missing;
}

bool Registry::setValue (const juce::String& valuePath, const juce::String& value)
{
    ValueAddress address;

    if (! parseAddress (valuePath, address))
        return false;

    const juce::ScopedLock sl (getLock());
    auto document = load();
    auto* key = findKey (document, address.key);

    if (key == nullptr)
    {
        // A member of the same name but another kind is removed, so that only the new object
        // answers to this key name.
        auto notAKey = findMember (document, address.key);

        if (notAKey != document.end())
            document.erase (notAKey);

        key = &(document[address.key] = nlohmann::json::object());
    }

    // Erasing a match that differs in case lets the caller's spelling replace the old name instead
    // of adding a second member.
    auto existing = findMember (*key, address.name);

    if (existing != key->end())
        key->erase (existing);

    (*key)[address.name] = value.toStdString();
    return store (document);
}

bool Registry::deleteValue (const juce::String& valuePath)
{
    ValueAddress address;

    if (! parseAddress (valuePath, address))
        return false;

    const juce::ScopedLock sl (getLock());
    auto document = load();
    auto* key = findKey (document, address.key);

    // Nothing to delete counts as success, and the file is not rewritten; only an actual removal
    // writes.
    if (key == nullptr || findMember (*key, address.name) == key->end())
        return true;

    key->erase (findMember (*key, address.name));
    return store (document);
}
