/*
 * Downloads one product's files for the manager. The constructor queues the product and puts
 * installers and invalid files into the current batch. runJob fetches and caches the file list,
 * checks the disk, then alternates downloadFiles and verifyProductFiles for up to maximumPasses
 * rounds until nothing fetchable is missing. Each selected file gets a Receiving entry whose
 * engine callbacks stream chunks into a PartFile while counting bytes and CRC-32C, and
 * fileDownloaded commits it only when both match the list. Failures go through failDownload, which
 * reports, clears batches and cancels the job. The destructor posts downloadFinished to the
 * message thread.
 */
#include "products/jobs/DownloadJob.h"
#include "net/CurlInputStream.h"
#include "net/MultiplexedCurl.h"
#include "net/ServerLogin.h"
#include "net/ServerUrls.h"
#include "platform/ContainedFolder.h"
#include "platform/PartFile.h"
#include "products/jobs/FileList.h"
#include "products/jobs/FileListCache.h"
#include "products/jobs/PluginFacts.h"
#include "products/jobs/VerifyJob.h"
#include "services/ApplicationInfo.h"
#include "services/Logging.h"

namespace
{
// runJob leaves its loop after this many rounds even with files still missing: on pass 4, pass + 1
// = 5 reaches the limit.
constexpr int maximumPasses = 5;
// Given to the engine as retryLimit before every pass.
constexpr int attemptsPerTransfer = 5;
// Used only for the file list request, not for the file transfers.
constexpr int fileListConnectionTimeout = 5000;
} // namespace

//==============================================================================
struct ProductManager::DownloadJob::Receiving
{
    // Points into the job's own list (files), which the job holds for as long as its transfers
    // run.
    const product::Filesystem::File* file = nullptr;
    juce::String name, url;
    juce::File root, target; // the token's folder, and the file inside it
    // Left null until data arrives, so a transfer that delivers nothing creates no part file;
    // fileDownloaded creates one for an empty file.
    std::unique_ptr<PartFile> part; // created with the first byte
    // Chained over every chunk, and reset to 0 when an attempt restarts from the first byte.
    juce::uint32 checksum = 0; // of the current attempt's bytes
    juce::int64 bytes = 0; // received by the current attempt
    bool writeFailed = false; // the part file could not be written
    bool tooLong = false; // the body went past the expected size
};

//==============================================================================
ProductManager::DownloadJob::DownloadJob (ProductJobHost& managerToUse, juce::int32 productIdToUse)
    : ProductJob ("DownloadJob", managerToUse, productIdToUse)
{
    // Without a record the job is not queued, and runJob also finishes at once.
    if (getHeldRecord() == nullptr)
        return;

    // Queueing and the batch marks below change together under the queue lock.
    const juce::ScopedLock sl (manager.getQueueLock());
    auto& record = getRecord();

    // The download URLs come with the list this job fetches; none is taken from an earlier one.
    manager.addToQueue (record, downloadItem);
    manager.sendActionMessage ("flash:queued:" + juce::String (productId));
    manager.sendStateUpdate (productId);

    // This walks the record's current list, not files, which runJob fetches later. Installers and
    // invalid files join this batch with bytesDone 0; valid content files keep their batch.
    for (auto& file : record.fileList.get()->files)
    {
        if (isInstaller (file) || ! file.isValid)
        {
            file.batch = manager.getBatchNumber();
            file.bytesDone = 0;
        }
    }
}

ProductManager::DownloadJob::~DownloadJob()
{
    // A job that the pool stopped, or that never ran, did not finish its download.
    auto endedCancelled = isCancelled() || ! ranToTheEnd;
    // Copied into locals because the posted lambda runs after this object is gone.
    auto deleteFiles = shouldDeleteAfterCancel();
    auto verifyAfterwards = verifyWhenFinished;
    auto id = productId;
    // A weak pointer, so the posted call neither keeps the record alive nor acts on a record that
    // was replaced.
    std::weak_ptr<product::Instance> record = getRecordPointer();

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    // During shutdown nothing is posted, so downloadFinished is not called for this job.
    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    manager.callOnMessageThread ([id, record, endedCancelled, deleteFiles, verifyAfterwards] (ProductJobHost& owner)
                                 {
        // After a reload the id may name a new record, whose queue is not this job's.
        if (owner.getProductPointer (id) == record.lock() && ! record.expired())
        {
            // Runs only when the id still names this very record.
            owner.downloadFinished (id, endedCancelled, deleteFiles);

            if (verifyAfterwards)
                owner.verify (id, true, false);
        } });
}

