/*
 * Drives the account's products from catalogue to disk. refreshProducts fetches the owned-products
 * list, and parseCatalogue checks it whole before registerFamily and addProduct fill the
 * catalogue. runPostLoadSteps then starts automatic downloads, folder checks, content migration
 * and the first runs; once the counted start-up work drains, automatic updates follow. Download,
 * verify, delete and install work runs as jobs on three pools. The jobs call back into this class
 * to queue items, report progress and finish; the queue's lock guards queue and per-file state
 * shared with them. Listener events reach the message thread through deliver, and every posted
 * callback holds a weak reference, so it does nothing once the manager is gone.
 */
#include "products/ProductManager.h"
#include "net/MultiplexedCurl.h"
#include "net/ServerLogin.h"
#include "net/ServerUrls.h"
#include "platform/AccessRights.h"
#include "platform/ContainedFolder.h"
#include "platform/Locations.h"
#include "products/LastKnownStateFile.h"
#include "products/ServerPath.h"
#include "products/SettingsKeys.h"
#include "products/UserContent.h"
#include "products/SizeText.h"
#include "products/CatalogueReader.h"
#include "products/jobs/DeleteFilesJob.h"
#include "products/jobs/DeleteProductJob.h"
#include "products/jobs/DownloadJob.h"
#include "products/jobs/CleanupTarselContentJob.h"
#include "products/jobs/FileCheck.h"
#include "products/jobs/FileList.h"
#include "products/jobs/FileListCache.h"
#include "products/jobs/FirstRunJob.h"
#include "products/jobs/MoveContentFolderJob.h"
#include "products/jobs/PluginFacts.h"
#include "products/jobs/ProductJob.h"
#include "products/jobs/StartInstallerJob.h"
#include "products/jobs/TriggerAutoUpdatesJob.h"
#include "products/jobs/UpdateFileListJob.h"
#include "products/jobs/UpdatePelioJob.h"
#include "products/jobs/VerifyContentFolderJob.h"
#include "products/jobs/VerifyJob.h"
#include "services/ApplicationInfo.h"
#include "services/DesktopNotifications.h"
#include "services/ElevatedOperationSet.h"
#include "services/JsonFile.h"
#include "services/Logging.h"

namespace
{
// Milliseconds that each removeJob / removeAllJobs call waits for an interrupted job to stop
// before going on.
constexpr int jobRemovalTimeout = 5000;

} // namespace

//==============================================================================
ProductManager::ProductManager (Orvo::ServerLogin& sessionToUse, Orvo::JsonFile& applicationSettings)
    : session (sessionToUse),
      settings (applicationSettings),
      contentLocations (applicationSettings),
      freeSpaceQuery ([] (const juce::File& path)
                      { return Drives::getFreeSpace (path); })
{
    // Made here, once, so that threads that post notifications only copy the shared reference.
    [[maybe_unused]] juce::WeakReference<ProductManager> made (this);

    // The plug-in running check is built on this channel, so the channel must exist first; the
    // destructor lets them go in the reverse order.
    notificationsChannel = std::make_unique<Orvo::GlobalNotifications>();
    pluginRunningCheck = std::make_unique<product::PluginRunningCheck> (*notificationsChannel);

    // Both flags are read once here; automaticUpdates gates the automatic-update job in
    // startFirstRuns and notifications gates the completion text in handleAsyncUpdate.
    automaticUpdates = settings.get (SettingsKeys::autoUpdate, SettingsKeys::defaultAutoUpdate);
    notifications = settings.get (SettingsKeys::notifications, SettingsKeys::defaultNotifications);

    contentLocations.moveLegacyUserFiles();
    // Read before any catalogue arrives, so that addProduct can put each record's remembered state
    // back.
    lastKnownState.read();
}

// Tear-down order matters: the state file is written while the catalogue is still full, then
// network work and jobs stop. A pending completion notice is dropped, and clearing the master
// reference turns every queued weak-reference callback into a no-op before the members they would
// reach are released.
ProductManager::~ProductManager()
{
    // A failed write is only logged; destruction goes on.
    if (! writeLastKnownState())
        Orvo::log ("Write failed: " + getLastKnownStateFile().getFullPathName(), Orvo::logError);

    stopAll();
    cancelPendingUpdate();
    Orvo::hideDesktopNotifications();
    masterReference.clear();
    transferEngine.reset();
    // The running check goes before the notifications channel it was built on.
    pluginRunningCheck.reset();
    notificationsChannel.reset();
    removeAllJobs();
}

//==============================================================================
void ProductManager::addListener (Listener* listener)
{
    // A null listener is ignored instead of being stored.
    if (listener != nullptr)
        listeners.add (listener);
}

void ProductManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

template <typename Callback>
void ProductManager::callListeners (Callback&& callback)
{
    // A listener may remove itself, or others, from within its callback: the list
    // skips the ones removed meanwhile, and those added meanwhile wait for the next call.
    listeners.call (std::forward<Callback> (callback));
}

// Runs the callback at once when already on the message thread; from any other thread (or with no
// message manager) it is moved into a posted call that checks a weak reference first, so events
// raised by jobs after the manager is gone are dropped.
template <typename Callback>
void ProductManager::deliver (Callback&& callback)
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread())
    {
        callListeners (callback);
        return;
    }

    juce::WeakReference<ProductManager> self (this);

    juce::MessageManager::callAsync ([self, call = std::forward<Callback> (callback)]
                                     {
        if (auto* manager = self.get())
            manager->callListeners (call); });
}

// Each send helper wraps one listener method in deliver, so jobs may call it from their own
// threads; arguments are captured by value because the call may run later.
void ProductManager::sendStateUpdate (juce::int32 productId)
{
    deliver ([productId] (Listener& l)
             { l.stateUpdate (productId); });
}

void ProductManager::sendProgressUpdate (juce::int32 productId)
{
    deliver ([productId] (Listener& l)
             { l.progressUpdate (productId); });
}

void ProductManager::sendFileListUpdated (juce::int32 productId)
{
    deliver ([productId] (Listener& l)
             { l.fileListUpdated (productId); });
}

void ProductManager::sendQueueSizeChange (int newSize)
{
    deliver ([newSize] (Listener& l)
             { l.queueSizeChange (newSize); });
}

void ProductManager::sendError (const juce::String& message)
{
    deliver ([message] (Listener& l)
             { l.error (message); });
}

void ProductManager::sendTaskState (int task, int state, float progress)
{
    deliver ([task, state, progress] (Listener& l)
             { l.taskState (task, state, progress); });
}

//==============================================================================
void ProductManager::refreshProducts()
{
    // The weak reference lets the answer arrive after the manager is destroyed without touching
    // it.
    juce::WeakReference<ProductManager> self (this);

    session.serverGet (Orvo::ServerUrls::getContentServerUrl() + "/products/owned/",
                       [self] (Orvo::DownloadManager::DownloadResult result)
                       {
                           if (auto* manager = self.get())
                               manager->parseCatalogue (result);
                       });
}

