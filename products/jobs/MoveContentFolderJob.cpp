/*
 * Copies a family's content folder to a destination and, only when every direct child arrived,
 * deletes the old folder and stores the new path. runJob counts the source's files and starts a
 * ProgressThread that recounts the destination against that total. It then copies each child
 * through copyChild, which recreates links, walks folders with copyFolder and streams files with
 * copyFile. The progress thread reads only totalFiles, destination and manager from the job.
 * Settings change only under the message manager lock, after the progress thread has stopped.
 */
#include "products/jobs/MoveContentFolderJob.h"
#include "platform/ContainedFolder.h"
#include "services/Logging.h"

namespace
{
constexpr int progressInterval = 100;
constexpr int progressThreadStopTimeout = 10000;
// One mebibyte: both the block copyFile reads at a time and the output stream's buffer size.
constexpr size_t copyBufferSize = 1 << 20;
} // namespace

//==============================================================================
ProductManager::MoveContentFolderJob::MoveContentFolderJob (ProductJobHost& managerToUse, const juce::String& familyToMove, const juce::String& destinationFolder)
    : juce::ThreadPoolJob ("MoveContentFolderJob"), manager (managerToUse), family (familyToMove), destination (destinationFolder)
{
    // Runs when the job is made, before it is queued, so other work of the manager is stopped
    // before any copying begins.
    manager.stopAll();
}

ProductManager::MoveContentFolderJob::~MoveContentFolderJob() = default;

juce::int64 ProductManager::MoveContentFolderJob::countFiles (const juce::File& folder)
{
    // A link to a folder counts as nothing, so a link pointing back up the tree cannot make the
    // count loop; a missing folder gives 0.
    if (! folder.isDirectory() || folder.isSymbolicLink())
        return 0;

    juce::int64 count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        auto child = entry.getFile();

        if (child.isSymbolicLink())
            continue;

        // Folders are walked, not counted: two files in a subfolder plus one at the top give 3.
        if (entry.isDirectory())
            count += countFiles (child);
        else
            ++count;
    }

    return count;
}

juce::ThreadPoolJob::JobStatus ProductManager::MoveContentFolderJob::runJob()
{
    auto sourcePath = manager.readLibraryFolder (family);
    juce::File target (destination);
    // A relative destination fails the move at once; nothing is copied, but the progress thread
    // still runs and the end state is still sent.
    bool failed = ! juce::File::isAbsolutePath (destination);
    juce::File source;

    // A relative or "~" source leaves source empty: nothing is counted or copied, and a move with
    // an absolute destination then only stores the new folder.
    if (juce::File::isAbsolutePath (sourcePath) && ! sourcePath.startsWithChar ('~'))
        source = juce::File (sourcePath);

    totalFiles = countFiles (source);
    // The second argument is 0 here, 1 for progress from the thread and 2 at the end.
    manager.sendTaskState (0, 0, 0.0f);

    ProgressThread progress (*this);
    progress.startThread();

    // The destination may have become the source, or a folder inside it, through a
    // link since the move was asked for: copying would then feed on itself.
    if (! failed && source.isDirectory() && ContainedFolder::isSameOrInside (source, target))
    {
        Orvo::log ("Refused to move content into itself: " + destination, Orvo::logError);
        failed = true;
    }

    if (! failed && source.isDirectory())
    {
        for (auto& child : source.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            auto childTarget = target.getChildFile (child.getFileName());

            // Skips a child that would land on itself, so it is never deleted and rewritten from
            // itself.
            if (child == childTarget)
                continue;

            // A failed child marks the move failed, but the loop goes on with the others; only a
            // stop request ends it early.
            if (! copyChild (child, childTarget))
            {
                Orvo::log ("Failed to copy " + child.getFullPathName() + " to " + childTarget.getFullPathName(), Orvo::logError);
                failed = true;
            }

            if (shouldExit())
            {
                failed = true;
                break;
            }
        }
    }

    // Stopping makes run do one last poll, so the final share is sent before the end state.
    progress.stopThread (progressThreadStopTimeout);

    {
        // Settings that the message thread reads change under its lock.
        const juce::MessageManagerLock lock (this);

        // The lock is not gained when the job is asked to stop; that counts as a failure and the
        // source stays.
        if (failed || ! lock.lockWasGained())
        {
            manager.sendError ("Failed to move content folder");
        }
        else
        {
            // The inequality keeps a move onto the same folder from deleting that folder.
            if (source.isDirectory() && source != target)
                source.deleteRecursively (false);

            manager.setLibraryFolder (family, destination, true);
        }
    }

    manager.sendTaskState (0, 2, 0.0f);
    return jobHasFinished;
}