product::Instance& ProductManager::DownloadJob::getRecord()
{
    // Callers check getHeldRecord() first; with no record this dereferences null.
    return *getHeldRecord();
}

bool ProductManager::DownloadJob::isInstaller (const product::Filesystem::File& file)
{
    // A case-insensitive suffix test: "Setup.EXE" counts as an installer.
    return juce::String::fromUTF8 (file.name.c_str()).endsWithIgnoreCase (".exe");
}

bool ProductManager::DownloadJob::shouldStopTransfers()
{
    // writeFailed is job-wide: one file that cannot be written stops every transfer of the pass.
    return isCancelled() || shouldExit() || writeFailed;
}

bool ProductManager::DownloadJob::wasDelivered (const product::Filesystem::File& file) const
{
    // Matched by the exact name string.
    return deliveredInstallers.count (file.name) > 0;
}

juce::String ProductManager::DownloadJob::getFolderOfName (const juce::String& name) const
{
    // The token is compared case-insensitively with each placeholder. An empty token matches
    // nothing and yields an empty string, which failDownload replaces with the family folder.
    auto token = ContentPath::getToken (name);

    for (auto& [placeholder, folder] : manager.getPlaceholders())
        if (token.isNotEmpty() && placeholder.equalsIgnoreCase (token))
            return folder;

    return {};
}

//==============================================================================
juce::ThreadPoolJob::JobStatus ProductManager::DownloadJob::runJob()
{
    if (getHeldRecord() == nullptr)
        return jobHasFinished;

    auto& record = getRecord();

    {
        const juce::ScopedLock sl (manager.getQueueLock());

        // A cancel requested before the job started is honoured here, under the same lock it was
        // set with.
        if (record.downloadCancelRequested)
            markCancelled();
    }

    if (isCancelled())
        return jobHasFinished;

    auto name = record.displayName;
    auto text = fetchFileList();

    // An empty result means no list: fetchFileList has already marked the job cancelled when the
    // fetch failed.
    if (text.isEmpty())
    {
        // False only when the pool asked the job to exit, which makes the destructor report a
        // cancelled download.
        ranToTheEnd = ! shouldExit();
        return jobHasFinished;
    }

    processFileList (text);

    // An installer counts once it was handed over (or found installed already): the
    // check cannot see it before its installer job has run.
    auto isMissing = [this] (const product::Filesystem::File& file)
    { return ! file.isUsable || (! file.isValid && ! (isInstaller (file) && wasDelivered (file))); };

    for (int pass = 0;; ++pass)
    {
        Orvo::log (name + ": Download Attempt " + juce::String (pass + 1), Orvo::logInfo);

        // downloadFiles is false only when passFailed was set by a refused HTTP status; another
        // pass would not help.
        if (! downloadFiles())
        {
            Orvo::log (name + ": Failed to download", Orvo::logError);
            break;
        }

        // Refreshes isValid, so the next pass fetches only what is still wrong.
        manager.verifyProductFiles (record, *files, false, true, {});

        // Entries that could not be read stay missing whatever another pass does.
        auto isFetchable = [&isMissing] (const product::Filesystem::File& file)
        { return isMissing (file) && file.isUsable; };

        if (std::none_of (files->files.begin(), files->files.end(), isFetchable)
            || isCancelled() || shouldExit() || pass + 1 >= maximumPasses)
            break;
    }

    // On exit neither the final check nor a failure report runs.
    if (! shouldExit())
    {
        // Skipped for products in the "main" category.
        verifyAfterDownload();

        // A generic error with a failure flash; other products are not cancelled.
        if (std::any_of (files->files.begin(), files->files.end(), isMissing))
            failDownload (false, false);
    }

    // failed is set only by failDownload.
    if (! failed && ! isCancelled())
        Orvo::log (name + ": Download completed successfully", Orvo::logInfo);

    ranToTheEnd = ! shouldExit();
    return jobHasFinished;
}