void ProductManager::parseCatalogue (const Orvo::DownloadManager::DownloadResult& result)
{
    // Sent before the result is checked, so action listeners hear of every answer, including
    // failed ones, which change nothing else.
    sendActionMessage ("data_loaded");

    if (! result.ok)
        return;

    // The document is checked whole before anything changes, so a broken answer
    // leaves the catalogue that is shown as it is.
    struct Collector : public product::CatalogueReader::Target
    {
        struct Family
        {
            juce::String name;
            std::vector<product::Instance> records;
        };

        // Every product is appended to the family registered last, so the reader has to register a
        // family before handing over its products.
        void registerFamily (const juce::String& name) override { found.push_back ({ name, {} }); }
        void addProduct (product::Instance&& record) override { found.back().records.push_back (std::move (record)); }

        std::vector<Family> found;
    };

    Collector collector;
    product::CatalogueReader::Extras extras;
    juce::String error;
    // The answer is copied with its exact size, so the reader does not depend on a terminating
    // zero in the downloaded block.
    std::string body (static_cast<const char*> (result.data.getData()), result.data.getSize());

    if (! product::CatalogueReader::read (body, collector, extras, error, catalogueStopCheck))
    {
        // A read that fails because the stop check asked it to is treated as a stop, logged at
        // info level and not shown to the user.
        if (catalogueStopCheck != nullptr && catalogueStopCheck())
        {
            Orvo::log ("Catalogue reading stopped", Orvo::logInfo);
            return;
        }

        Orvo::log ("Catalogue refused: " + error, Orvo::logError);
        sendError ("The product list from the server could not be read.");
        return;
    }

    // Without a reset in between, what an earlier catalogue left must go first.
    if (! catalogue.isEmpty())
        clearCatalogue();

    // Work that a family's folder set-up would start waits for the post-load steps,
    // so that no job sees the catalogue half-filled.
    parsingCatalogue = true;

    // Families and their records are added in the document's order, and that order becomes the
    // catalogue's order.
    for (auto& family : collector.found)
    {
        registerFamily (family.name);

        for (auto& record : family.records)
            addProduct (std::move (record));
    }

    parsingCatalogue = false;
    // The flag is lowered before the post-load steps, so later folder changes start their own
    // first runs again.
    runPostLoadSteps (extras.autoDownloads, extras.deleteList, extras.renameList);
}

void ProductManager::registerFamily (const juce::String& familyName)
{
    // A family that is already known is skipped whole: no second folder set-up and no second
    // familyAdded event.
    if (! catalogue.addFamily (familyName))
        return;

    setUpFamilyFolders (familyName);

    deliver ([familyName] (Listener& l)
             { l.familyAdded (familyName); });
}

void ProductManager::addProduct (product::Instance&& record)
{
    // Live state from the server list is not trusted: each record starts unknown at zero
    // completion until the remembered state or a verify says otherwise.
    record.state = product::unknown;
    record.completion = 0.0;

    // Restoring happens before the record is added, because after add the catalogue owns it; an id
    // listed twice keeps only the later record.
    lastKnownState.restore (record);
    catalogue.add (std::move (record));
}

void ProductManager::runPostLoadSteps (const std::vector<product::AutoDownload>& newAutoDownloads, const juce::StringArray& deleteList, const juce::StringArray& renameList)
{
    for (auto& entry : newAutoDownloads)
    {
        // Entries are also kept, so that setLibraryFolder can run them again once a token's folder
        // changes.
        autoDownloads.push_back (entry);
        runAutoDownload (entry);
    }

    // False asks for elevation at once instead of deferring it.
    ensureLibraryFolders (false);

    // The delete list runs as a job on the general pool, off the message thread.
    if (! deleteList.isEmpty())
        generalPool.addJob (new DeleteFilesJob (*this, deleteList), true);

    // Each call does nothing unless that id is in the new catalogue and its family and version
    // meet the thresholds checked inside.
    migrateUserContent (230447);
    mergeUserContent (230447);
    mergeUserContent (227757);

    // Starts the first runs of families not deep-verified yet; when none are needed, this may
    // queue the automatic updates.
    startFirstRuns();

    // Computed only after all families are registered; an empty catalogue leaves it true.
    noFamilies = catalogue.getFamilies().isEmpty();

    for (auto& entry : renameList)
    {
        // Each entry reads "old > new"; for "a/x > a/y" the separator is at index 3, giving old
        // "a/x" and new "a/y". Entries without the separator are skipped.
        auto separator = entry.indexOf (" > ");

        if (separator >= 0)
            renameContent (entry.substring (0, separator), entry.substring (separator + 3));
    }

    // Called directly, not through deliver, because the catalogue is only changed on the message
    // thread and this follows those changes.
    callListeners ([] (Listener& l)
                   { l.productsLoaded(); });
}

void ProductManager::runAutoDownload (const product::AutoDownload& entry)
{
    // Refused names are not even fetched; the name is checked again on arrival,
    // since the folders may have changed in between.
    if (resolveServerPath (entry.name, "Automatic download") == juce::File())
        return;

    // Only the name is captured: the entry vector may be cleared by clearCatalogue before the
    // download ends.
    juce::WeakReference<ProductManager> self (this);
    auto name = entry.name;

    downloadManager.startAsyncDownload (entry.url, {}, [self, name] (Orvo::DownloadManager::DownloadResult result)
                                        {
        auto* manager = self.get();

        if (manager == nullptr || ! result.ok)
            return;

        // An empty File means the name was refused, for example because its token has no folder
        // now.
        auto target = manager->resolveServerPath (name, "Automatic download");

        if (target == juce::File())
            return;

        auto path = target.getFullPathName();

        // Reached from the token's folder without following links.
        auto folder = ContainedFolder::openParentOf (manager->getServerPathRoot (name), target, false);

        // Both the contained folder and write access to the parent are needed; either failing is
        // logged and the data dropped.
        if (! folder.isValid() || ! AccessRights::canWriteTo (target.getParentDirectory()))
        {
            Orvo::log ("Write failed: " + path + ". Folder does not exist or is not writeable.", Orvo::logError);
            return;
        }

        // The file is replaced through the opened folder handle, so the write stays inside the
        // token's folder.
        if (! folder.replaceFileWithData (target.getFileName(), result.data.getData(), result.data.getSize()))
            Orvo::log ("Write failed: " + path, Orvo::logError); });
}

//==============================================================================
product::Instance& ProductManager::getProduct (juce::int32 productId)
{
    // For an unknown id this hands out the catalogue's shared default record, which callers then
    // change; hasProduct is checked first where that matters.
    return catalogue.get (productId);
}

bool ProductManager::hasProduct (juce::int32 productId) const
{
    return catalogue.contains (productId);
}

// The held pointer keeps the record alive through a catalogue reload; null for an unknown id.
std::shared_ptr<product::Instance> ProductManager::getProductPointer (juce::int32 productId) const
{
    return catalogue.find (productId);
}

std::vector<std::shared_ptr<product::Instance>> ProductManager::getProductsOfFamily (const juce::String& family) const
{
    return catalogue.getFamilyProducts (family);
}

// Lets jobs post work to the message thread; nothing runs if the manager is gone by then.
void ProductManager::callOnMessageThread (std::function<void (ProductJobHost&)> call)
{
    juce::WeakReference<ProductManager> self (this);

    juce::MessageManager::callAsync ([self, call = std::move (call)]
                                     {
        if (auto* manager = self.get())
            call (*manager); });
}

//==============================================================================
ContentPath::FolderMap ProductManager::getPlaceholders() const
{
    return catalogue.getFolders();
}

