#include "products/jobs/FileCheck.h"
#include "platform/ContainedFolder.h"
#include "platform/FileTimes.h"
#include "platform/PartFile.h"
#include "products/ServerPath.h"
#include "products/jobs/PluginFacts.h"
#include "services/Logging.h"

#include <map>

namespace product
{

namespace
{
    /** Content checks read through a buffer of this size, whatever the file's size. */
    constexpr size_t contentCheckBufferSize = 1 << 20;

    /** Modification times closer than this count as equal (file systems round them). */
    constexpr juce::int64 modificationTimeTolerance = 3000;
} // namespace

FileCheck::FileCheck (ContentPath::FolderMap foldersToUse, juce::String vst2FolderToUse, std::function<void (juce::int32)> onProgressToUse)
    : folders (std::move (foldersToUse)), vst2Folder (std::move (vst2FolderToUse)), onProgress (std::move (onProgressToUse))
{
}

void FileCheck::removeStaleFiles (const Instance& record, const FileList& list, const std::vector<juce::File>& paths) const
{
    // Files in the product's main folder that its list does not name are left over
    // from earlier versions. The main folder is the folder of the first ".tsl" of the
    // list, and only when that lies strictly inside the family's library folder: a
    // name under another token ("$tmp$", "$app$") or at the library's top would let a
    // file list empty a folder that holds other things.
    auto token = folders.find ("$" + juce::String (record.family).toLowerCase() + "$");
    auto familyRoot = token != folders.end() ? token->second : juce::String();

    if (familyRoot.isEmpty() || ! juce::File::isAbsolutePath (familyRoot) || familyRoot.startsWithChar ('~'))
        return;

    juce::File library (familyRoot);
    std::set<juce::String> listed;
    juce::File mainFolder;
    bool mainFolderChosen = false;

    for (size_t index = 0; index < list.files.size(); ++index)
    {
        auto name = juce::String::fromUTF8 (list.files[index].name.c_str());
        auto& path = paths[index];

        if (path == juce::File())
            continue;

        listed.insert (path.getFullPathName());

        if (! mainFolderChosen && path.hasFileExtension ("tsl"))
        {
            mainFolderChosen = true;

            if (ServerPath::getRoot (name, folders) == library && path.getParentDirectory().isAChildOf (library))
                mainFolder = path.getParentDirectory();
        }
    }

    if (mainFolder == juce::File())
        return;

    // Walked from the library folder without following links: a folder of the way
    // that is a link leads outside the library, and nothing there is ours to delete.
    auto folder = ContainedFolder::open (library, mainFolder, false);

    if (! folder.isValid())
        return;

    // Part files are left to the check, which knows whether they are in use.
    for (auto& entry : folder.getEntries())
    {
        if (entry.type != ContainedFolder::EntryType::file && entry.type != ContainedFolder::EntryType::link)
            continue;

        if (listed.count (ContentPath::joinLiterally (mainFolder, entry.name).getFullPathName()) == 0 && ! PartFile::isPartFileName (entry.name))
            folder.removeFile (entry.name);
    }
}

std::set<juce::String> FileCheck::removeUnusedPartFiles (const FileList& list, const std::vector<juce::File>& paths) const
{
    // What a download that was killed left half-written goes; part files in use are
    // locked by whoever writes them, in this process or another. A part file that
    // cannot be removed is a problem of the folder: its file counts as missing.
    std::set<juce::String> unremovablePartFiles;
    std::map<juce::String, std::pair<juce::File, juce::StringArray>> targetsByFolder;

    for (size_t index = 0; index < list.files.size(); ++index)
    {
        auto name = juce::String::fromUTF8 (list.files[index].name.c_str());
        auto& path = paths[index];

        if (name.endsWithIgnoreCase (".exe"))
            continue;

        auto root = ServerPath::getRoot (name, folders);

        if (path == juce::File() || ! path.isAChildOf (root))
            continue;

        auto& [folderRoot, names] = targetsByFolder[path.getParentDirectory().getFullPathName()];
        folderRoot = root;
        names.add (path.getFileName());
    }

    for (auto& [folderPath, entry] : targetsByFolder)
    {
        auto folder = ContainedFolder::open (entry.first, juce::File (folderPath), false);
        juce::StringArray removed;

        for (auto& name : PartFile::removeUnused (folder, entry.second, &removed))
        {
            Orvo::log ("Could not remove a download that did not finish: " + folderPath + "/" + name, Orvo::logWarning);
            unremovablePartFiles.insert (folderPath + "/" + name);
        }

        for (auto& name : removed)
            Orvo::log ("Removing a download that did not finish: " + folderPath + "/" + name, Orvo::logWarning);
    }

    return unremovablePartFiles;
}

FileCheck::Result FileCheck::run (Instance& record, const FileList& list, bool readContents, bool silent, const std::function<bool()>& abortCheck) const
{
    Result result;
    int missing = 0, sizeMismatch = 0, dateMismatch = 0, readFailed = 0, contentMismatch = 0, dateSetFailed = 0;

    record.checkProgress = 0.0;
    auto startTime = juce::Time::getMillisecondCounterHiRes();

    // Each name is resolved once: every step below works on these paths.
    std::vector<juce::File> paths;
    paths.reserve (list.files.size());

    for (auto& file : list.files)
        paths.push_back (ServerPath::resolve (juce::String::fromUTF8 (file.name.c_str()), folders, "File check"));

    if (! record.inDevelopment)
        removeStaleFiles (record, list, paths);

    auto unremovablePartFiles = removeUnusedPartFiles (list, paths);
    std::set<juce::String> missingFolders;
    std::vector<char> buffer;

    juce::int64 checkedBytes = 0;

    auto locations = PluginLocations::make (juce::String (record.family), record.displayName, vst2Folder);

    for (size_t index = 0; index < list.files.size(); ++index)
    {
        auto& file = list.files[index];

        if (abortCheck != nullptr && abortCheck())
            break;

        auto name = juce::String::fromUTF8 (file.name.c_str());
        bool valid = false;

        // An entry the list gave unreadable numbers for cannot be checked: it is missing.
        if (! file.isUsable)
        {
            ++missing;
        }
        else if (name.endsWithIgnoreCase (".exe"))
        {
            if (! PluginFacts::isPluginInstalled (record.id, locations))
            {
                ++missing;
            }
            else if (PluginFacts::isInstalledAtVersion (record.id, locations, juce::String (record.version)))
            {
                valid = true;
                result.bytesValid += file.size;
                ++result.filesValid;
            }
            else
            {
                ++result.filesBroken;
                ++sizeMismatch;
            }
        }
        else
        {
            auto& path = paths[index];
            auto folderKey = path.getFullPathName().upToLastOccurrenceOf ("/", false, false);

            if (path == juce::File() || missingFolders.count (folderKey) > 0)
            {
                ++missing;
            }
            else if (unremovablePartFiles.count (path.getFullPathName()) > 0)
            {
                ++missing;
            }
            else if (! path.existsAsFile())
            {
                if (! path.getParentDirectory().isDirectory())
                    missingFolders.insert (folderKey);

                ++missing;
            }
            else
            {
                file.sizeOnDisk = path.getSize();
                auto timeOnDisk = FileTimes::getModificationTime (path);
                bool dateDiffers = file.modificationTime != 0
                                   && std::abs (timeOnDisk - file.modificationTime) >= modificationTimeTolerance;

                if (file.sizeOnDisk != file.size)
                {
                    ++result.filesBroken;
                    ++sizeMismatch;
                }
                else if (readContents)
                {
                    if (buffer.empty())
                        buffer.resize (contentCheckBufferSize);

                    juce::int64 bytesRead = 0;
                    juce::uint32 checksum = 0;
                    bool readAll = false;
                    juce::FileInputStream stream (path);

                    if (stream.openedOk())
                    {
                        for (;;)
                        {
                            auto got = stream.read (buffer.data(), (int) buffer.size());

                            if (got <= 0)
                                break;

                            checksum = Filesystem::crc32c (buffer.data(), (size_t) got, checksum);
                            bytesRead += got;

                            // A file that grows while it is read is not the file that was measured.
                            if (bytesRead > file.sizeOnDisk)
                                break;
                        }

                        readAll = bytesRead == file.sizeOnDisk && ! stream.failedToOpen();
                    }

                    if (! readAll)
                    {
                        ++result.filesBroken;
                        ++readFailed;
                    }
                    else if (checksum != file.crc32c)
                    {
                        ++result.filesBroken;
                        ++contentMismatch;
                    }
                    else
                    {
                        valid = true;

                        // Corrected only inside the token's folder, never through a link.
                        if (dateDiffers
                            && ! ContainedFolder::openParentOf (ServerPath::getRoot (name, folders), path, false)
                                     .setModificationTime (path.getFileName(), file.modificationTime))
                            ++dateSetFailed;
                    }
                }
                else if (dateDiffers)
                {
                    ++result.filesBroken;
                    ++dateMismatch;
                }
                else
                {
                    valid = true;
                }

                if (valid)
                {
                    result.bytesValid += file.sizeOnDisk;
                    ++result.filesValid;
                }
            }
        }

        file.isValid = valid;

        checkedBytes += file.size;
        auto fraction = record.totalLength > 0 ? juce::jmin (1.0, (double) checkedBytes / (double) record.totalLength) : 1.0;

        if (! silent)
        {
            auto now = juce::Time::currentTimeMillis();

            if (fraction >= 0.999 || (fraction - record.checkProgress >= 0.001 && now - record.lastCheckReport >= 50))
            {
                record.checkProgress = fraction;
                record.lastCheckReport = now;

                if (onProgress != nullptr)
                    onProgress (record.id);
            }

            // A visible full check lasts at least a second, so that it does not flash by.
            if (readContents)
            {
                auto elapsed = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;

                if (fraction > elapsed)
                    juce::Thread::sleep ((int) ((fraction - elapsed) * 1000.0));
            }
        }
    }

    const std::pair<const char*, int> counters[] = { { "Files missing", missing },
                                                     { "Size mismatch", sizeMismatch },
                                                     { "Date mismatch", dateMismatch },
                                                     { "File content read failed", readFailed },
                                                     { "Content mismatch", contentMismatch },
                                                     { "Date set failed", dateSetFailed } };

    for (auto& [label, count] : counters)
        if (count > 0)
            Orvo::log (record.displayName + ": " + label + ": " + juce::String (count), Orvo::logError);

    return result;
}

} // namespace product
