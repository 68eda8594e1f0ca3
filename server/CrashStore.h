#pragma once

#include <juce_core/juce_core.h>
#include "services/Json.h"

#include <map>
#include <mutex>
#include <string>

namespace server
{

/**
    Keeps the crash reports that clients upload: each file in a folder of its
    own under a name the server chooses, the form fields in memory.

    Any thread may call every method.
*/
class CrashStore
{
public:
    explicit CrashStore (const juce::File& folder);

    /** Stores one upload; returns false when the file cannot be written. */
    bool store (const std::map<std::string, std::string>& fields, const std::string& fileName,
                const std::string& contentType, const std::string& content);

    /** Every stored upload, oldest first: the fields, the file's name as sent, its size and where it lies. */
    nlohmann::json toJson() const;

    /** Forgets every upload and deletes the stored files. */
    void clear();

private:
    juce::File folder;
    mutable std::mutex lock;
    nlohmann::json uploads = nlohmann::json::array();
    int counter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrashStore)
};

} // namespace server
