#include "products/OwnFiles.h"
#include "platform/Locations.h"
#include "platform/RealPath.h"
#include "products/SettingsKeys.h"

#include <mutex>

namespace
{
struct Folders
{
    juce::String key; // the folders as Locations names them
    juce::Array<juce::File> wholeFolders; // real paths: everything in them is ours
    juce::File sharedDocuments; // real path: only the families' settings files are ours
};

Folders getFolders()
{
    static std::mutex lock;
    static Folders cached;

    const juce::File named[] = { Locations::getMakerDataFolder(),
                                 Locations::getApplicationDataFolder(),
                                 Locations::getNamedEventsFolder(),
                                 Locations::getSharedDocumentsFolder() };
    juce::String key;

    for (auto& folder : named)
        key << folder.getFullPathName() << '\n';

    std::lock_guard<std::mutex> guard (lock);

    if (cached.key != key)
    {
        cached.key = key;
        cached.wholeFolders.clear();

        // The application data folder lies inside the maker's folder, unless a link says otherwise.
        for (auto& folder : { named[0], named[1], named[2] })
            cached.wholeFolders.add (RealPath::of (folder));

        cached.sharedDocuments = RealPath::of (named[3]);
    }

    return cached;
}

bool isFamilySettingsFile (const juce::File& real, const juce::File& sharedDocuments)
{
    return real.getFileName() == SettingsKeys::familySettingsFileName
           && real.getParentDirectory().getParentDirectory() == sharedDocuments;
}
} // namespace

bool OwnFiles::contains (const juce::File& file)
{
    auto real = RealPath::of (file);

    if (real == juce::File())
        return true;

    auto folders = getFolders();

    for (auto& folder : folders.wholeFolders)
        if (folder == juce::File() || RealPath::isSameOrInside (real, folder) || RealPath::isSameOrInside (folder, real))
            return true;

    auto& shared = folders.sharedDocuments;

    if (shared == juce::File() || RealPath::isSameOrInside (shared, real) || isFamilySettingsFile (real, shared))
        return true;

    // A family's settings folder goes with its settings file.
    return real.getParentDirectory() == shared
           && real.getChildFile (SettingsKeys::familySettingsFileName).existsAsFile();
}