juce::String ProductManager::getFamilyFolder (const juce::String& family) const
{
    return catalogue.getFamilyFolder (family);
}

juce::String ProductManager::resolvePlaceholders (const juce::String& path, bool ignoreCase) const
{
    return catalogue.resolvePlaceholders (path, ignoreCase);
}

// Resolves against a fresh copy of the placeholder map; an empty File means the name was refused
// for that purpose.
juce::File ProductManager::resolveServerPath (const juce::String& name, const juce::String& purpose) const
{
    return ServerPath::resolve (name, getPlaceholders(), purpose);
}

juce::File ProductManager::getServerPathRoot (const juce::String& name) const
{
    return ServerPath::getRoot (name, getPlaceholders());
}

//==============================================================================
juce::int64 ProductManager::getValidBytes (const product::Instance& record)
{
    // Only files the last check marked valid count, so an unchecked list counts as zero bytes
    // already present.
    juce::int64 valid = 0;

    for (auto& file : record.fileList.get()->files)
        if (file.isValid)
            valid += file.size;

    return valid;
}

bool ProductManager::checkFreeSpace (const product::Instance& record)
{
    // An empty family folder means no place to measure, which is reported as an error rather than
    // assumed fine.
    auto folder = getFamilyFolder (record.family);

    if (folder.isEmpty())
    {
        sendError ("Library folder can not be found.");
        return false;
    }

    // Space still needed is what this record lacks plus what every queued or downloading record
    // lacks. For example, 10 GB total with 4 GB valid needs 6 GB; another queued product of 3 GB
    // with nothing valid raises it to 9 GB. The record itself is not queued yet, so it is counted
    // once.
    auto required = record.totalLength - getValidBytes (record);

    {
        const juce::ScopedLock sl (queue.getLock());

        // The queue lock keeps the queue states steady while they are read.
        for (auto& [id, other] : catalogue.getRecords())
            if (other->queueState == product::queued || other->queueState == product::downloading)
                required += other->totalLength - getValidBytes (*other);
    }

    // Nothing to fetch, so no free-space query is made.
    if (required <= 0)
        return true;

    // The query is replaceable through setFreeSpaceQuery.
    auto available = freeSpaceQuery (juce::File (folder));

    if (available >= required)
        return true;

    sendError ("Insufficent free space on content drive. " + SizeText::format (available) + " avaliable. "
               + SizeText::format (required) + " required.");
    return false;
}

bool ProductManager::download (juce::int32 productId, bool withRelated)
{
    // The main product decides the result: related products or requirements that fail to queue do
    // not turn it into false.
    if (! hasProduct (productId) || ! downloadOne (productId))
        return false;

    auto& record = catalogue.get (productId);

    if (withRelated)
    {
        // With related products, every expansion ("exp") product of the same family that is
        // released, not installed and not queued joins the download, in catalogue order.
        for (auto id : catalogue.getOrder())
        {
            auto& other = catalogue.get (id);

            if (id != productId && other.family == record.family && other.category == "exp"
                && ! other.inDevelopment && other.state == product::notInstalled && other.queueState == product::none)
                downloadOne (id);
        }
    }
    else
    {
        // Without them, only listed requirements that are in the catalogue and not queued are
        // added; their own requirements are not followed.
        for (auto id : record.requirements)
            if (hasProduct (id) && catalogue.get (id).queueState == product::none)
                downloadOne (id);
    }

    return true;
}

bool ProductManager::downloadOne (juce::int32 productId)
{
    auto& record = catalogue.get (productId);

    // Only products that are missing or incomplete can be downloaded.
    if (record.state != product::notInstalled && record.state != product::incomplete)
        return false;

    // A product already in the queue, or in any queue state, is not added twice.
    if (getQueueIndex (productId) >= 0 || record.queueState != product::none)
        return false;

    if (! checkFreeSpace (record))
        return false;

    // An empty download pool means a new batch: its start time is stamped and the transfer engine
    // is rebuilt fresh for it.
    if (downloadPool.getNumJobs() == 0)
    {
        queue.setBatchStart (juce::Time::currentTimeMillis());
        transferEngine.reset();

        // The application itself is brought up to date before the batch's first download.
        downloadPool.addJob (new UpdatePelioJob (*this), true);
    }

    // The job puts the product into the queue and announces it.
    downloadPool.addJob (new DownloadJob (*this, productId), true);
    return true;
}

void ProductManager::addToQueue (product::Instance& record, int kind)
{
    const juce::ScopedLock sl (queue.getLock());
    // queue.add returns the new size, which is announced.
    sendQueueSizeChange (queue.add (record, kind));
}

void ProductManager::removeFromQueue (product::Instance& record, int kind)
{
    const juce::ScopedLock sl (queue.getLock());
    auto newSize = queue.remove (record, kind);

    // A negative size means nothing was removed, so no size event is sent.
    if (newSize >= 0)
        sendQueueSizeChange (newSize);
}

std::vector<juce::int32> ProductManager::requestCancelOfOthers (juce::int32 productId)
{
    // Forwards to the queue for download items only.
    return queue.requestCancelOfOthers (productId, downloadItem);
}

Orvo::MultiplexedCurl& ProductManager::getTransferEngine()
{
    // Built on first use with the stream limit, and dropped between batches by downloadOne and
    // closeTransfersWhenBatchEnds.
    if (transferEngine == nullptr)
    {
        transferEngine = std::make_unique<Orvo::MultiplexedCurl> (maximumConcurrentStreams);
        transferEngine->userAgent = Orvo::ApplicationInfo::getTransferUserAgent();
    }

    return *transferEngine;
}

// Called by a job that is still in the pool, so a count of one means the caller is the last job.
void ProductManager::closeTransfersWhenBatchEnds()
{
    // The last job of the batch closes the connections.
    if (downloadPool.getNumJobs() <= 1)
        transferEngine.reset();
}

juce::String ProductManager::getCookieHeader() const
{
    return session.getCookieHeader();
}

// Stops a product's download and verify jobs and brings the record back to no queue state; a
// queued download that no job has taken yet is finished as cancelled.
void ProductManager::cancel (juce::int32 productId, bool deletePartialDownload)
{
    if (! hasProduct (productId))
    {
        Orvo::log ("Invalid product id: " + juce::String (productId), Orvo::logError);
        return;
    }

    auto& record = catalogue.get (productId);
    bool foundDownloadJob = false, foundVerifyJob = false;

    // Walks backwards because removeJob shortens the pool while the loop runs.
    for (int i = downloadPool.getNumJobs(); --i >= 0;)
    {
        auto* job = dynamic_cast<ProductJob*> (downloadPool.getJob (i));

        if (job == nullptr || job->getJobName() != "DownloadJob" || job->getProductId() != productId)
            continue;

        {
            const juce::ScopedLock sl (queue.getLock());

            // Clearing the batch marker takes the files out of getBatchStatistics, so a cancelled
            // product no longer counts toward the batch totals.
            for (auto& file : record.fileList.get()->files)
                file.batch = 0;
        }

        // Partial files are deleted only when asked, when the download has started and nothing was
        // installed before, so cancelling an update keeps the installed files.
        job->setDeleteAfterCancel (deletePartialDownload && record.queueState == product::downloading
                                   && record.state == product::notInstalled);
        job->markCancelled();
        // Interrupts the job and waits up to the removal timeout.
        downloadPool.removeJob (job, true, jobRemovalTimeout);
        foundDownloadJob = true;
    }

    for (int i = generalPool.getNumJobs(); --i >= 0;)
    {
        auto* job = dynamic_cast<ProductJob*> (generalPool.getJob (i));

        if (job == nullptr || job->getJobName() != "VerifyJob" || job->getProductId() != productId)
            continue;

        generalPool.removeJob (job, true, jobRemovalTimeout);
        foundVerifyJob = true;
    }

    // JUCE's CriticalSection is re-entrant, so removeFromQueue and downloadFinished taking this
    // lock again from inside is allowed.
    const juce::ScopedLock sl (queue.getLock());
    bool hasVerifyItem = queue.contains (record, verifyItem);

    // Any trace of a verify (a job, a queue item or the state) clears the verify item and resets
    // the state.
    if (foundVerifyJob || hasVerifyItem || record.queueState == product::verifying)
    {
        record.queueState = product::none;
        removeFromQueue (record, verifyItem);
        sendStateUpdate (productId);
    }
    else if (! foundDownloadJob && record.queueState != product::none && record.queueState != product::deleting
             && ! record.downloadCancelRequested)
    {
        // A download that no job has taken yet ends here as cancelled (one that was
        // asked to end has ended already, and its end is on its way).
        downloadFinished (productId, true, false);
    }
}

