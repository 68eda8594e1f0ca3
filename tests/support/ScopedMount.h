#pragma once

#include <juce_core/juce_core.h>

namespace test
{

/**
    A file system mounted on a folder for the life of the object: a tmpfs, or an
    ext4 image file mounted through a loop device. Needs root; isMounted() is
    false otherwise. The mount (and the image) go away even when a test fails.
*/
class ScopedMount
{
public:
    /** Mounts a tmpfs with the given mount options (for example "size=10m" or "ro,size=1m"). */
    static std::unique_ptr<ScopedMount> tmpfs (const juce::File& folder, const juce::String& options);

    /** Makes a sparse ext4 image of the given size with a label (none when empty) and mounts it. */
    static std::unique_ptr<ScopedMount> ext4 (const juce::File& folder, juce::int64 sizeInBytes, const juce::String& label);

    ~ScopedMount();

    bool isMounted() const noexcept                 { return mounted; }
    const juce::File& getFolder() const noexcept    { return folder; }

private:
    ScopedMount (const juce::File& folderToUse, const juce::File& imageToUse);

    juce::File folder, image;
    bool mounted = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedMount)
};

} // namespace test