juce::String ProductManager::DownloadJob::fetchFileList()
{
    auto& record = getRecord();

    {
        const juce::ScopedLock sl (manager.getQueueLock());
        // queueState is shared with the manager, so it changes under the queue lock.
        record.queueState = product::downloading;
    }

    manager.sendActionMessage ("flash:download:" + juce::String (productId));
    manager.sendStateUpdate (productId);

    juce::String text;

    if (! isCancelled())
    {
        auto url = Orvo::ServerUrls::getContentServerUrl() + "/products/urls/" + Orvo::ApplicationInfo::version + "/" + Orvo::ApplicationInfo::platformName
                   + "/" + juce::String (productId) + "/";

        Orvo::CurlInputStream stream (juce::URL (url), false);
        stream.withExtraHeaders (manager.getCookieHeader())
            .withConnectionTimeout (fileListConnectionTimeout)
            .withMaximumBodySize (product::FileList::maximumDocumentSize);

        juce::MemoryBlock body;
        // True only when the whole body arrived; bodies over maximumDocumentSize are refused and
        // logged below.
        auto whole = Orvo::readWholeStream (stream, body);

        if (stream.wasBodyTooLarge())
            Orvo::log ("File list refused: " + stream.getErrorMessage(), Orvo::logError);

        // An error answer can be a JSON object too; it is no file list.
        if (whole && stream.getStatusCode() == 200)
            text = juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) body.getSize());
    }

    // Parsing can be interrupted by cancel or exit through the passed check.
    if (text.isNotEmpty())
        files = manager.applyFileList (record, text, [this]
                                       { return isCancelled() || shouldExit(); });

    // files is set only by a list that was applied, so a non-null value means success.
    if (files != nullptr)
        return text;

    // A cancel or exit is not a failure: no flash and no later check.
    if (isCancelled() || shouldExit())
        return {};

    // The product's state is settled by a full check once this job has left the
    // queue; the job itself ends as cancelled, since nothing was downloaded.
    verifyWhenFinished = true;
    // verifyWhenFinished makes the destructor ask for a full check after downloadFinished.
    markCancelled();
    manager.sendActionMessage ("flash:failed:" + juce::String (productId));
    return {};
}

void ProductManager::DownloadJob::processFileList (const juce::String& text)
{
    auto& record = getRecord();

    // The new list is being put in place on the message thread; the job works on
    // its own copy of it either way.
    waitForFileList (record, [this]
                     { return shouldExit(); });

    // A failed cache write is only logged; the download goes on.
    if (! product::FileListCache::write (productId, text))
        Orvo::log ("Write failed: " + product::FileListCache::getFile (productId).getFullPathName(), Orvo::logError);

    // Checked before any transfer, so files already right are not fetched.
    manager.verifyProductFiles (record, *files, false, true, [this]
                                { return shouldExit(); });

    int count = 0;

    {
        const juce::ScopedLock sl (manager.getQueueLock());

        for (auto& file : files->files)
        {
            // Valid content files count as fully done for the progress; installers keep their
            // bytesDone.
            if (file.isValid && ! isInstaller (file))
                file.bytesDone = file.size;

            // Invalid files, installers included, join this batch and are counted for the log.
            if (! file.isValid)
            {
                file.batch = manager.getBatchNumber();
                ++count;
            }
        }
    }

    if (count > 0)
        Orvo::log (juce::String (count) + " files queued for download ", Orvo::logInfo);
}