void ProductManager::cancelAll (bool deletePartialDownloads)
{
    std::vector<QueueItem> copy;

    {
        const juce::ScopedLock sl (queue.getLock());
        // The items are taken under the lock and the empty queue announced at once; each cancel
        // afterwards finds its item gone, and its own remove sends no size event.
        copy = queue.takeAll();
        sendQueueSizeChange (0);
    }

    // Cancels from the last item back to the first.
    for (auto item = copy.rbegin(); item != copy.rend(); ++item)
        cancel (item->product->id, deletePartialDownloads);
}

bool ProductManager::deleteProduct (juce::int32 productId)
{
    auto& record = getProduct (productId);
    Orvo::log ("Deleting product: " + record.displayName, Orvo::logWarning);

    // Products below the not-installed state and products with any queue state are refused; the
    // deletion runs as a job.
    if (! hasProduct (productId) || record.state < product::notInstalled || record.queueState != product::none)
        return false;

    generalPool.addJob (new DeleteProductJob (*this, productId), true);
    return true;
}

void ProductManager::startInstaller (juce::int32 productId, const juce::String& installerFile)
{
    // By id: the job finds the record through the catalogue.
    installerPool.addJob (new StartInstallerJob (*this, productId, installerFile), true);
}

void ProductManager::startInstaller (std::shared_ptr<product::Instance> record, const juce::String& installerFile)
{
    // With a held record: the job keeps it even if a catalogue reload replaces it meanwhile.
    installerPool.addJob (new StartInstallerJob (*this, std::move (record), installerFile), true);
}

void ProductManager::uninstallPlugin (const product::PluginLocations& locations)
{
    Orvo::log ("Requesting admin access to uninstall plugin", Orvo::logWarning);

    // The companion tool is an application: its binary is its executable. The plug-in
    // files of its family belong to the family's plug-in product and stay.
    juce::StringArray candidates;

    // A product name containing "Dovrel" (in any case) selects the executable instead of the
    // family's plug-in files.
    if (locations.productName.containsIgnoreCase ("Dovrel"))
        candidates.add (product::PluginFacts::getCompanionToolExecutable().getFullPathName());
    else
        candidates = product::PluginFacts::getPluginFiles (locations);

    Orvo::ElevatedOperationSet operations;

    for (auto& path : candidates)
    {
        juce::File file (path);

        // A symbolic link is deleted even when its target is gone, since exists() follows the
        // link.
        if (file.exists() || file.isSymbolicLink())
            operations.requestDeletion (file);
    }

    // The elevated step runs only when there is something to delete.
    if (! operations.isEmpty())
        operations.execute (true);
}

void ProductManager::downloadFinished (juce::int32 productId, bool cancelled, bool deleteAfterCancel)
{
    if (! hasProduct (productId))
        return;

    // The whole update happens under the queue lock, so jobs and batch statistics see the record
    // leave the queue and its state reset together.
    const juce::ScopedLock sl (queue.getLock());
    auto& record = catalogue.get (productId);

    removeFromQueue (record, downloadItem);
    record.queueState = product::none;
    record.downloadCancelRequested = false;

    if (cancelled)
    {
        sendActionMessage ("flash:cancel:" + juce::String (productId));

        // The queue state was set to none just above, so deleteProduct accepts the product unless
        // its state is below not-installed.
        if (deleteAfterCancel)
            deleteProduct (productId);
    }
    else
    {
        sendActionMessage ("flash:finished:" + juce::String (productId));
        // The name waits in the queue until handleAsyncUpdate gathers the batch's names.
        queue.addCompletionName (record.displayName);

        if (notificationsChannel != nullptr)
            notificationsChannel->post (product::PluginRunningCheck::getNewContentName (juce::String (record.family)));
    }

    sendStateUpdate (productId);
    sendQueueSizeChange (queue.size());
    // Several downloads finishing close together give one completion notice, because the async
    // update runs once on the message thread.
    triggerAsyncUpdate();
    // Speed drops to zero after every finished or cancelled download.
    downloadSpeed = 0.0;
}

// With names A, B, C the text is "A, B and 1 other have completed downloading."; with five names
// it ends "and 3 others".
juce::String ProductManager::getCompletionNoticeText (const juce::StringArray& names)
{
    auto n = names.size();

    if (n == 0)
        return {};

    if (n == 1)
        return names[0] + " has completed downloading.";

    if (n == 2)
        return names[0] + " and " + names[1] + " have completed downloading.";

    if (n == 3)
        return names[0] + ", " + names[1] + " and 1 other have completed downloading.";

    return names[0] + ", " + names[1] + " and " + juce::String (n - 2) + " others have completed downloading.";
}

void ProductManager::handleAsyncUpdate()
{
    // Takes the batch's completion names; with none there is no notice.
    auto names = queue.finishBatch();

    if (names.isEmpty())
        return;

    // With notifications off the text stays empty and neither the desktop notice nor the callback
    // is used.
    auto notice = notifications ? getCompletionNoticeText (names) : juce::String();

    if (notice.isNotEmpty())
    {
        Orvo::showDesktopNotification ("Orvo Pelio", "Download Complete", notice);

        // The optional callback gets the same title and text as the desktop notice.
        if (onCompletionNotice != nullptr)
            onCompletionNotice ("Download Complete", notice);
    }
}

void ProductManager::updateProgress (product::Instance& record)
{
    updateProgress (record, *record.fileList.get());
}

