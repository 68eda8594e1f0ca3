/*
 * Keeps each product's last known state, completion and the folders of its first preset and first
 * sample file from one run to the next. read fills the entries map from the JSON file, and restore
 * copies one entry onto a newly built record. write works apart from any instance: it serialises
 * the records' current fields and resolves their file names through the folder map to learn where
 * the preset and sample files really lie.
 */
#include "products/LastKnownStateFile.h"
#include "platform/Locations.h"
#include "platform/PrivateFile.h"
#include "services/SafeJson.h"

#include <set>

namespace
{
/** The first file of the record's list with the extension that exists on disk. */
juce::File findFirstFileWithExtension (const product::Instance& record, const juce::String& extension, const ContentPath::FolderMap& folders)
{
    // Files are tried in list order, so the first one of the extension that exists on disk wins; a
    // listed file that is absent only moves the search on.
    for (auto& file : record.fileList.get()->files)
    {
        juce::String name (juce::CharPointer_UTF8 (file.name.c_str()));

        if (! name.endsWithIgnoreCase (extension))
            continue;

        juce::String error;
        // The error text is not used; whatever resolve gives is kept only when it is an existing
        // file.
        auto resolved = ContentPath::resolve (name, folders, error);

        if (resolved.existsAsFile())
            return resolved;
    }

    // A default File means nothing was found, which is what write compares against.
    return {};
}
} // namespace

juce::File LastKnownStateFile::getFile()
{
    return Locations::getApplicationDataFolder().getChildFile ("lastKnownState.json");
}

void LastKnownStateFile::read()
{
    entries.clear();
    auto file = getFile();

    if (! file.existsAsFile())
        return;

    juce::var document;

    // Entries were cleared above, so a parse failure or a top-level value that is not an array
    // leaves none.
    if (! Orvo::SafeJson::parseToVar (file.loadFileAsString(), document) || ! document.isArray())
        return;

    for (auto& entry : *document.getArray())
    {
        if (! entry.isObject() || ! entry.hasProperty ("id"))
            continue;

        Entry saved;
        // Missing properties fall back to zero, so an entry without "status" restores as unknown;
        // completion is clamped, so 1.7 becomes 1.0.
        saved.state = (juce::int32) entry.getProperty ("status", 0);
        saved.completion = juce::jlimit (0.0, 1.0, (double) entry.getProperty ("completion", 0.0));
        saved.presetFolder = entry.getProperty ("presetFolder", {}).toString();
        saved.sampleFolder = entry.getProperty ("sampleFolder", {}).toString();

        // A status outside the enum's range, such as 9, becomes unknown.
        if (saved.state < product::unknown || saved.state > product::incompatible)
            saved.state = product::unknown;

        // A duplicate id in the file keeps the later entry.
        entries[(juce::int32) entry.getProperty ("id", 0)] = saved;
    }
}

void LastKnownStateFile::restore (product::Instance& record) const
{
    auto saved = entries.find (record.id);

    if (saved == entries.end())
        return;

    auto& entry = saved->second;
    // An empty folder means none was saved, so only a saved folder that is no longer a directory
    // counts as vanished.
    auto vanished = [] (const juce::String& folder)
    { return folder.isNotEmpty() && ! juce::File (folder).isDirectory(); };

    if (vanished (entry.presetFolder) || vanished (entry.sampleFolder))
    {
        // Completion is left as the record had it.
        record.state = product::notInstalled;
    }
    else
    {
        record.state = entry.state;
        record.completion = entry.completion;
    }
}

bool LastKnownStateFile::write (const std::vector<const product::Instance*>& records, const ContentPath::FolderMap& folders)
{
    juce::Array<juce::var> written;
    std::set<juce::int32> ids;

    for (auto* record : records)
    {
        // An id listed twice in the catalogue is written once.
        if (! ids.insert (record->id).second)
            continue;

        auto* object = new juce::DynamicObject();
        object->setProperty ("id", record->id);
        object->setProperty ("status", record->state);
        object->setProperty ("completion", record->completion);

        // Only the found file's folder is stored, not the file.
        if (auto preset = findFirstFileWithExtension (*record, ".fxp", folders); preset != juce::File())
            object->setProperty ("presetFolder", preset.getParentDirectory().getFullPathName());

        if (auto sample = findFirstFileWithExtension (*record, ".tsl", folders); sample != juce::File())
            object->setProperty ("sampleFolder", sample.getParentDirectory().getFullPathName());

        written.add (juce::var (object));
    }

    // Without a catalogue (closed before signing in, or after a failed reload) there is
    // nothing new to say, and what the last run knew is kept for the next one.
    if (written.isEmpty())
        return true;

    auto file = getFile();
    // The folder is created first so that the replace has somewhere to write.
    file.getParentDirectory().createDirectory();

    // Replaced in one step: a failed write leaves the previous file as it was.
    return PrivateFile::replaceWithText (file, juce::JSON::toString (juce::var (written), false, 15));
}
