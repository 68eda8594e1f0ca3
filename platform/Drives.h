#pragma once

#include <juce_core/juce_core.h>

/**
    The volumes (drives) of the machine: their roots, labels, kinds, sizes and
    identities.

    A volume's root is where content goes on it, as a path ending in a
    separator so that names can be appended to it directly. The volume that
    holds the user's home folder comes first and has the home folder as its
    root (the sandbox root when one is set), because the top of the system
    volume is not the user's to write to; every other volume's root is its
    mount point. System and pseudo file systems, bind mounts of sub-folders and
    second mounts of a volume are not volumes here.

    Every function reads the current state of the machine; any thread may call
    them.
*/
class Drives
{
public:
    //==============================================================================
    enum class Kind
    {
        fixed,
        removable,
        network,
        optical,
        ram
    };

    struct Volume
    {
        juce::String root; // ends with "/"
        juce::String label; // the volume label; empty when it has none
        juce::String fileSystem; // the file-system type, e.g. "ext4"
        Kind kind = Kind::fixed;
        juce::uint64 identity = 0; // the same for every folder on the volume (the device id)
        juce::int64 totalBytes = 0;
        juce::int64 freeBytes = 0; // available to this user
    };

    /** An entry of the drive list offered to the user. */
    struct Drive
    {
        juce::String root;
        juce::String label;
    };

    //==============================================================================
    /** Every volume, the home folder's first, then the others in the order they were mounted. */
    static juce::Array<Volume> getVolumes();

    /** The number of volumes. */
    static int getNumberOfRoots();

    /** The drives offered for content: the first volume always, then every volume larger
        than 3000000000 bytes; a volume without a label is called "Local Disk".
    */
    static juce::Array<Drive> getDrives();

    /** The fixed volumes (not removable, network, optical or RAM), most free space first:
        the candidates for a default library folder.
    */
    static juce::Array<Volume> getLibraryCandidates();

    //==============================================================================
    /** The identity of the volume that holds a path (or would hold it, for a path that
        does not exist yet); 0 when it cannot be found.
    */
    static juce::uint64 getVolumeIdentity (const juce::File& path);

    /** Bytes available to this user on the volume that holds (or would hold) a path. */
    static juce::int64 getFreeSpace (const juce::File& path);

    /** The size of the volume that holds (or would hold) a path. */
    static juce::int64 getTotalSpace (const juce::File& path);

    /** The nearest folder that exists at or above a path; an empty File when none does. */
    static juce::File getNearestExistingFolder (juce::File path);

    /** True when the path would land on a drive that is there now. What stands for a
        drive letter here is the top level of the file system: a folder whose top-level
        folder is missing (an unmounted disk, a path from another machine) is not
        created on whatever lies below, unless "/" itself is one of the volumes.
    */
    static bool liesOnExistingDrive (const juce::File& path);

private:
    Drives() = delete;
};