void ProductManager::updateProgress (product::Instance& record, const product::FileList& list)
{
    // Counts are taken under the queue lock, since download jobs change the per-file byte counts
    // meanwhile.
    int completeFiles = 0;
    juce::int64 received = 0;

    {
        const juce::ScopedLock sl (queue.getLock());

        for (auto& file : list.files)
        {
            if (file.bytesDone == file.size)
                ++completeFiles;

            received += file.bytesDone;
        }
    }

    // Only growth is added to the byte counter; a drop lowers the record's count without taking
    // bytes back.
    if (received > record.bytesCounted)
    {
        const juce::ScopedLock sl (byteCounterLock);
        byteCounter += received - record.bytesCounted;
    }

    record.bytesCounted = received;

    // Empty lists and non-positive totals give zero, and both fractions are capped at one.
    auto filesFraction = list.files.empty() ? 0.0 : juce::jmin (1.0, completeFiles / (double) list.files.size());
    auto bytesFraction = record.totalLength <= 0 ? 0.0 : juce::jmin (1.0, received / (double) record.totalLength);
    auto now = juce::Time::currentTimeMillis();

    // Reports are throttled: sent when the bytes are at least 99.9% done, or when they grew at
    // least 0.1% and 50 ms passed since the last report. With 1,000,000 bytes, 500,000 received
    // and completion 0.4985, the growth is 0.0015, so a report goes out if 50 ms have passed.
    if (bytesFraction >= 0.999
        || (bytesFraction - record.completion >= 0.001 && now - record.lastProgressReport >= 50))
    {
        record.fileProgress = filesFraction;
        // Completion never goes backwards, even when fewer bytes are counted than before.
        record.completion = juce::jmax (record.completion, bytesFraction);
        record.lastProgressReport = now;
        sendProgressUpdate (record.id);
    }
}

//==============================================================================
int ProductManager::getQueueSize() const
{
    return queue.size();
}

int ProductManager::getQueueIndex (juce::int32 productId) const
{
    return queue.indexOf (productId);
}

bool ProductManager::hasQueueItem (juce::int32 productId, int kind) const
{
    return queue.hasItem (productId, kind);
}

bool ProductManager::isDownloading() const
{
    return queue.hasItemOfKind (downloadItem);
}

bool ProductManager::hasInstallerDownload() const
{
    return queue.hasFileWithExtension (downloadItem, ".exe");
}

ProductManager::BatchStatistics ProductManager::getBatchStatistics() const
{
    // Sums the files of every record that belong to the current batch number, under the queue
    // lock, so that figures shared with the jobs stay consistent.
    const juce::ScopedLock sl (queue.getLock());
    BatchStatistics statistics;
    auto batch = queue.getBatchNumber();

    for (auto& [id, record] : catalogue.getRecords())
    {
        for (auto& file : record->fileList.get()->files)
        {
            // Files of other batches, and cancelled files whose batch was cleared, are left out.
            if (file.batch != batch)
                continue;

            statistics.totalBytes += file.size;
            statistics.receivedBytes += file.bytesDone;
            ++statistics.files;

            if (file.bytesDone == file.size)
                ++statistics.completeFiles;
        }
    }

    return statistics;
}

juce::int64 ProductManager::getByteCounter() const
{
    const juce::ScopedLock sl (byteCounterLock);
    return byteCounter;
}

juce::StringArray ProductManager::getCompletionNames() const
{
    return queue.getCompletionNames();
}

juce::int64 ProductManager::getFamilyBytes (const juce::String& family) const
{
    // An estimate: each record adds total length times completion, summed as double and truncated
    // at the end.
    double total = 0.0;

    for (auto& [id, record] : catalogue.getRecords())
        if (juce::String (record->family) == family)
            total += (double) record->totalLength * record->completion;

    return (juce::int64) total;
}

bool ProductManager::canUninstall (juce::int32 productId) const
{
    // Unknown ids cannot be uninstalled.
    auto found = catalogue.getRecords().find (productId);

    if (found == catalogue.getRecords().end())
        return false;

    auto isPresent = [] (const product::Instance& record)
    { return record.state == product::installed || record.state == product::incomplete; };

    if (! isPresent (*found->second))
        return false;

    // A product stays while any parent that is in the catalogue is installed or incomplete;
    // parents missing from the catalogue are ignored.
    for (auto parent : found->second->parents)
        if (auto p = catalogue.getRecords().find (parent); p != catalogue.getRecords().end() && isPresent (*p->second))
            return false;

    return true;
}

void ProductManager::filterProducts (const juce::String& searchText, int filterMode)
{
    auto text = searchText;

    // Leading asterisks are stripped and the text wrapped, so "**pad" becomes "*pad*"; matching
    // ignores case.
    while (text.startsWithChar ('*'))
        text = text.substring (1);

    auto pattern = "*" + text + "*";
    auto now = juce::Time::getCurrentTime();

    for (auto& [id, held] : catalogue.getRecords())
    {
        auto& record = *held;
        // Non-breaking spaces in display names become plain spaces, so typed spaces match them.
        auto name = record.displayName.replaceCharacter ((juce::juce_wchar) 0xa0, ' ');
        bool passes = false;

        switch (filterMode)
        {
            case 0:
                passes = true;
                break;
            case 1:
                passes = record.state == product::installed || record.state == product::incomplete;
                break;
            case 2:
                passes = record.state != product::installed && record.state != product::incomplete;
                break;
            case 3:
                passes = record.state == product::incomplete;
                break;
            case 4:
                // Relies on the queue states from queued to verifying being consecutive in the
                // enum.
                passes = record.queueState >= product::queued && record.queueState <= product::verifying;
                break;
            case 5:
                passes = record.isFree;
                break;
            case 6:
                passes = isNewPurchase (record.paymentDate, now);
                break;
            // An unknown mode hides every product.
            default:
                passes = false;
                break;
        }

        // Each record's flag is rewritten on every call, so a record hidden before can show again.
        record.filterMatch = passes && name.matchesWildcard (pattern, true);
    }
}

bool ProductManager::isNewPurchase (const std::string& paymentDate, juce::Time now)
{
    // Only the first ten characters, in the form YYYY-MM-DD, are read; anything not giving three
    // dash-separated parts counts as not new.
    auto parts = juce::StringArray::fromTokens (juce::String (paymentDate).substring (0, 10), "-", {});

    if (parts.size() != 3)
        return false;

    auto year = parts[0].getIntValue(), month = parts[1].getIntValue(), day = parts[2].getIntValue();

    // Values out of range give false; days beyond the month's length are not checked here.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;

    // Local midnight of the purchase day (JUCE months start at zero).
    juce::Time purchase (year, month - 1, day, 0, 0, 0, 0, true);
    auto wholeDays = (now - purchase).inDays();
    // Whole days are truncated: 30 days and 23 hours is still new, 31 days is not, and a date in
    // the future is not new.
    return wholeDays >= 0 && (juce::int64) wholeDays < 31;
}

//==============================================================================
void ProductManager::removeAllJobs()
{
    // Each pool interrupts its jobs and waits up to the removal timeout.
    generalPool.removeAllJobs (true, jobRemovalTimeout);
    downloadPool.removeAllJobs (true, jobRemovalTimeout);
    installerPool.removeAllJobs (true, jobRemovalTimeout);
}

void ProductManager::stopAll()
{
    // Network work stops before the jobs are removed, so jobs waiting on transfers can end; the
    // queue is then emptied and announced as empty.
    downloadManager.cancelAllDownloads();
    session.cancelAllRequests();
    removeAllJobs();

    const juce::ScopedLock sl (queue.getLock());
    queue.clear (true);
    sendQueueSizeChange (0);
}

