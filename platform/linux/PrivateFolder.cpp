/*
 * Creates owner-only folders and executables inside them, and checks whether a folder is private.
 * createUnique lets mkdtemp replace the six X's after the prefix. writeExecutable creates a new
 * file exclusively, writes it, then makes it owner-executable, removing it on any failure.
 * isPrivateFolder uses lstat, so a link to a folder never passes.
 */
#include "platform/PrivateFolder.h"
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

juce::File PrivateFolder::createUnique (const juce::File& parent, const juce::String& prefix)
{
    // A slash in the prefix is refused so that the folder always lands directly in the parent.
    if (parent == juce::File() || prefix.containsChar ('/'))
        return {};

    // mkdtemp picks a name nobody holds and creates the folder with mode 0700 in one step.
    auto pattern = parent.getChildFile (prefix + "XXXXXX").getFullPathName().toStdString();
    // mkdtemp rewrites the buffer in place, so it needs a writable, terminated copy.
    std::vector<char> path (pattern.begin(), pattern.end());
    path.push_back ('\0');

    if (::mkdtemp (path.data()) == nullptr)
        return {};

    return juce::File (juce::String::fromUTF8 (path.data()));
}

bool PrivateFolder::writeExecutable (const juce::File& file, const void* data, size_t size)
{
    auto path = file.getFullPathName();
    auto descriptor = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);

    if (descriptor < 0)
        return false;

    // The execute bit is added only after the whole content is written.
    bool ok = PrivateFile::writeAll (descriptor, data, size)
              && ::fchmod (descriptor, S_IRUSR | S_IWUSR | S_IXUSR) == 0;

    ok = ::close (descriptor) == 0 && ok;

    if (! ok)
        ::unlink (path.toRawUTF8());

    return ok;
}

bool PrivateFolder::isPrivateFolder (const juce::File& folder)
{
    struct stat info
    {
    };

    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}
