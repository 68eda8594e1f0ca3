/*
 * Opens folders below a chosen root one name at a time through directory descriptors, with
 * symbolic links refused at each step. open starts at openRoot and calls openChild for each path
 * segment. Each object owns one descriptor, which is closed on destruction and handed over on
 * move, and it records errno when opening fails. Entry operations act by plain name relative to
 * that descriptor rather than by full path. The static helpers compare paths by real location and
 * by device and inode.
 */
#include "platform/ContainedFolder.h"
#include "platform/PrivateFile.h"
#include "platform/RealPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace
{
// O_NOFOLLOW makes openat fail on a link and O_DIRECTORY on a non-folder, so each step can only
// enter a real folder.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

bool isPlainName (const juce::String& name)
{
    // Refusing empty names, ".", ".." and any slash keeps every name a single entry directly
    // inside this folder.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/');
}

ContainedFolder::EntryType typeOf (mode_t mode)
{
    if (S_ISREG (mode))
        return ContainedFolder::EntryType::file;

    if (S_ISDIR (mode))
        return ContainedFolder::EntryType::folder;

    if (S_ISLNK (mode))
        return ContainedFolder::EntryType::link;

    return ContainedFolder::EntryType::other;
}
} // namespace

//==============================================================================
ContainedFolder::ContainedFolder (int descriptorToUse, const juce::File& pathUsed)
    : descriptor (descriptorToUse), path (pathUsed)
{
}

ContainedFolder::ContainedFolder (ContainedFolder&& other) noexcept
    : descriptor (other.descriptor), error (other.error), path (std::move (other.path))
{
    // The moved-from object gets -1, so its destructor leaves alone the descriptor now owned here.
    other.descriptor = -1;
}

ContainedFolder& ContainedFolder::operator= (ContainedFolder&& other) noexcept
{
    if (this != &other)
    {
        if (descriptor >= 0)
            ::close (descriptor);

        descriptor = other.descriptor;
        error = other.error;
        path = std::move (other.path);
        other.descriptor = -1;
    }

    return *this;
}

ContainedFolder::~ContainedFolder()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