void ProductManager::clearCatalogue()
{
    // Downloads and jobs stop before any record is released, so no job is started on a catalogue
    // that is being emptied.
    downloadManager.cancelAllDownloads();
    downloadSpeed = 0.0;
    removeAllJobs();

    {
        // Queue items point at the records, which the map lets go of below; a job
        // that still runs holds its own.
        const juce::ScopedLock sl (queue.getLock());

        if (queue.clear (false))
            sendQueueSizeChange (0);
    }

    // Dropped so a later folder change does not run downloads from the old catalogue.
    autoDownloads.clear();
    catalogue.clear();
}

void ProductManager::reset()
{
    // Listeners get productsLoaded with an empty catalogue.
    clearCatalogue();
    callListeners ([] (Listener& l)
                   { l.productsLoaded(); });
}

//==============================================================================
bool ProductManager::isPluginRunning (const juce::String& family)
{
    return pluginRunningCheck->isPluginRunning (family);
}

void ProductManager::isPluginRunning (const juce::String& family, std::function<void (bool)> callback)
{
    pluginRunningCheck->isPluginRunning (family, std::move (callback));
}

void ProductManager::isAnyPluginRunning (std::function<void (const juce::String&, bool)> callback)
{
    pluginRunningCheck->isAnyPluginRunning (catalogue.getFamilies(), std::move (callback));
}

//==============================================================================
void ProductManager::addStartupWork()
{
    // Counts first-run jobs still open; the automatic-update job waits until it is back to zero.
    ++pendingStartupWork;
}

void ProductManager::dropStartupWork()
{
    // Work that was dropped, not done: the next load or folder change starts anew.
    if (--pendingStartupWork < 0)
        pendingStartupWork = 0;
}

void ProductManager::finishStartupWork()
{
    // The last finished job triggers startFirstRuns again, which now either queues further first
    // runs or, with none needed, queues the automatic updates. The count is clamped at zero.
    if (--pendingStartupWork <= 0)
    {
        pendingStartupWork = 0;
        startFirstRuns();
    }
}

// Queues one first-run job per family not deep-verified yet; when no first run is needed or
// pending, automatic updates may start instead.
void ProductManager::startFirstRuns()
{
    bool queuedFirstRun = false;

    for (auto& family : catalogue.getFamilies())
    {
        if (isDeepVerified (family))
            continue;

        // One first run per family at a time: a folder change may have queued one already.
        bool alreadyQueued = false;

        // Only a job that is not already asked to exit counts as queued; a stopping one gets a
        // replacement.
        for (int i = generalPool.getNumJobs(); --i >= 0;)
            if (auto* job = dynamic_cast<FirstRunJob*> (generalPool.getJob (i)); job != nullptr && job->getFamily() == family && ! job->shouldExit())
                alreadyQueued = true;

        // Jobs found already running also hold back the automatic updates.
        queuedFirstRun = queuedFirstRun || alreadyQueued;

        if (alreadyQueued)
            continue;

        addStartupWork();
        generalPool.addJob (new FirstRunJob (*this, family), true);
        queuedFirstRun = true;
    }

    // Automatic updates need the setting on and no open start-up work.
    if (! queuedFirstRun && automaticUpdates && pendingStartupWork == 0)
        generalPool.addJob (new TriggerAutoUpdatesJob (*this), true);
}

void ProductManager::runAutoUpdates()
{
    // A library on a drive that is not there now would only give missing-folder
    // errors; the start-up checks tell the user about it instead.
    for (auto& family : catalogue.getFamilies())
    {
        // The raw stored path is checked: a relative path, a '~' path, or one on a drive that is
        // not present stops all automatic updates, not just that family's.
        auto stored = readLibraryFolder (family);

        if (! juce::File::isAbsolutePath (stored) || stored.startsWithChar ('~') || ! Drives::liesOnExistingDrive (juce::File (stored)))
        {
            Orvo::log ("Automatic updates wait: the library folder of " + family + " is on no drive: \"" + stored + "\"", Orvo::logNormal);
            return;
        }
    }

    // Folders that cannot be made usable, even after elevation, stop the updates.
    if (! ensureLibraryFolders (false))
        return;

    std::vector<const product::Instance*> outdated;

    for (auto id : catalogue.getOrder())
    {
        auto& record = catalogue.get (id);

        // Only incomplete products that are not in development are updated; missing ones are not
        // fetched.
        if (record.inDevelopment || record.state != product::incomplete)
            continue;

        Orvo::log ("Auto updating: " + record.displayName, Orvo::logWarning);
        outdated.push_back (&record);
    }

    // Updates run in natural name order; the stable sort keeps catalogue order for equal names.
    std::stable_sort (outdated.begin(), outdated.end(), [] (const product::Instance* a, const product::Instance* b)
                      { return comesBeforeNaturally (a->displayName, b->displayName); });

    std::vector<juce::int32> ids;

    for (auto* record : outdated)
        ids.push_back (record->id);

    // Each goes through the normal download path, so requirements come along and queued products
    // are skipped.
    for (auto id : ids)
        download (id, false);
}

bool ProductManager::comesBeforeNaturally (const juce::String& first, const juce::String& second)
{
    auto readable = [] (const juce::String& name)
    { return name.replaceCharacter ((juce::juce_wchar) 0xa0, ' '); };

    // Case-insensitive natural order with non-breaking spaces as spaces, so "Pack 2" comes before
    // "Pack 10".
    return readable (first).compareNatural (readable (second), false) < 0;
}

//==============================================================================
juce::File ProductManager::getLastKnownStateFile()
{
    return LastKnownStateFile::getFile();
}

bool ProductManager::writeLastKnownState() const
{
    std::vector<const product::Instance*> records;

    // Records go out in catalogue order together with the current placeholder map.
    for (auto id : catalogue.getOrder())
        if (auto found = catalogue.find (id))
            records.push_back (found.get());

    return LastKnownStateFile::write (records, getPlaceholders());
}

//==============================================================================

//==============================================================================
juce::String ProductManager::readLibraryFolder (const juce::String& family) const
{
    return contentLocations.readLibraryFolder (family);
}

juce::String ProductManager::readUserFolder (const juce::String& family) const
{
    return contentLocations.readUserFolder (family);
}

void ProductManager::setUpFamilyFolders (const juce::String& family)
{
    // A family that is not prepared gets no folder and no token.
    if (! contentLocations.prepareFamily (family))
        return;

    auto library = readLibraryFolder (family);

    // Without a stored folder, a default is picked, preferring one beside the other families, and
    // stored through setLibraryFolder, which also verifies and starts work as described there.
    if (library.isEmpty())
    {
        library = defaultLibraryFolder (family, true);

        if (library.isNotEmpty())
            setLibraryFolder (family, library, false);
    }

    Orvo::log ("Family: " + family + " @ \"" + library + "\" : "
                   + AccessRights::accessRightsText (AccessRights::getAccessRights (juce::File (library))),
               Orvo::logInfo);

    if (library.isNotEmpty())
    {
        // The token is set even when the folder was stored already.
        catalogue.setFolder (ProductCatalogue::getFamilyToken (family), library);

        // For the flagship family, a cleanup job gets a presets path resolved through the
        // placeholders; an unresolved token gives empty text.
        if (family == SettingsKeys::flagshipFamily)
            generalPool.addJob (new CleanupTarselContentJob (resolvePlaceholders ("$tarsel$/Presets/")), true);
    }
}

juce::String ProductManager::defaultLibraryFolder (const juce::String& family, bool preferSibling) const
{
    return contentLocations.defaultLibraryFolder (family, preferSibling, catalogue.getFamilies());
}

