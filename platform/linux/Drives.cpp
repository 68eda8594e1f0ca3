/*
 * Lists the machine's storage volumes on Linux. It parses /proc/self/mountinfo into Mount records
 * and drops pseudo file systems, system folders and bind-mounted sub-folders. Each remaining mount
 * becomes a Drives::Volume with a label (from libblkid, or from udev's by-label links), a kind
 * (from file-system type, device numbers and sysfs), an identity and its space. The home folder's
 * volume comes first and is rooted at the home folder itself, and each major:minor pair is listed
 * at most once. getDrives, getNumberOfRoots and getLibraryCandidates each re-read the mounts
 * through getVolumes, while the per-path queries use stat and statvfs on the nearest existing
 * ancestor.
 */
#include "platform/Drives.h"
#include "platform/Locations.h"

#include <blkid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace
{
/** The path with every link and ".." resolved, so that it can be matched with mount points. */
juce::File getRealPath (const juce::File& path)
{
    // A path that realpath cannot resolve, such as one that does not exist, comes back unchanged
    // rather than empty.
    char resolved[PATH_MAX];

    if (realpath (path.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved));

    return path;
}

struct Mount
{
    juce::String mountPoint;
    juce::String rootInFileSystem; // "/" unless only a sub-folder is mounted here
    juce::String fileSystem;
    juce::String source;
    // Device numbers from the major:minor field; the sysfs lookup, classify and getVolumes'
    // duplicate check all key on them.
    unsigned int major = 0, minor = 0;
};

/** mountinfo writes space, tab, newline and backslash as three octal digits. */
juce::String decodeMountPath (const juce::String& field)
{
    std::string result;
    auto text = field.toStdString();

    for (size_t i = 0; i < text.size(); ++i)
    {
        // An escape needs a backslash followed by three digits; a backslash with fewer is copied
        // as it is. Example: "/mnt/my\040disk" reads octal 040 and becomes "/mnt/my disk".
        if (text[i] == '\\' && i + 3 < text.size()
            && std::isdigit ((unsigned char) text[i + 1]) && std::isdigit ((unsigned char) text[i + 2]) && std::isdigit ((unsigned char) text[i + 3]))
        {
            result += (char) std::stoi (text.substr (i + 1, 3), nullptr, 8);
            i += 3;
        }
        else
        {
            result += text[i];
        }
    }

    // Bytes are gathered first and converted once, so multi-byte UTF-8 names survive the
    // byte-by-byte decoding.
    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

/** Every mount of this process's view, in mount order; a later mount on the same
        mount point hides the earlier one and takes its place.
    */
juce::Array<Mount> readMounts()
{
    juce::Array<Mount> mounts;
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/mountinfo").loadFileAsString());

    for (auto& line : lines)
    {
        // mountinfo fields: 2 is major:minor, 3 the root inside the file system, 4 the mount
        // point, 5 the options, then optional fields up to a lone "-", after which come the type
        // and the source.
        auto fields = juce::StringArray::fromTokens (line, " ", {});
        auto separator = fields.indexOf ("-", false, 6); // after the optional fields

        // Skips lines too short for the fixed fields, lines without the separator (indexOf gives
        // -1) and lines that end before the source field.
        if (fields.size() < 7 || separator < 6 || separator + 2 >= fields.size())
            continue;

        Mount mount;
        // Example: "8:2" gives major 8 and minor 2.
        mount.major = (unsigned int) fields[2].upToFirstOccurrenceOf (":", false, false).getLargeIntValue();
        mount.minor = (unsigned int) fields[2].fromFirstOccurrenceOf (":", false, false).getLargeIntValue();
        mount.rootInFileSystem = decodeMountPath (fields[3]);
        mount.mountPoint = decodeMountPath (fields[4]);
        mount.fileSystem = fields[separator + 1];
        mount.source = decodeMountPath (fields[separator + 2]);

        // A remount on the same point overwrites the earlier entry in its original slot, so the
        // list keeps the order of first mounting.
        auto existing = std::find_if (mounts.begin(), mounts.end(), [&] (const Mount& m)
                                      { return m.mountPoint == mount.mountPoint; });

        if (existing != mounts.end())
            *existing = mount;
        else
            mounts.add (mount);
    }

    return mounts;
}

// Matches whole type names only, so a fuse type counts as pseudo only when its full name is
// listed.
bool isPseudoFileSystem (const juce::String& type)
{
    static const juce::StringArray pseudo { "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "mqueue", "debugfs", "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "autofs", "binfmt_misc", "efivarfs", "nsfs", "rpc_pipefs", "nfsd", "selinuxfs", "squashfs", "devfs", "fuse.gvfsd-fuse", "fuse.portal" };
    return pseudo.contains (type);
}

/** Mounts that belong to the operating system rather than to the user's storage
        (containers' file systems below /var among them). Removable media appear below
        /run/media; a temporary-files RAM disk on /tmp is no place for content, though
        what is mounted below it may be.
    */
bool isSystemMountPoint (const juce::String& path)
{
    // Checked first because /run/media lies below /run, which the loop would otherwise reject;
    // mounts below /tmp also fall through and are kept.
    if (path.startsWith ("/run/media/"))
        return false;

    if (path == "/tmp")
        return true;

    // The prefix test appends "/" so that a mount point such as "/var2" is not mistaken for one
    // below "/var".
    for (auto* folder : { "/proc", "/sys", "/dev", "/run", "/boot", "/efi", "/snap", "/var" })
        if (path == folder || path.startsWith (juce::String (folder) + "/"))
            return true;

    return false;
}

bool isVolume (const Mount& mount)
{
    // The root mount is always a volume, whatever its type or root field.
    if (mount.mountPoint == "/")
        return true;

    // btrfs names its sub-volumes where other file systems name bind-mounted folders.
    auto isSubFolder = mount.rootInFileSystem != "/" && mount.fileSystem != "btrfs";

    // Example: a bind mount whose root field is "/music" is dropped, while a btrfs mount with root
    // "/@home" is kept.
    return ! isPseudoFileSystem (mount.fileSystem) && ! isSystemMountPoint (mount.mountPoint) && ! isSubFolder;
}

//==============================================================================
juce::File getSysfsDevice (const Mount& mount)
{
    // sysfs names each block device by its numbers; the entry is a link that getRealPath resolves
    // to the device's own folder.
    return juce::File ("/sys/dev/block/" + juce::String (mount.major) + ":" + juce::String (mount.minor));
}

bool isRemovableDevice (const Mount& mount)
{
    auto device = getRealPath (getSysfsDevice (mount));

    // A partition's flag is kept by the disk that holds it.
    if (device.getChildFile ("partition").existsAsFile())
        device = device.getParentDirectory();

    // A missing or unreadable flag reads as empty, so the device counts as not removable.
    return device.getChildFile ("removable").loadFileAsString().trim() == "1";
}

Drives::Kind classify (const Mount& mount)
{
    static const juce::StringArray ramTypes { "tmpfs", "ramfs" };
    static const juce::StringArray networkTypes { "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "lustre", "davfs", "fuse.sshfs", "fuse.rclone", "fuse.davfs", "fuse.s3fs", "fuse.glusterfs", "fuse.cephfs" };
    static const juce::StringArray opticalTypes { "iso9660", "udf" };
    constexpr unsigned int ramDiskMajor = 1, cdromMajor = 11;

    // The resolved sysfs folder is named after the kernel's device name, which is how zram devices
    // are recognised.
    auto deviceName = getRealPath (getSysfsDevice (mount)).getFileName();

    // The first match wins, in the order RAM, network, optical, removable; anything left over is
    // fixed.
    if (ramTypes.contains (mount.fileSystem) || mount.major == ramDiskMajor || deviceName.startsWith ("zram"))
        return Drives::Kind::ram;

    if (networkTypes.contains (mount.fileSystem))
        return Drives::Kind::network;

    if (opticalTypes.contains (mount.fileSystem) || mount.major == cdromMajor)
        return Drives::Kind::optical;

    // Sources that are not device paths skip the sysfs check and count as fixed.
    if (mount.source.startsWith ("/dev/") && isRemovableDevice (mount))
        return Drives::Kind::removable;

    return Drives::Kind::fixed;
}

/** udev writes unusual characters in link names as \xNN. */
juce::String decodeUdevName (const juce::String& name)
{
    juce::String result;

    for (int i = 0; i < name.length(); ++i)
    {
        // Example: "My\x20Disk" turns \x20 into a space, giving "My Disk"; the step of 3 plus the
        // loop's increment passes all four escape characters.
        if (name.substring (i, i + 2) == "\\x" && i + 4 <= name.length())
        {
            result << juce::String::charToString ((juce::juce_wchar) name.substring (i + 2, i + 4).getHexValue32());
            i += 3;
        }
        else
        {
            result << name[i];
        }
    }

    return result;
}

/** Reads the label from the file system's superblock, which needs read access to the
        device; without it, udev's label links are used where udev runs.
    */
juce::String readLabel (const Mount& mount)
{
    if (! mount.source.startsWith ("/dev/"))
        return {};

    juce::String label;

    // Once the device opens, the superblock answer is final even when it holds no label; udev's
    // links are tried only when opening fails.
    if (auto probe = blkid_new_probe_from_filename (mount.source.toRawUTF8()))
    {
        blkid_probe_enable_superblocks (probe, 1);
        blkid_probe_set_superblocks_flags (probe, BLKID_SUBLKS_LABEL);
        const char* value = nullptr;

        // The label is kept only after a successful probe that finds a LABEL value; otherwise it
        // stays empty.
        if (blkid_do_safeprobe (probe) == 0 && blkid_probe_lookup_value (probe, "LABEL", &value, nullptr) == 0 && value != nullptr)
            label = juce::String::fromUTF8 (value);

        blkid_free_probe (probe);
        return label;
    }

    // by-label links point at device nodes, so both sides are resolved before comparing.
    auto device = getRealPath (juce::File (mount.source));

    for (auto& link : juce::File ("/dev/disk/by-label").findChildFiles (juce::File::findFiles, false))
        if (getRealPath (link) == device)
            return decodeUdevName (link.getFileName());

    return {};
}

//==============================================================================
/** The nearest folder of a path that exists: the one whose volume counts. */
juce::File getExistingAncestor (juce::File path)
{
    // Stops where a path is its own parent, so a path with nothing existing above it ends at the
    // file-system root.
    while (! path.exists() && path.getParentDirectory() != path)
        path = path.getParentDirectory();

    return path;
}

void readSpace (const juce::File& path, juce::int64& total, juce::int64& free)
{
    struct statvfs info
    {
    };

    // On failure total and free keep whatever the caller put in them.
    if (statvfs (getExistingAncestor (path).getFullPathName().toRawUTF8(), &info) == 0)
    {
        // f_bavail counts only blocks open to unprivileged users. Example: f_frsize 4096 and
        // f_blocks 1000000 give 4096000000 total bytes.
        total = (juce::int64) info.f_frsize * (juce::int64) info.f_blocks;
        free = (juce::int64) info.f_frsize * (juce::int64) info.f_bavail;
    }
}

juce::uint64 readIdentity (const juce::File& path)
{
    struct stat info
    {
    };

    // st_dev identifies the file system that holds the path; 0 stands for failure here.
    if (stat (getExistingAncestor (path).getFullPathName().toRawUTF8(), &info) == 0)
        return (juce::uint64) info.st_dev;

    return 0;
}

juce::String asRoot (const juce::String& path)
{
    // Example: "/home/a" becomes "/home/a/", while "/" stays "/".
    return path.endsWithChar ('/') ? path : path + "/";
}

Drives::Volume makeVolume (const Mount& mount, const juce::File& root)
{
    Drives::Volume volume;
    volume.root = asRoot (root.getFullPathName());
    volume.label = readLabel (mount);
    volume.fileSystem = mount.fileSystem;
    volume.kind = classify (mount);
    volume.identity = readIdentity (root);

    // When stat fails, the mount's own device numbers are packed with makedev so that the identity
    // is still non-zero in most cases.
    if (volume.identity == 0)
        volume.identity = (juce::uint64) makedev (mount.major, mount.minor);

    readSpace (root, volume.totalBytes, volume.freeBytes);
    return volume;
}

/** The mount that holds a path: the one with the longest mount point above it. */
int findMountHolding (const juce::Array<Mount>& mounts, const juce::String& path)
{
    int best = -1;

    for (int i = 0; i < mounts.size(); ++i)
    {
        auto& mountPoint = mounts.getReference (i).mountPoint;
        auto holds = mountPoint == "/" || path == mountPoint || path.startsWith (mountPoint + "/");

        // The longest matching mount point wins, "/" holds every path, and -1 means none held it.
        // Example: for /home/a with mounts "/" and "/home", the index of "/home" is returned.
        if (holds && (best < 0 || mountPoint.length() >= mounts.getReference (best).mountPoint.length()))
            best = i;
    }

    return best;
}
} // namespace

//==============================================================================
juce::Array<Drives::Volume> Drives::getVolumes()
{
    auto mounts = readMounts();
    // Resolved so that a symlinked home matches the mount it really lives on.
    auto home = getRealPath (Locations::getHomeFolder());
    auto homeMount = findMountHolding (mounts, home.getFullPathName());

    juce::Array<Volume> volumes;
    juce::Array<std::pair<unsigned int, unsigned int>> devices;

    // Rooted at the home folder rather than at its mount point, so the first volume is the home
    // one whenever a mount holds it.
    if (homeMount >= 0)
    {
        auto& mount = mounts.getReference (homeMount);
        volumes.add (makeVolume (mount, home));
        devices.add ({ mount.major, mount.minor });
    }

    for (auto& mount : mounts)
    {
        std::pair<unsigned int, unsigned int> device { mount.major, mount.minor };

        // A device already listed, home's included, is skipped, so a second mount of the same
        // partition adds nothing.
        if (! isVolume (mount) || devices.contains (device))
            continue;

        volumes.add (makeVolume (mount, juce::File (mount.mountPoint)));
        devices.add (device);
    }

    return volumes;
}

int Drives::getNumberOfRoots()
{
    return getVolumes().size();
}

juce::Array<Drives::Drive> Drives::getDrives()
{
    constexpr juce::int64 smallestListedVolume = 3000000000;
    juce::Array<Drive> drives;
    auto volumes = getVolumes();

    for (int i = 0; i < volumes.size(); ++i)
    {
        auto& volume = volumes.getReference (i);

        // The first volume is always listed; later ones only when larger than smallestListedVolume
        // bytes. An empty label shows as "Local Disk".
        if (i == 0 || volume.totalBytes > smallestListedVolume)
            drives.add ({ volume.root, volume.label.isNotEmpty() ? volume.label : juce::String ("Local Disk") });
    }

    return drives;
}

juce::Array<Drives::Volume> Drives::getLibraryCandidates()
{
    juce::Array<Volume> candidates;

    for (auto& volume : getVolumes())
        if (volume.kind == Kind::fixed && juce::File (volume.root).isDirectory())
            candidates.add (volume);

    std::stable_sort (candidates.begin(), candidates.end(), [] (const Volume& a, const Volume& b)
                      { return a.freeBytes > b.freeBytes; });
    return candidates;
}

//==============================================================================
juce::uint64 Drives::getVolumeIdentity (const juce::File& path)
{
    return readIdentity (path);
}

juce::int64 Drives::getFreeSpace (const juce::File& path)
{
    // Both start at zero, so a failed statvfs returns 0.
    juce::int64 total = 0, free = 0;
    readSpace (path, total, free);
    return free;
}

juce::int64 Drives::getTotalSpace (const juce::File& path)
{
    juce::int64 total = 0, free = 0;
    readSpace (path, total, free);
    return total;
}

juce::File Drives::getNearestExistingFolder (juce::File path)
{
    // Climbs until a directory is found, so a file yields its folder and a missing path yields its
    // nearest existing folder.
    while (! path.isDirectory())
    {
        auto parent = path.getParentDirectory();

        // Reaching a path that is its own parent without finding a directory gives an empty File.
        if (parent == path)
            return {};

        path = parent;
    }

    return path;
}

bool Drives::liesOnExistingDrive (const juce::File& path)
{
    auto existing = getNearestExistingFolder (path);

    if (existing == juce::File())
        return false;

    // Below the root, an existing folder lies on a drive when stat succeeds on it.
    if (existing != juce::File ("/"))
        return getVolumeIdentity (existing) != 0;

    // When only "/" exists, "/" itself counts, but a path whose first folder is missing counts
    // only if some listed volume is rooted at "/".
    if (path == existing)
        return true;

    for (auto& volume : getVolumes())
        if (juce::File (volume.root) == existing)
            return true;

    return false;
}