//==============================================================================
ContainedFolder ContainedFolder::openRoot (const juce::File& root)
{
    ContainedFolder result;
    result.path = root;

    if (root == juce::File())
    {
        result.error = ENOENT;
        return result;
    }

    // The root is followed as named: it is the folder the user chose.
    result.descriptor = ::open (root.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (result.descriptor < 0)
        result.error = errno;

    return result;
}

ContainedFolder ContainedFolder::open (const juce::File& root, const juce::File& folder, bool createFolders)
{
    // The root is a folder of ours (a token's folder), made as named when missing.
    if (createFolders && root != juce::File() && ! root.isDirectory())
        root.createDirectory();

    auto current = openRoot (root);

    // If the root cannot be opened, or the root itself is asked for, the root result is returned
    // as is.
    if (! current.isValid() || folder == root)
        return current;

    if (! folder.isAChildOf (root))
    {
        ContainedFolder outside;
        outside.path = folder;
        outside.error = EXDEV;
        return outside;
    }

    auto rootPath = root.getFullPathName();
    // Example: root "/a/b" and folder "/a/b/c/d" give a root length of 4, plus 1 for the
    // separator, so relative is "c/d". A root that ends in '/' needs no extra.
    auto relative = folder.getFullPathName().substring (rootPath.length() + (rootPath.endsWithChar ('/') ? 0 : 1));

    for (auto& segment : juce::StringArray::fromTokens (relative, "/", {}))
    {
        if (segment.isEmpty())
            continue;

        // Each segment opens relative to the previous descriptor, and the assignment closes the
        // parent. On failure the caller gets the invalid child with its path and error.
        current = current.openChild (segment, createFolders);

        if (! current.isValid())
            break;
    }

    return current;
}

ContainedFolder ContainedFolder::openParentOf (const juce::File& root, const juce::File& target, bool createFolders)
{
    if (root == juce::File() || ! target.isAChildOf (root))
    {
        ContainedFolder outside;
        outside.path = target.getParentDirectory();
        outside.error = EXDEV;
        return outside;
    }

    return open (root, target.getParentDirectory(), createFolders);
}

ContainedFolder ContainedFolder::openChild (const juce::String& name, bool create) const
{
    ContainedFolder result;
    result.path = path.getChildFile (name);

    if (! isValid() || ! isPlainName (name))
    {
        // A child of an invalid folder inherits that folder's error; a bad name on a valid folder
        // gives EINVAL.
        result.error = isValid() ? EINVAL : error;
        return result;
    }

    auto* rawName = name.toRawUTF8();
    result.descriptor = ::openat (descriptor, rawName, folderFlags);

    if (result.descriptor < 0 && errno == ENOENT && create)
    {
        // EEXIST is accepted because the folder may have appeared between the two calls; it is
        // then opened under the same no-follow rules.
        if (::mkdirat (descriptor, rawName, 0777) == 0 || errno == EEXIST)
            result.descriptor = ::openat (descriptor, rawName, folderFlags);
    }

    if (result.descriptor < 0)
        result.error = errno == ENOTDIR ? ELOOP : errno;

    return result;
}

//==============================================================================
ContainedFolder::EntryType ContainedFolder::getType (const juce::String& name) const
{
    struct stat info = {};

    // Links are not followed, so a link reports as link rather than as its target. Any failure
    // gives none.
    if (! isValid() || ! isPlainName (name) || ::fstatat (descriptor, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryType::none;

    return typeOf (info.st_mode);
}

std::vector<ContainedFolder::Entry> ContainedFolder::getEntries() const
{
    std::vector<Entry> entries;

    if (! isValid())
        return entries;

    // The listing gets a descriptor of its own, so that this one keeps its position.
    auto listing = ::openat (descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (listing < 0)
        return entries;

    // On success the directory stream owns listing, and closedir closes it; only the failure path
    // closes it by hand.
    auto* folder = ::fdopendir (listing);

    if (folder == nullptr)
    {
        ::close (listing);
        return entries;
    }

    while (auto* entry = ::readdir (folder))
    {
        auto name = juce::String::fromUTF8 (entry->d_name);

        if (name == "." || name == "..")
            continue;

        entries.push_back ({ name, getType (name) });
    }

    ::closedir (folder);
    return entries;
}

bool ContainedFolder::removeFile (const juce::String& name) const
{
    if (! isValid() || ! isPlainName (name))
        return false;

    if (getType (name) == EntryType::folder)
        return false;

    // Folders were refused above, and an entry that is already gone counts as removed.
    return ::unlinkat (descriptor, name.toRawUTF8(), 0) == 0 || errno == ENOENT;
}

bool ContainedFolder::removeEmptyFolder (const juce::String& name) const
{
    // AT_REMOVEDIR fails unless the folder is empty, so this never removes any contents.
    return isValid() && isPlainName (name) && getType (name) == EntryType::folder
           && ::unlinkat (descriptor, name.toRawUTF8(), AT_REMOVEDIR) == 0;
}

bool ContainedFolder::setModificationTime (const juce::String& name, juce::int64 milliseconds) const
{
    if (! isValid() || ! isPlainName (name))
        return false;

    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT keeps the access time; only the modification time changes, and it is set on a
    // link itself.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t) (milliseconds / 1000);
    times[1].tv_nsec = (long) (milliseconds % 1000) * 1000000L;

    // Division truncates toward zero, so negative times must borrow a second. Example: -1500 ms
    // gives -1 s and -500000000 ns, which is corrected to -2 s and 500000000 ns.
    if (times[1].tv_nsec < 0)
    {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000L;
    }

    return ::utimensat (descriptor, name.toRawUTF8(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ContainedFolder::rename (const ContainedFolder& from, const juce::String& fromName, const ContainedFolder& to, const juce::String& toName, bool replace)
{
    if (! from.isValid() || ! to.isValid() || ! isPlainName (fromName) || ! isPlainName (toName))
        return false;

    auto* source = fromName.toRawUTF8();
    auto* target = toName.toRawUTF8();

    if (replace)
        return ::renameat (from.descriptor, source, to.descriptor, target) == 0;

    // RENAME_NOREPLACE makes the call fail when toName exists, instead of overwriting it.
    return ::renameat2 (from.descriptor, source, to.descriptor, target, RENAME_NOREPLACE) == 0;
}

bool ContainedFolder::replaceFileWithData (const juce::String& name, const void* data, size_t size) const
{
    if (! isValid() || ! isPlainName (name) || getType (name) == EntryType::folder)
        return false;

    // The data goes to a hidden temporary in the same folder and is then renamed over the name, so
    // readers see either the old content or the whole new content.
    auto temporary = "." + name + ".tmp-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());

    // A long name could push the temporary past NAME_MAX bytes, so in that case a form without the
    // name is used.
    if (temporary.getNumBytesAsUTF8() > NAME_MAX)
        temporary = ".tmp-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());

    auto file = ::openat (descriptor, temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);

    if (file < 0)
        return false;

    auto ok = PrivateFile::writeAll (file, data, size);
    // A failing close counts as a failed write, and any failure removes the temporary.
    ok = ::close (file) == 0 && ok;
    ok = ok && ::renameat (descriptor, temporary.toRawUTF8(), descriptor, name.toRawUTF8()) == 0;

    if (! ok)
        ::unlinkat (descriptor, temporary.toRawUTF8(), 0);

    return ok;
}

//==============================================================================
bool ContainedFolder::isSameOrInside (const juce::File& folder, const juce::File& candidate)
{
    if (folder == juce::File() || candidate == juce::File())
        return false;

    auto realFolder = RealPath::of (folder);
    auto realCandidate = RealPath::of (candidate);

    // A path whose real place cannot be told (a loop of links) may lead anywhere.
    if (realFolder == juce::File() || realCandidate == juce::File())
        return true;

    if (RealPath::isSameOrInside (realCandidate, realFolder))
        return true;

    // One folder reached under two names (a bind mount) is the same folder too.
    for (auto above = candidate; above != above.getParentDirectory(); above = above.getParentDirectory())
        if (isSameFile (above, folder))
            return true;

    return false;
}

bool ContainedFolder::isSameFile (const juce::File& first, const juce::File& second)
{
    struct stat a = {}, b = {};

    // stat follows links, so two names for one object compare equal.
    return ::stat (first.getFullPathName().toRawUTF8(), &a) == 0
           && ::stat (second.getFullPathName().toRawUTF8(), &b) == 0
           && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ContainedFolder::isDiskFullError (int errorNumber) noexcept
{
    // An exceeded quota (EDQUOT) is treated like a full disk.
    return errorNumber == ENOSPC || errorNumber == EDQUOT;
}