//==============================================================================
bool ProductManager::DownloadJob::downloadFiles()
{
    auto& engine = manager.getTransferEngine();
    // Reset every pass; only onHttpError sets it.
    passFailed = false;

    engine.onDownloadSpeed = [this] (double bytesPerSecond)
    { manager.setDownloadSpeed (bytesPerSecond); };

    // Refusals (403 and the like) will not change on another attempt; a missing file
    // (404) and server faults (499 and above) may.
    engine.onHttpError = [this] (int status)
    {
        // Example: 403 sets passFailed and returns true; 404 or 503 return false and leave
        // passFailed clear.
        if (status != 404 && status < 499)
        {
            passFailed = true;
            return true;
        }

        return false;
    };

    engine.shouldCancel = [this]
    { return shouldStopTransfers(); };

    engine.retryLimit = attemptsPerTransfer;
    // The manager sets the concurrency afresh for each pass.
    engine.setMaxConcurrentStreams (manager.getMaximumConcurrentStreams());

    std::vector<std::pair<const product::Filesystem::File*, juce::String>> selected;

    for (auto& file : files->files)
    {
        // An installer that was handed over in an earlier pass is not fetched (and run) again.
        if (isInstaller (file) ? wasDelivered (file) : file.isValid)
            continue;

        if (! file.isUsable)
        {
            Orvo::log ("Unreadable file list entry, not downloaded: " + juce::String::fromUTF8 (file.name.c_str()), Orvo::logError);
            continue;
        }

        // URLs are keyed by the file's CRC-32C, so files with equal checksums share one URL.
        auto url = files->urls.find (file.crc32c);

        if (url == files->urls.end())
        {
            Orvo::log ("Download URL missing for: " + juce::String::fromUTF8 (file.name.c_str()), Orvo::logError);
            continue;
        }

        selected.emplace_back (&file, juce::String::fromUTF8 (url->second.c_str()));
    }

    juce::Random random;

    // A Fisher-Yates shuffle: nextInt (i) gives 0 to i - 1, so with three files slot 2 swaps with
    // any of 0 to 2, then slot 1 with 0 or 1.
    for (auto i = selected.size(); i >= 2; --i)
        std::swap (selected[i - 1], selected[(size_t) random.nextInt ((int) i)]);

    // Entries from the previous pass go before new callbacks are registered.
    receiving.clear();

    for (auto& [file, url] : selected)
        addUrl (engine, *file, url);

    // The callbacks hold raw pointers into receiving, so those entries must stay until perform has
    // returned.
    engine.perform();

    // Bodies that did not arrive whole leave nothing behind.
    receiving.clear();

    // The callbacks capture this; clearing them keeps the shared engine from calling into a
    // finished job.
    engine.shouldCancel = nullptr;
    engine.onDownloadSpeed = nullptr;
    engine.onHttpError = nullptr;

    auto errorText = engine.takeErrorText();

    if (errorText.isNotEmpty())
        Orvo::log (errorText, Orvo::logError);

    manager.closeTransfersWhenBatchEnds();

    // Write failures do not make this false; they cancel the job through failDownload instead.
    return ! passFailed;
}

void ProductManager::DownloadJob::addUrl (Orvo::MultiplexedCurl& engine, const product::Filesystem::File& file, const juce::String& url)
{
    auto entry = std::make_unique<Receiving>();
    entry->file = &file;
    entry->name = juce::String::fromUTF8 (file.name.c_str());
    entry->url = url;
    // An empty File means the name was refused; the check below then drops the entry.
    entry->target = manager.resolveServerPath (entry->name, "Download");
    entry->root = manager.getServerPathRoot (entry->name);

    // A name that leaves its folder is refused (and logged); the file stays missing.
    if (entry->target == juce::File() || ! entry->target.isAChildOf (entry->root))
        return;

    // The raw pointer is taken before ownership moves into receiving.
    auto* receiver = entry.get();
    receiving.push_back (std::move (entry));

    engine.addStreamingTransfer (
        juce::URL::createWithoutParsing (url),
        [this, receiver] (const char* data, size_t size)
        { return receiveChunk (*receiver, data, size); },
        [this, receiver] (Orvo::MultiplexedCurl::Transfer& transfer)
        { transferProgress (*receiver, transfer.bytesReceived, transfer.finished, transfer.ok, transfer.error); });
}

bool ProductManager::DownloadJob::receiveChunk (Receiving& entry, const char* data, size_t size)
{
    // A body longer than the list says is never right: it is not written on.
    if (entry.bytes + (juce::int64) size > entry.file->size)
    {
        entry.tooLong = true;
        entry.bytes += (juce::int64) size;
        return false;
    }

    // The part file is created by the first chunk, in the token's folder beside the target.
    if (entry.part == nullptr)
        entry.part = std::make_unique<PartFile> (entry.root, entry.target);

    entry.checksum = product::Filesystem::crc32c (data, size, entry.checksum);
    entry.bytes += (juce::int64) size;

    // errno and folder are kept for failDownload's disk-full or permission message.
    if (! entry.part->write (data, size))
    {
        entry.writeFailed = true;
        writeErrorNumber = entry.part->getError();
        writeErrorFolder = entry.target.getParentDirectory();
        return false;
    }

    return true;
}