void ProductManager::setLibraryFolder (const juce::String& family, const juce::String& folder, bool createFolders)
{
    // The folder is stored in the settings and put in the placeholder map before any job below
    // reads it.
    contentLocations.storeLibraryFolder (family, folder);
    catalogue.setFolder (ProductCatalogue::getFamilyToken (family), folder);

    if (createFolders)
        ensureLibraryFolders (false);

    // Every product of the family is re-verified, queued and downloaded when needed. While a
    // catalogue is being read, the family's products are not added yet, so this finds none.
    for (auto id : catalogue.getOrder())
        if (catalogue.get (id).family == family.toStdString())
            verify (id, true, true);

    // While the catalogue is being read, the post-load steps start the first runs.
    if (! parsingCatalogue)
    {
        // Counted as start-up work, so automatic updates wait for this first run.
        addStartupWork();
        generalPool.addJob (new FirstRunJob (*this, family), true);
    }

    // Downloads refused before may now resolve under the new folder.
    for (auto& entry : autoDownloads)
        runAutoDownload (entry);

    callListeners ([] (Listener& l)
                   { l.pathsChanged(); });
}

void ProductManager::moveContentFolder (const juce::String& family, const juce::String& destination)
{
    // Relative and '~' paths are refused before any file access.
    if (! juce::File::isAbsolutePath (destination) || destination.startsWithChar ('~'))
    {
        sendError ("Library folder not found: \n" + destination);
        return;
    }

    juce::File target (destination);

    // Moving a library into its own folder is refused.
    if (contentLocations.isMoveIntoItself (family, target))
    {
        Orvo::log ("Refused to move content into itself: " + destination, Orvo::logError);
        sendError ("Failed to move content folder");
        return;
    }

    // An unusable destination gets one elevated attempt to create it, after which both existence
    // and write access are checked again.
    if (! isLibraryFolderUsable (destination))
    {
        Orvo::log ("Requesting admin access to move content", Orvo::logWarning);

        Orvo::ElevatedOperationSet operations;
        operations.requestFolderCreation (target);
        operations.execute (true);

        callListeners ([] (Listener& l)
                       { l.pathsChanged(); });

        if (! target.isDirectory())
        {
            sendError ("Library folder not found: \n" + destination);
            return;
        }

        if (! isLibraryFolderUsable (destination))
        {
            sendError ("No write access to library folder: \n" + destination);
            return;
        }
    }

    // The move itself runs as a job on the general pool.
    generalPool.addJob (new MoveContentFolderJob (*this, family, destination), true);
}

bool ProductManager::isOnPresentDrive (const juce::File& folder)
{
    return Drives::liesOnExistingDrive (folder);
}

bool ProductManager::isLibraryFolderUsable (const juce::String& folder)
{
    return ContentLocations::isLibraryFolderUsable (folder);
}

bool ProductManager::ensureLibraryFolders (bool deferElevation)
{
    Orvo::ElevatedOperationSet operations;
    bool allUsable = true;

    for (auto& family : catalogue.getFamilies())
    {
        // Families without a folder are skipped and do not count as unusable.
        auto path = getFamilyFolder (family);

        if (path.isEmpty())
            continue;

        juce::File folder (path);

        // A folder on a drive that is not present counts as unusable, but no creation is requested
        // for it.
        if (! Drives::liesOnExistingDrive (folder))
        {
            allUsable = false;
            continue;
        }

        // Creation is first tried without elevation; only what still fails is gathered for the
        // elevated step.
        folder.createDirectory();

        if (! folder.isDirectory() || ! AccessRights::canWriteTo (folder))
        {
            Orvo::log ("Requesting admin access to create " + path, Orvo::logWarning);
            operations.requestFolderCreation (folder);
        }
    }

    // With nothing to elevate, the result only reflects missing drives.
    if (operations.isEmpty())
        return allUsable;

    // Deferring reports false without asking for rights.
    if (deferElevation)
        return false;

    operations.execute (true);
    callListeners ([] (Listener& l)
                   { l.pathsChanged(); });

    // After elevation every token is checked, including non-family ones, and each missing or
    // read-only folder is reported separately.
    for (auto& [token, path] : getPlaceholders())
    {
        juce::File folder (path);

        if (! folder.isDirectory())
        {
            sendError ("Library folder not found: \n" + path);
            allUsable = false;
        }
        else if (! AccessRights::canWriteTo (folder))
        {
            sendError ("No write access to library folder: \n" + path);
            allUsable = false;
        }
    }

    return allUsable;
}

void ProductManager::setUserContentRoot (const juce::String& root, bool moveContent)
{
    // Listeners are not told here.
    contentLocations.setUserContentRoot (root, moveContent, catalogue.getFamilies());
}

void ProductManager::setVst2Folder (const juce::String& folder, bool movePlugins)
{
    // Unlike the user content root, this announces pathsChanged.
    contentLocations.setVst2Folder (folder, movePlugins, catalogue.getFamilies());
    callListeners ([] (Listener& l)
                   { l.pathsChanged(); });
}

juce::String ProductManager::getVst2PluginName (const juce::String& family)
{
    return ContentLocations::getVst2PluginName (family);
}

bool ProductManager::isDeepVerified (const juce::String& family) const
{
    return contentLocations.isDeepVerified (family);
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    contentLocations.setDeepVerified (family);
}

//==============================================================================
void ProductManager::renameContent (const juce::String& oldName, const juce::String& newName)
{
    // The family is the text between the first two '$' signs: "$abc$/Presets/x" gives "abc"; a
    // name without '$' gives an empty family.
    auto family = oldName.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
    UserContent::rename (oldName, newName, getPlaceholders(), readUserFolder (family));
}

//==============================================================================
void ProductManager::setFreeSpaceQuery (std::function<juce::int64 (const juce::File&)> query)
{
    // Replaces the free-space lookup used by checkFreeSpace.
    freeSpaceQuery = std::move (query);
}

void ProductManager::setLibraryCandidatesQuery (std::function<juce::Array<Drives::Volume>()> query)
{
    contentLocations.setLibraryCandidatesQuery (std::move (query));
}

//==============================================================================
bool ProductManager::updateFileList (product::Instance& record, const juce::String& text, const std::function<bool()>& shouldStop)
{
    return applyFileList (record, text, shouldStop) != nullptr;
}

product::FileListPointer ProductManager::applyFileList (product::Instance& record, const juce::String& text, const std::function<bool()>& shouldStop)
{
    // Only a record of the manager gets a list: it is held until the list is in place.
    auto target = record.weak_from_this().lock();

    // A record not held by a shared pointer, such as the default record, gets no list.
    if (target == nullptr)
        return {};

    auto list = std::make_shared<product::FileList>();
    juce::StringArray refused;

    // A failed or stopped read leaves the record untouched.
    if (! product::FileList::read (text, *list, refused, shouldStop))
        return {};

    for (auto& name : refused)
        Orvo::log ("File list of " + juce::String (record.id) + ": refused " + name, Orvo::logError);

    // Marked pending until the message thread puts the list in place; the posted call clears it in
    // every case.
    record.fileListPending = true;

    juce::WeakReference<ProductManager> self (this);
    product::FileListPointer snapshot = list;

    // The held record is kept alive by the call, so the pending flag can be cleared even after a
    // reload.
    juce::MessageManager::callAsync ([self, target, snapshot]
                                     {
        auto* manager = self.get();

        // The catalogue may have been replaced meanwhile: only the record that
        // asked, if it is still the manager's, gets the list. Waiting jobs are
        // let go either way.
        if (manager != nullptr && manager->getProductPointer (target->id) == target)
        {
            target->fileList.replace (snapshot);

            // The list's total length, when it has one, overrides the record's.
            if (snapshot->totalLength.has_value())
                target->totalLength = *snapshot->totalLength;

            manager->sendFileListUpdated (target->id);
        }

        target->fileListPending = false; });

    // The caller gets the new list even though the record only takes it later, or not at all.
    return snapshot;
}