bool ProductManager::MoveContentFolderJob::copyChild (const juce::File& source, const juce::File& target)
{
    // A child whose copy would land on the source folder or above it would
    // overwrite what is still to be copied.
    auto sourceFolder = source.getParentDirectory();

    // With source /x/y/z, a target of /x/y or /x is refused.
    if (target == sourceFolder || sourceFolder.isAChildOf (target))
        return false;

    // A link is recreated as a link to the same place, never followed; an existing target is
    // removed first because the new link is not made over one.
    if (source.isSymbolicLink())
    {
        if (target.exists() && ! target.deleteFile())
            return false;

        return target.getParentDirectory().createDirectory()
               && juce::File (source.getLinkedTarget()).createSymbolicLink (target, false);
    }

    if (source.isDirectory())
        return copyFolder (source, target);

    return copyFile (source, target);
}

bool ProductManager::MoveContentFolderJob::copyFolder (const juce::File& source, const juce::File& target)
{
    // A file in the folder's place fails; an existing folder is reused and merged into.
    if (target.existsAsFile() || ! target.createDirectory())
        return false;

    auto children = source.findChildFiles (juce::File::findFilesAndDirectories, false);

    // Files and links first, then subfolders, with a stop check before each subfolder so a deep
    // tree can end early.
    for (auto& child : children)
        if (child.isSymbolicLink() || ! child.isDirectory())
            if (! copyChild (child, target.getChildFile (child.getFileName())))
                return false;

    for (auto& child : children)
        if (! child.isSymbolicLink() && child.isDirectory())
            if (shouldExit() || ! copyFolder (child, target.getChildFile (child.getFileName())))
                return false;

    return true;
}

bool ProductManager::MoveContentFolderJob::copyFile (const juce::File& source, const juce::File& target)
{
    // Deleting a target that is the source under another name would lose the file.
    if (ContainedFolder::isSameFile (source, target))
        return false;

    if (target.exists() && ! target.deleteFile())
        return false;

    bool ok = false;

    {
        juce::FileInputStream in (source);
        juce::FileOutputStream out (target, copyBufferSize);

        if (in.openedOk() && out.openedOk())
        {
            ok = true;
            juce::HeapBlock<char> buffer (copyBufferSize);
            juce::int64 copied = 0;

            for (;;)
            {
                auto got = in.read (buffer.get(), (int) copyBufferSize);

                if (got <= 0)
                    break;

                if (! out.write (buffer.get(), (size_t) got))
                {
                    ok = false;
                    break;
                }

                copied += got;
            }

            // A full disk shows at the last write, so the flush is checked too.
            out.flush();
            // The byte count must match the source's size: a 3 MiB file gives three full reads,
            // then an empty one, and copied equals 3 MiB.
            ok = ok && copied == source.getSize() && out.getStatus().wasOk() && in.getStatus().wasOk();
        }
    }

    // Checked after the streams have closed, so the size is that of the written file; a partial
    // target is removed.
    if (! ok || target.getSize() != source.getSize())
    {
        target.deleteFile();
        return false;
    }

    target.setLastModificationTime (source.getLastModificationTime());
    target.setLastAccessTime (source.getLastAccessTime());

    // Besides the two times, write protection is the only attribute carried over.
    if (! source.hasWriteAccess())
        target.setReadOnly (true);

    return true;
}

//==============================================================================
ProductManager::MoveContentFolderJob::ProgressThread::ProgressThread (MoveContentFolderJob& jobToReportFor)
    : juce::Thread ("ProgressThread"), job (jobToReportFor)
{
}

ProductManager::MoveContentFolderJob::ProgressThread::~ProgressThread()
{
    // Stops the thread in any case before the job whose fields it reads is gone.
    stopThread (progressThreadStopTimeout);
}

void ProductManager::MoveContentFolderJob::ProgressThread::run()
{
    while (! threadShouldExit())
    {
        poll();
        wait (progressInterval);
    }

    poll();
}

void ProductManager::MoveContentFolderJob::ProgressThread::poll()
{
    auto total = job.totalFiles.load();
    auto count = countFiles (juce::File (job.destination));
    // Worked: with 200 files counted at the start, 50 in the destination give 0.25; more than 200
    // are held at 0.99; exactly 200, or 0 of 0, give 1.0.
    auto fraction = count == total ? 1.0 : juce::jlimit (0.0, 0.99, total > 0 ? (double) count / (double) total : 0.0);

    // Only a rise of more than half a percent is sent, so the message thread is not sent a state
    // every 100 ms.
    if (fraction > lastReported + 0.005)
    {
        lastReported = fraction;
        job.manager.sendTaskState (0, 1, (float) fraction);
    }
}
