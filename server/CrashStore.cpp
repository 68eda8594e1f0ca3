/*
 * Saves each crash upload's bytes to a numbered file in the folder and keeps a JSON record of its
 * fields, sent name, type, size and stored path. One mutex guards the counter and the records in
 * every method.
 */
#include "server/CrashStore.h"

namespace server
{

CrashStore::CrashStore (const juce::File& folderToUse)
    : folder (folderToUse)
{
}

bool CrashStore::store (const std::map<std::string, std::string>& fields, const std::string& fileName,
                        const std::string& contentType, const std::string& content)
{
    std::lock_guard<std::mutex> guard (lock);

    // The name sent by the client is only recorded, never used as a path.
    auto target = folder.getChildFile ("upload-" + juce::String (++counter) + ".bin");

    // The counter starts again at 0 in each process, so a new run replaces upload-1.bin and onward
    // from an earlier run. The counter advances even when the write fails.
    if (! folder.createDirectory() || ! target.replaceWithData (content.data(), content.size()))
        return false;

    nlohmann::json entry = { { "fields", fields },
                             { "fileName", fileName },
                             { "contentType", contentType },
                             { "size", content.size() },
                             { "storedAs", target.getFullPathName().toStdString() } };
    uploads.push_back (entry);
    return true;
}

nlohmann::json CrashStore::toJson() const
{
    std::lock_guard<std::mutex> guard (lock);
    return uploads;
}

void CrashStore::clear()
{
    std::lock_guard<std::mutex> guard (lock);

    // Files are found again through each record's stored path. The counter is not reset, so later
    // uploads keep counting.
    for (auto& entry : uploads)
        juce::File (juce::String (entry["storedAs"].get<std::string>())).deleteFile();

    uploads = nlohmann::json::array();
}

} // namespace server