void ProductManager::DownloadJob::transferProgress (Receiving& entry, juce::int64 bytesReceived, bool finished, bool ok, const juce::String& error)
{
    auto& record = getRecord();

    if (finished)
    {
        if (error.isNotEmpty())
            Orvo::log (error + ": " + entry.name, Orvo::logError);

        // ok leaves the size and checksum checks to fileDownloaded.
        if (ok)
        {
            fileDownloaded (entry);
        }
        else if (entry.writeFailed)
        {
            Orvo::log ("Write failed: " + entry.target.getFullPathName(), Orvo::logError);
            entry.part.reset();
            writeFailed = true;
            // With cancelAll, the other queued products are cancelled too.
            failDownload (true, true, getFolderOfName (entry.name));
        }
        else if (entry.tooLong)
        {
            // Only logged: the file stays missing and the next pass may fetch it again.
            Orvo::log ("wrong size: " + entry.url.upToFirstOccurrenceOf ("?", false, false) + " (expected: "
                           + juce::String (entry.file->size) + " / actual: more than expected)",
                       Orvo::logError);
        }

        entry.part.reset();
    }
    else if (bytesReceived == 0)
    {
        // A failed attempt will be tried again from the first byte.
        entry.checksum = 0;
        entry.bytes = 0;
        entry.tooLong = false;

        // When the part file cannot restart it is dropped, and the next chunk creates a new one.
        if (entry.part != nullptr && ! entry.part->restart())
            entry.part.reset();
    }

    {
        const juce::ScopedLock sl (manager.getQueueLock());
        // bytesDone follows the engine's count under the queue lock, since the manager reads it
        // for progress.
        entry.file->bytesDone = bytesReceived;
    }

    manager.updateProgress (record, *files);
}

void ProductManager::DownloadJob::fileDownloaded (Receiving& entry)
{
    auto& record = getRecord();
    auto& file = *entry.file;
    auto urlWithoutQuery = entry.url.upToFirstOccurrenceOf ("?", false, false);

    auto setBytesDone = [this, &file] (juce::int64 bytes)
    {
        const juce::ScopedLock sl (manager.getQueueLock());
        file.bytesDone = bytes;
    };

    // Size first: expected 1000 bytes and received 998 resets bytesDone to 0, logs, and commits
    // nothing.
    if (entry.bytes != file.size)
    {
        setBytesDone (0);
        Orvo::log ("wrong size: " + urlWithoutQuery + " (expected: " + juce::String (file.size) + " / actual: "
                       + juce::String (entry.bytes) + ")",
                   Orvo::logError);
        entry.part.reset();
        return;
    }

    // Content files stay invalid here; the next verifyProductFiles decides. Only a committed
    // installer is set valid below.
    file.isValid = false;

    // Installers are checked like every other file: they are run afterwards.
    if (entry.checksum != file.crc32c)
    {
        Orvo::log ("wrong crc: " + urlWithoutQuery + " (expected: " + juce::String (file.crc32c) + " / actual: "
                       + juce::String (entry.checksum) + ")",
                   Orvo::logError);
        setBytesDone (0);
        entry.part.reset();
        return;
    }

    // An empty file arrives without a single chunk.
    if (entry.part == nullptr)
        entry.part = std::make_unique<PartFile> (entry.root, entry.target);

    auto rememberWriteError = [this, &entry]
    {
        writeErrorNumber = entry.part->getError();
        writeErrorFolder = entry.target.getParentDirectory();
    };

    auto path = entry.target.getFullPathName();

    if (isInstaller (file))
    {
        auto locations = product::PluginLocations::make (juce::String (record.family), record.displayName, manager.getVst2Folder());

        // An installer for a version that is already installed is counted as delivered but is not
        // run.
        if (product::PluginFacts::isInstalledAtVersion (productId, locations, juce::String (record.version)))
        {
            entry.part.reset();
            deliveredInstallers.insert (file.name);
        }
        else if (entry.part->commit (0) != PartFile::CommitResult::failed)
        {
            file.isValid = true;
            file.sizeOnDisk = file.size;
            deliveredInstallers.insert (file.name);
            // Handed to the manager with the committed path; wasDelivered keeps later passes from
            // fetching and starting it again.
            manager.startInstaller (getRecordPointer(), path);
        }
        else
        {
            Orvo::log ("Write failed: " + path, Orvo::logError);
            rememberWriteError();
            writeFailed = true;
            failDownload (true, true, getFolderOfName (entry.name));
        }

        // Every installer outcome, failure included, sets bytesDone to the full size.
        setBytesDone (file.size);
        entry.part.reset();
        return;
    }

    auto result = entry.part->commit (file.modificationTime);

    // The error is read before the part file is reset, since rememberWriteError reads it from
    // entry.part.
    if (result == PartFile::CommitResult::failed)
        rememberWriteError();

    entry.part.reset();

    if (result == PartFile::CommitResult::failed)
    {
        Orvo::log ("Write failed: " + path, Orvo::logError);
        writeFailed = true;
        failDownload (true, true, getFolderOfName (entry.name));
        return;
    }

    // The file is in place; only its date could not be set, so the download does not fail.
    if (result == PartFile::CommitResult::doneWithoutDate)
        Orvo::log ("Set date failed: " + path, Orvo::logError);

    setBytesDone (file.size);
}

