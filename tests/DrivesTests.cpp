/*
 * Checks the drive listing against the home folder and against temporary RAM and ext4 mounts made
 * by the test support, which need root. Three views are compared. Volumes carry their kind, file
 * system, label, sizes and identity. Drives here hold the home volume and volumes above 3000000000
 * bytes, but not smaller ones. Library candidates exclude RAM disks and are sorted by free space.
 * Lookups match a volume by its root, a path ending in a slash.
 */
#include "platform/Drives.h"
#include "platform/Locations.h"
#include "tests/support/ScopedMount.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    // Volume and drive roots end in a slash, so a folder is put into that form before the strings
    // are compared.
    juce::String asRoot (const juce::File& folder)
    {
        return folder.getFullPathName() + "/";
    }

    // Returns a pointer into the given array, valid only while that array lives, or nullptr when
    // no root matches.
    const Drives::Volume* findVolume (const juce::Array<Drives::Volume>& volumes, const juce::File& root)
    {
        for (auto& volume : volumes)
            if (volume.root == asRoot (root))
                return &volume;

        return nullptr;
    }

    const Drives::Drive* findDrive (const juce::Array<Drives::Drive>& drives, const juce::File& root)
    {
        for (auto& drive : drives)
            if (drive.root == asRoot (root))
                return &drive;

        return nullptr;
    }

    // Takes a fresh candidate list on each call, so it sees the mounts as they are now.
    bool isCandidate (const juce::File& root)
    {
        return findVolume (Drives::getLibraryCandidates(), root) != nullptr;
    }
}

TEST (Drives, TheHomeFoldersVolumeComesFirstWithTheHomeFolderAsItsRoot)
{
    auto volumes = Drives::getVolumes();
    auto drives = Drives::getDrives();
    ASSERT_FALSE (volumes.isEmpty());
    ASSERT_FALSE (drives.isEmpty());

    auto home = Locations::getHomeFolder();
    // The first volume is rooted at the home folder itself, not at the mount point that holds it.
    EXPECT_EQ (volumes[0].root, asRoot (home));
    EXPECT_EQ (volumes[0].identity, Drives::getVolumeIdentity (home));
    EXPECT_GT (volumes[0].totalBytes, 0);
    EXPECT_EQ (Drives::getNumberOfRoots(), volumes.size());

    // Always listed, whatever its size, and with a name.
    EXPECT_EQ (drives[0].root, volumes[0].root);
    EXPECT_TRUE (drives[0].label.isNotEmpty());
    // A drive keeps the volume's label and falls back to Local Disk when the volume has none.
    EXPECT_TRUE (drives[0].label == volumes[0].label || (volumes[0].label.isEmpty() && drives[0].label == "Local Disk"));

    // No system or pseudo file system is a volume.
    for (auto& volume : volumes)
        for (auto* system : { "/proc/", "/sys/", "/dev/", "/run/" })
            EXPECT_FALSE (volume.root.startsWith (system)) << volume.root;
}

TEST (Drives, RamDisksAreListedBySizeButNeverHoldLibraries)
{
    auto small = test::ScopedMount::tmpfs (test::makeFolder ("small ram"), "size=10m");
    auto large = test::ScopedMount::tmpfs (test::makeFolder ("large-ram"), "size=4g");
    // Without root the mounts fail, and the test stops here rather than look for volumes that are
    // not there.
    ASSERT_TRUE (small->isMounted() && large->isMounted()) << "mounting needs root";

    auto volumes = Drives::getVolumes();
    auto* smallVolume = findVolume (volumes, small->getFolder());
    auto* largeVolume = findVolume (volumes, large->getFolder());
    ASSERT_NE (smallVolume, nullptr);
    ASSERT_NE (largeVolume, nullptr);

    EXPECT_EQ (smallVolume->kind, Drives::Kind::ram);
    EXPECT_EQ (smallVolume->fileSystem, "tmpfs");
    // tmpfs reports exactly its size option: 10 * 1024 * 1024 = 10485760 bytes.
    EXPECT_EQ (smallVolume->totalBytes, 10 * 1024 * 1024);
    EXPECT_EQ (largeVolume->kind, Drives::Kind::ram);

    auto drives = Drives::getDrives();
    // 10 MiB is below the drive threshold. 4 GiB is above it and, having no label, is named Local
    // Disk.
    EXPECT_EQ (findDrive (drives, small->getFolder()), nullptr) << "not above 3000000000 bytes";
    ASSERT_NE (findDrive (drives, large->getFolder()), nullptr);
    EXPECT_EQ (findDrive (drives, large->getFolder())->label, "Local Disk");

    // RAM disks are never library candidates, whatever their size.
    EXPECT_FALSE (isCandidate (small->getFolder()));
    EXPECT_FALSE (isCandidate (large->getFolder()));
}