juce::File ProductManager::getFileListCacheFolder()
{
    return product::FileListCache::getFolder();
}

juce::File ProductManager::getFileListCacheFile (juce::int32 productId)
{
    return product::FileListCache::getFile (productId);
}

bool ProductManager::writeCachedFileList (juce::int32 productId, const juce::String& text)
{
    return product::FileListCache::write (productId, text);
}

void ProductManager::loadCachedFileList (product::Instance& record)
{
    // A default File means no readable cached list; otherwise it is parsed by a job, not on this
    // thread.
    auto file = product::FileListCache::findReadable (record.id);

    if (file != juce::File())
        generalPool.addJob (new UpdateFileListJob (*this, record, file.getFullPathName()), true);
}

//==============================================================================
juce::String ProductManager::getSystemVersionName()
{
    // Products name the minimum system by the maker's platform versions; this
    // platform is none of those and counts as newer than all of them.
    return "12";
}

// From any thread: the verify runs later on the message thread, if the manager still exists.
void ProductManager::verifyLater (juce::int32 productId, bool queueIt, bool downloadWhenNeeded)
{
    juce::WeakReference<ProductManager> self (this);

    juce::MessageManager::callAsync ([self, productId, queueIt, downloadWhenNeeded]
                                     {
        if (auto* manager = self.get())
            manager->verify (productId, queueIt, downloadWhenNeeded); });
}

// Same pattern for a download without related products.
void ProductManager::downloadLater (juce::int32 productId)
{
    juce::WeakReference<ProductManager> self (this);

    juce::MessageManager::callAsync ([self, productId]
                                     {
        if (auto* manager = self.get())
            manager->download (productId, false); });
}

void ProductManager::verify (juce::int32 productId, bool queueIt, bool downloadWhenNeeded)
{
    if (! hasProduct (productId))
        return;

    auto& record = catalogue.get (productId);

    {
        const juce::ScopedLock sl (queue.getLock());

        // A record in any queue state is left alone; the state is read under the queue lock.
        if (record.queueState != product::none)
            return;
    }

    auto folder = getFamilyFolder (juce::String (record.family));

    // Without a usable family folder the product is marked not installed without starting a job.
    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder) || ! juce::File (folder).isDirectory())
    {
        record.state = product::notInstalled;
        sendStateUpdate (productId);
        return;
    }

    // The verify item is added before the job so the queue shows it at once.
    if (queueIt)
        addToQueue (record, verifyItem);

    generalPool.addJob (new VerifyJob (*this, productId, queueIt, downloadWhenNeeded), true);
}

ProductManager::VerifyResult ProductManager::verifyProductFiles (product::Instance& record, bool readContents, bool silent, std::function<bool()> abortCheck)
{
    return verifyProductFiles (record, *record.fileList.get(), readContents, silent, std::move (abortCheck));
}

ProductManager::VerifyResult ProductManager::verifyProductFiles (product::Instance& record, const product::FileList& list, bool readContents, bool silent, std::function<bool()> abortCheck)
{
    // The manager outlives the jobs of its pools, which run the checks.
    product::FileCheck check (getPlaceholders(), contentLocations.getVst2Folder(), [this] (juce::int32 productId)
                              { sendProgressUpdate (productId); });

    // The check runs against a copy of the placeholders taken when it was built, so a folder
    // change meanwhile does not affect a running check.
    return check.run (record, list, readContents, silent, abortCheck);
}

//==============================================================================
bool ProductManager::verifyContentFolders()
{
    // Held by pointer so the set can move into the job.
    auto operations = std::make_unique<Orvo::ElevatedOperationSet>();
    bool missing = false;

    for (auto& [token, path] : getPlaceholders())
    {
        // Relative and '~' paths are skipped, neither created nor reported.
        if (! juce::File::isAbsolutePath (path) || path.startsWithChar ('~'))
            continue;

        juce::File folder (path);
        folder.createDirectory();

        // Each folder that cannot be created or written is gathered for one elevated job.
        if (! folder.isDirectory() || ! AccessRights::canWriteTo (folder))
        {
            operations->requestFolderCreation (folder);
            Orvo::log ("Content folder " + path + " missing", Orvo::logError);
            missing = true;
        }
    }

    if (! missing)
        return true;

    // The job takes over the operations; false tells the caller folders were missing.
    generalPool.addJob (new VerifyContentFolderJob (*this, std::move (operations)), true);
    return false;
}

namespace
{
// The family compare ignores case; versions are compared as numbers from PluginFacts.
bool isFamilyAtLeast (const product::Instance& record, const char* family, const char* version)
{
    return juce::String (record.family).equalsIgnoreCase (family)
           && product::PluginFacts::versionNumber (juce::String (record.version)) >= product::PluginFacts::versionNumber (version);
}
} // namespace

void ProductManager::migrateUserContent (juce::int32 productId)
{
    // Does nothing unless the id is in the catalogue with that family at or above that version.
    if (! hasProduct (productId) || ! isFamilyAtLeast (catalogue.get (productId), "TARSEL", "4.5.0"))
        return;

    Orvo::log ("Installing Tarsel 4.5.0 or later, moving user content to new folder", Orvo::logInfo);
    UserContent::moveTarselUserFiles (Locations::getSharedDocumentsFolder().getChildFile ("tarsel"), contentLocations.getUserContentRoot());
}

void ProductManager::mergeUserContent (juce::int32 productId)
{
    if (! hasProduct (productId))
        return;

    auto& record = catalogue.get (productId);

    if (! isFamilyAtLeast (record, "TARSEL", "4.5.5") && ! isFamilyAtLeast (record, "QUENMARK", "2.0.5"))
        return;

    auto family = juce::String (record.family);
    auto lower = family.toLowerCase();

    // The lower-case family must be a safe path segment, and a stored flag makes the merge run
    // once per family.
    if (! ContentPath::isSafeSegment (lower) || settings.get (SettingsKeys::merged (family), SettingsKeys::defaultMerged))
        return;

    // The shared documents folder of the family is merged first, then the user folder when it is
    // an absolute path not starting with '~'.
    UserContent::mergeAccountFolders (Locations::getSharedDocumentsFolder().getChildFile (lower));

    auto userFolder = readUserFolder (family);

    if (userFolder.isNotEmpty() && juce::File::isAbsolutePath (userFolder) && ! userFolder.startsWithChar ('~'))
        UserContent::mergeAccountFolders (juce::File (userFolder));

    // The flag is saved right away, so the merge is not repeated after a restart.
    settings.set (SettingsKeys::merged (family), true);
    settings.save();
}
