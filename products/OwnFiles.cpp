#include "products/OwnFiles.h"
#include "platform/Locations.h"
#include "platform/RealPath.h"
#include "products/SettingsKeys.h"

#include <memory>
#include <mutex>

namespace
{
struct Folders
{
    juce::String key; // Locations' environment when they were worked out
    juce::Array<juce::File> wholeFolders; // real paths: everything in them is ours
    juce::File sharedDocuments; // real path: only the families' settings files are ours
};

std::shared_ptr<const Folders> getFolders()
{
    static std::mutex lock;
    static std::shared_ptr<const Folders> cached;

    auto key = Locations::getEnvironmentKey();
    std::lock_guard<std::mutex> guard (lock);

    if (cached == nullptr || cached->key != key)
    {
        auto folders = std::make_shared<Folders>();
        folders->key = key;

        // The application data folder lies inside the maker's folder, unless a link says otherwise.
        for (auto& folder : { Locations::getMakerDataFolder(), Locations::getApplicationDataFolder(), Locations::getNamedEventsFolder() })
            folders->wholeFolders.add (RealPath::of (folder));

        folders->sharedDocuments = RealPath::of (Locations::getSharedDocumentsFolder());
        cached = std::move (folders);
    }

    return cached;
}

/** The folder a real path lies in, as text. */
juce::String parentOf (const juce::String& realPath)
{
    auto parent = realPath.upToLastOccurrenceOf ("/", false, false);
    return parent.isEmpty() ? juce::String ("/") : parent;
}

bool isFamilySettingsFile (const juce::String& realPath, const juce::String& sharedDocuments)
{
    return realPath.fromLastOccurrenceOf ("/", false, false) == SettingsKeys::familySettingsFileName
           && parentOf (parentOf (realPath)) == sharedDocuments;
}
} // namespace

bool OwnFiles::contains (const juce::File& file)
{
    auto real = RealPath::of (file);

    if (real == juce::File())
        return true;

    auto folders = getFolders();

    for (auto& folder : folders->wholeFolders)
        if (folder == juce::File() || RealPath::isSameOrInside (real, folder) || RealPath::isSameOrInside (folder, real))
            return true;

    auto& shared = folders->sharedDocuments;

    if (shared == juce::File() || RealPath::isSameOrInside (shared, real)
        || isFamilySettingsFile (real.getFullPathName(), shared.getFullPathName()))
        return true;

    // A family's settings folder goes with its settings file.
    return parentOf (real.getFullPathName()) == shared.getFullPathName()
           && real.getChildFile (SettingsKeys::familySettingsFileName).existsAsFile();
}