TEST (Drives, FixedDisksAreListedWithTheirLabelsAndSortedByFreeSpaceAsCandidates)
{
    // 4 GiB = 4294967296 bytes, above the 3000000000-byte threshold; 64 MiB is far below it.
    auto large = test::ScopedMount::ext4 (test::makeFolder ("library disk"), 4LL * 1024 * 1024 * 1024, "ORVOLIB");
    auto small = test::ScopedMount::ext4 (test::makeFolder ("small-disk"), 64LL * 1024 * 1024, "TINYVOL");
    ASSERT_TRUE (large->isMounted() && small->isMounted()) << "mounting needs root";

    auto volumes = Drives::getVolumes();
    auto* largeVolume = findVolume (volumes, large->getFolder());
    auto* smallVolume = findVolume (volumes, small->getFolder());
    ASSERT_NE (largeVolume, nullptr);
    ASSERT_NE (smallVolume, nullptr);

    EXPECT_EQ (largeVolume->kind, Drives::Kind::fixed);
    EXPECT_EQ (largeVolume->label, "ORVOLIB");
    EXPECT_EQ (smallVolume->label, "TINYVOL");
    EXPECT_GT (largeVolume->totalBytes, 3000000000LL);
    EXPECT_LE (largeVolume->freeBytes, largeVolume->totalBytes);

    auto drives = Drives::getDrives();
    ASSERT_NE (findDrive (drives, large->getFolder()), nullptr);
    EXPECT_EQ (findDrive (drives, large->getFolder())->label, "ORVOLIB");
    EXPECT_EQ (findDrive (drives, small->getFolder()), nullptr);

    auto candidates = Drives::getLibraryCandidates();
    EXPECT_TRUE (isCandidate (large->getFolder()));
    // The small disk is not a drive but is still a candidate, so candidates are not held to the
    // drive size threshold.
    EXPECT_TRUE (isCandidate (small->getFolder()));

    // Candidates come in descending order of free space.
    for (int i = 1; i < candidates.size(); ++i)
        EXPECT_GE (candidates[i - 1].freeBytes, candidates[i].freeBytes);
}

TEST (Drives, CandidatesAreOrderedByFreeSpaceNotBySize)
{
    auto larger = test::ScopedMount::ext4 (test::makeFolder ("larger but full"), 1024LL * 1024 * 1024, "FULLER");
    auto smaller = test::ScopedMount::ext4 (test::makeFolder ("smaller but empty"), 256LL * 1024 * 1024, "EMPTIER");
    ASSERT_TRUE (larger->isMounted() && smaller->isMounted()) << "mounting needs root";

    // Leaves the larger disk about 40 MB, far less than the smaller one has.
    auto filler = larger->getFolder().getChildFile ("filler");
    auto descriptor = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE (descriptor, 0);
    // posix_fallocate reserves all but 40 MiB of the free space as real blocks, leaving the larger
    // disk about 40 MiB against nearly 256 MiB on the smaller one.
    auto fillBytes = Drives::getFreeSpace (larger->getFolder()) - 40LL * 1024 * 1024;
    EXPECT_EQ (posix_fallocate (descriptor, 0, (off_t) fillBytes), 0);
    ::close (descriptor);

    auto candidates = Drives::getLibraryCandidates();
    auto* largerVolume = findVolume (candidates, larger->getFolder());
    auto* smallerVolume = findVolume (candidates, smaller->getFolder());
    ASSERT_NE (largerVolume, nullptr);
    ASSERT_NE (smallerVolume, nullptr);

    ASSERT_GT (largerVolume->totalBytes, smallerVolume->totalBytes);
    ASSERT_LT (largerVolume->freeBytes, smallerVolume->freeBytes);
    // Subtracting the array start turns each pointer into its index in candidates.
    EXPECT_LT (smallerVolume - candidates.begin(), largerVolume - candidates.begin()) << "the emptier disk comes first";
}

TEST (Drives, ADiskJustBelowTheSizeLimitIsNotListed)
{
    auto disk = test::ScopedMount::ext4 (test::makeFolder ("almost big enough"), 3000000000LL, "ALMOST");
    ASSERT_TRUE (disk->isMounted()) << "mounting needs root";

    auto volumes = Drives::getVolumes();
    auto* volume = findVolume (volumes, disk->getFolder());
    ASSERT_NE (volume, nullptr);
    EXPECT_EQ (volume->kind, Drives::Kind::fixed);
    // A 3000000000-byte image reports a total a little below its size, here between 2800000000 and
    // 3000000000 bytes.
    EXPECT_LE (volume->totalBytes, 3000000000LL);
    EXPECT_GT (volume->totalBytes, 2800000000LL) << "just below the limit";

    // Not a drive, since it is not above the limit, yet still a candidate.
    EXPECT_EQ (findDrive (Drives::getDrives(), disk->getFolder()), nullptr);
    EXPECT_TRUE (isCandidate (disk->getFolder())) << "still a place for libraries";
}

TEST (Drives, EveryPathOnAVolumeSharesItsIdentityAndSpace)
{
    auto disk = test::ScopedMount::ext4 (test::makeFolder ("identity"), 64LL * 1024 * 1024, {});
    ASSERT_TRUE (disk->isMounted()) << "mounting needs root";

    // A path that exists, one that does not yet exist, and one elsewhere on the home volume.
    auto onDisk = disk->getFolder().getChildFile ("a/b");
    onDisk.createDirectory();
    auto notYetThere = disk->getFolder().getChildFile ("not/yet/there");
    auto home = Locations::getHomeFolder().getChildFile ("somewhere");

    auto identity = Drives::getVolumeIdentity (disk->getFolder());
    EXPECT_NE (identity, 0u);
    EXPECT_EQ (Drives::getVolumeIdentity (onDisk), identity);
    // A path that does not exist yet still gets the identity of the volume it would be on.
    EXPECT_EQ (Drives::getVolumeIdentity (notYetThere), identity);
    EXPECT_NE (Drives::getVolumeIdentity (home), identity);

    EXPECT_EQ (Drives::getTotalSpace (notYetThere), Drives::getTotalSpace (disk->getFolder()));
    EXPECT_GT (Drives::getFreeSpace (notYetThere), 0);
    // The total for the 64 MiB image is at most 67108864 bytes.
    EXPECT_LT (Drives::getTotalSpace (notYetThere), 64LL * 1024 * 1024 + 1);

    auto volumes = Drives::getVolumes();
    auto* volume = findVolume (volumes, disk->getFolder());
    ASSERT_NE (volume, nullptr);
    EXPECT_EQ (volume->identity, identity);
    // Made with no label, the volume's label is empty.
    EXPECT_EQ (volume->label, "");
}
