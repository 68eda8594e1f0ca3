/*
 * Mounts a tmpfs or a loop-mounted ext4 image on a folder and undoes it when the object is
 * destroyed. Both factories build the object before any mount step, so the destructor still runs
 * when a step fails. Without root they return an object whose mounted flag stays false. The
 * destructor unmounts only when mounted, then deletes any image file.
 */
#include "tests/support/ScopedMount.h"
#include "tests/support/SystemCommand.h"

namespace test
{

ScopedMount::ScopedMount (const juce::File& folderToUse, const juce::File& imageToUse)
    : folder (folderToUse), image (imageToUse)
{
    folder.createDirectory();
}

std::unique_ptr<ScopedMount> ScopedMount::tmpfs (const juce::File& folder, const juce::String& options)
{
    // An empty File as the image tells the destructor that there is no image file to delete.
    std::unique_ptr<ScopedMount> mount (new ScopedMount (folder, {}));

    if (isRoot())
        mount->mounted = runCommand ({ "mount", "-t", "tmpfs", "-o", options, "tmpfs", folder.getFullPathName() }) == 0;

    return mount;
}

std::unique_ptr<ScopedMount> ScopedMount::ext4 (const juce::File& folder, juce::int64 sizeInBytes, const juce::String& label)
{
    // For the folder /tmp/x the image is /tmp/x.img, beside the folder.
    auto image = folder.getSiblingFile (folder.getFileName() + ".img");
    std::unique_ptr<ScopedMount> mount (new ScopedMount (folder, image));

    if (! isRoot())
        return mount;

    juce::StringArray makeFileSystem { "mkfs.ext4", "-q", "-F" };

    if (label.isNotEmpty())
        makeFileSystem.addArray ({ "-L", label });

    makeFileSystem.add (image.getFullPathName());

    // The && chain stops at the first step that fails, so mounted is true only when truncate, mkfs
    // and mount all exit with 0.
    mount->mounted = runCommand ({ "truncate", "-s", juce::String (sizeInBytes), image.getFullPathName() }) == 0
                  && runCommand (makeFileSystem) == 0
                  && runCommand ({ "mount", "-o", "loop", image.getFullPathName(), folder.getFullPathName() }) == 0;
    return mount;
}

ScopedMount::~ScopedMount()
{
    // When a plain unmount fails, for example because the folder is busy, a lazy unmount detaches
    // it anyway.
    if (mounted && runCommand ({ "umount", folder.getFullPathName() }) != 0)
        runCommand ({ "umount", "-l", folder.getFullPathName() });

    // The image is deleted even when mounting failed, since truncate may already have created it.
    if (image != juce::File())
        image.deleteFile();
}

} // namespace test