//==============================================================================
void ProductManager::DownloadJob::verifyAfterDownload()
{
    if (getRecord().category == "main")
        return;

    // Run inline on this thread, with this job passed to the check.
    VerifyJob check (manager, getRecordPointer(), false, false, this);
    check.runJob();
}

void ProductManager::DownloadJob::failDownload (bool cancelAll, bool writeError, const juce::String& failedFolder)
{
    // Set even without a record, so runJob does not log success.
    failed = true;

    if (getHeldRecord() == nullptr)
    {
        Orvo::log ("Invalid product id: " + juce::String (productId), Orvo::logError);
        return;
    }

    // A job that was already cancelled reports nothing more and leaves the batches alone.
    if (isCancelled())
        return;

    auto& record = getRecord();

    // Disk full comes before writeError and chooses its own message.
    if (ContainedFolder::isDiskFullError (writeErrorNumber))
    {
        // Not a question of rights: telling the user to check them would mislead.
        auto folder = writeErrorFolder.getFullPathName();
        manager.sendError ("Failed to download \"" + record.displayName + "\".\n\nThe disk that holds \"" + folder
                           + "\" is full.\n\nFree some space on it and try again.");
    }
    else if (writeError)
    {
        // The folder the file was to go to: the library folder for content, the
        // temporary folder for an installer.
        auto folder = failedFolder.isNotEmpty() ? failedFolder : manager.getFamilyFolder (juce::String (record.family));
        manager.sendActionMessage ("permission_error:" + folder + ":Failed to download *" + record.displayName
                                   + "*.\n\nOrvo Pelio can not create files in *" + folder
                                   + "*.\n\nEnsure you have write access to this folder and try again.");
    }
    else
    {
        manager.sendError ("Failed to download \"" + record.displayName + "\".");
    }

    // A single-product failure flashes here; with cancelAll the other products' cancellation
    // follows.
    if (! cancelAll)
        manager.sendActionMessage ("flash:failed:" + juce::String (productId));

    // This job cancels itself, so that it ends as cancelled whenever the message
    // thread gets to the other products.
    {
        const juce::ScopedLock sl (manager.getQueueLock());

        // Batch 0 takes every file of the record out of the current batch.
        for (auto& file : record.fileList.get()->files)
            file.batch = 0;
    }

    markCancelled();

    if (! cancelAll)
        return;

    // The ids of the other products whose cancel was requested.
    auto others = manager.requestCancelOfOthers (productId);

    manager.callOnMessageThread ([others] (ProductJobHost& owner)
                                 {
        // Cancelled in reverse order of the list.
        for (auto id = others.rbegin(); id != others.rend(); ++id)
            owner.cancel (*id, false); });
}
