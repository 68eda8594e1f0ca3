#include "products/ProductManager.h"
#include "net/MultiplexedCurl.h"
#include "net/ServerLogin.h"
#include "net/ServerUrls.h"
#include "platform/AccessRights.h"
#include "platform/Locations.h"
#include "platform/PrivateFile.h"
#include "platform/Registry.h"
#include "products/SettingsKeys.h"
#include "products/SizeText.h"
#include "products/jobs/DeleteFilesJob.h"
#include "products/jobs/ProductJob.h"
#include "services/ElevatedOperationSet.h"
#include "services/JsonFile.h"
#include "services/Logging.h"
#include "services/SafeJson.h"

namespace
{
constexpr int jobRemovalTimeout = 5000;

juce::String lowerCaseToken (const juce::String& family) { return "$" + family.toLowerCase() + "$"; }

/** Joins a relative path found on disk to a folder without letting the framework
        read anything into it (a leading "~" would otherwise name the home folder).
    */
juce::File joinLiterally (const juce::File& folder, const juce::String& relativePath)
{
    auto base = folder.getFullPathName();
    return juce::File (base + (base.endsWithChar ('/') ? "" : "/") + relativePath);
}

/** The nearest folder that exists at or above a path. */
juce::File nearestExistingFolder (juce::File path);

/** True when the path would land on a drive that is there now. What stands for a
        drive letter here is the top level of the file system: a folder whose top-level
        folder is missing (an unmounted disk, a path from another machine) is not
        created on whatever lies below, unless "/" itself is one of the volumes.
    */
bool liesOnExistingDrive (const juce::File& path)
{
    auto existing = nearestExistingFolder (path);

    if (existing == juce::File())
        return false;

    if (existing != juce::File ("/"))
        return Drives::getVolumeIdentity (existing) != 0;

    if (path == existing)
        return true;

    for (auto& volume : Drives::getVolumes())
        if (juce::File (volume.root) == existing)
            return true;

    return false;
}

juce::File nearestExistingFolder (juce::File path)
{
    while (! path.isDirectory())
    {
        auto parent = path.getParentDirectory();

        if (parent == path)
            return {};

        path = parent;
    }

    return path;
}

/** Moves a file or folder, replacing the target; copies it when moving fails. */
bool moveReplacing (const juce::File& source, const juce::File& target)
{
    if (target.exists() && ! target.deleteRecursively (false))
        return false;

    if (source.moveFileTo (target))
        return true;

    bool copied = source.isDirectory() ? source.copyDirectoryTo (target) : source.copyFileTo (target);
    return copied && source.deleteRecursively (false);
}

/** Deletes ".DS_Store" and "thumbs.db" in a folder and its sub-folders, then every
        sub-folder that is empty afterwards (deepest first), then the folder itself
        when it is empty.
    */
void removeEmptyFolders (const juce::File& folder)
{
    if (! folder.isDirectory() || folder.isSymbolicLink())
        return;

    for (auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        if (child.isDirectory() && ! child.isSymbolicLink())
            removeEmptyFolders (child);
        else if (child.getFileName().equalsIgnoreCase (".DS_Store") || child.getFileName().equalsIgnoreCase ("thumbs.db"))
            child.deleteFile();
    }

    if (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        folder.deleteFile();
}

/** Every regular file below a folder, without following links to folders. */
juce::Array<juce::File> findFilesBelow (const juce::File& folder)
{
    juce::Array<juce::File> found;

    if (! folder.isDirectory() || folder.isSymbolicLink())
        return found;

    for (auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        if (child.isSymbolicLink())
            found.add (child);
        else if (child.isDirectory())
            found.addArray (findFilesBelow (child));
        else
            found.add (child);
    }

    return found;
}

/** The key a preset has in the user's lists: the part of its path after the last
        "/Presets/" up to its ".fxp", followed by a double quote. Empty when there is none.
    */
juce::String presetKey (const juce::String& path)
{
    auto start = path.lastIndexOfIgnoreCase ("/Presets/");
    auto end = path.lastIndexOfIgnoreCase (".fxp");

    if (start < 0 || end < start + 9)
        return {};

    return path.substring (start + 9, end) + "\"";
}
} // namespace

//==============================================================================
ProductManager::ProductManager (Orvo::ServerLogin& sessionToUse, Orvo::JsonFile& applicationSettings)
    : session (sessionToUse),
      settings (applicationSettings),
      freeSpaceQuery ([] (const juce::File& path)
                      { return Drives::getFreeSpace (path); }),
      libraryCandidatesQuery ([]
                              { return Drives::getLibraryCandidates(); })
{
    // Made here, once, so that threads that post notifications only copy the shared reference.
    [[maybe_unused]] juce::WeakReference<ProductManager> made (this);

    notificationsChannel = std::make_unique<Orvo::GlobalNotifications>();
    pluginRunningCheck = std::make_unique<product::PluginRunningCheck> (*notificationsChannel);

    automaticUpdates = settings.get (SettingsKeys::autoUpdate, SettingsKeys::defaultAutoUpdate);
    notifications = settings.get (SettingsKeys::notifications, SettingsKeys::defaultNotifications);
    userContentRoot = settings.get (SettingsKeys::userPath, SettingsKeys::getDefaultUserContentRoot());
    vst2Folder = settings.get (SettingsKeys::vst2Path, SettingsKeys::getDefaultVst2Folder());

    moveLegacyUserFiles();
    resetPlaceholders();
    readLastKnownState();
}

ProductManager::~ProductManager()
{
    if (! writeLastKnownState())
        Orvo::log ("Write failed: " + getLastKnownStateFile().getFullPathName(), Orvo::logError);

    stopAll();
    cancelPendingUpdate();
    masterReference.clear();
    transferEngine.reset();
    pluginRunningCheck.reset();
    notificationsChannel.reset();
    removeAllJobs();
}

//==============================================================================
void ProductManager::addListener (Listener* listener)
{
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}
void ProductManager::removeListener (Listener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

template <typename Callback>
void ProductManager::callListeners (const Callback& callback)
{
    // A listener may remove itself, or others, from within its callback: the ones
    // removed meanwhile are skipped, those added meanwhile wait for the next call.
    auto snapshot = listeners;

    for (auto* listener : snapshot)
        if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
            callback (*listener);
}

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

        void registerFamily (const juce::String& name) override { found.push_back ({ name, {} }); }
        void addProduct (product::Instance&& record) override { found.back().records.push_back (std::move (record)); }

        std::vector<Family> found;
    };

    Collector collector;
    product::CatalogueReader::Extras extras;
    juce::String error;
    std::string body (static_cast<const char*> (result.data.getData()), result.data.getSize());

    if (! product::CatalogueReader::read (body, collector, extras, error))
    {
        Orvo::log ("Catalogue refused: " + error, Orvo::logError);
        sendError ("The product list from the server could not be read.");
        return;
    }

    // Without a reset in between, what an earlier catalogue left must go first.
    if (! products.empty() || ! families.isEmpty())
        clearCatalogue();

    for (auto& family : collector.found)
    {
        registerFamily (family.name);

        for (auto& record : family.records)
            addProduct (std::move (record));
    }

    runPostLoadSteps (extras);
}

void ProductManager::registerFamily (const juce::String& familyName)
{
    if (families.contains (familyName))
        return;

    families.add (familyName);
    families.sort (true);
    setUpFamilyFolders (familyName);

    deliver ([familyName] (Listener& l)
             { l.familyAdded (familyName); });
}

void ProductManager::addProduct (product::Instance&& record)
{
    productOrder.push_back (record.id);

    record.state = product::unknown;
    record.completion = 0.0;

    if (auto saved = lastKnownState.find (record.id); saved != lastKnownState.end())
    {
        auto& entry = saved->second;
        auto vanished = [] (const juce::String& folder)
        { return folder.isNotEmpty() && ! juce::File (folder).isDirectory(); };

        if (vanished (entry.presetFolder) || vanished (entry.sampleFolder))
        {
            record.state = product::notInstalled;
        }
        else
        {
            record.state = entry.state;
            record.completion = entry.completion;
        }
    }

    // Assigned over an existing record, so that the record keeps its address.
    products[record.id] = std::move (record);
}

void ProductManager::runPostLoadSteps (const product::CatalogueReader::Extras& extras)
{
    for (auto& entry : extras.autoDownloads)
    {
        autoDownloads.push_back (entry);
        runAutoDownload (entry);
    }

    ensureLibraryFolders (false);

    if (! extras.deleteList.isEmpty())
        generalPool.addJob (new DeleteFilesJob (*this, extras.deleteList), true);

    // TODO (user-content migration): migrateUserContent (230447), mergeUserContent (230447)
    // and mergeUserContent (227757) run here.

    startFirstRuns();

    noFamilies = families.isEmpty();

    for (auto& entry : extras.renameList)
    {
        auto separator = entry.indexOf (" > ");

        if (separator >= 0)
            renameContent (entry.substring (0, separator), entry.substring (separator + 3));
    }

    callListeners ([] (Listener& l)
                   { l.productsLoaded(); });
}

void ProductManager::runAutoDownload (const product::AutoDownload& entry)
{
    // Refused names are not even fetched; the name is checked again on arrival,
    // since the folders may have changed in between.
    if (resolveServerPath (entry.name, "Automatic download") == juce::File())
        return;

    juce::WeakReference<ProductManager> self (this);
    auto name = entry.name;

    downloadManager.startAsyncDownload (entry.url, {}, [self, name] (Orvo::DownloadManager::DownloadResult result)
                                        {
        auto* manager = self.get();

        if (manager == nullptr || ! result.ok)
            return;

        auto target = manager->resolveServerPath (name, "Automatic download");

        if (target == juce::File())
            return;

        auto path = target.getFullPathName();

        if (! AccessRights::canWriteTo (target.getParentDirectory()))
        {
            Orvo::log ("Write failed: " + path + ". Folder does not exist or is not writeable.", Orvo::logError);
            return;
        }

        if (target.isDirectory() || ! target.replaceWithData (result.data.getData(), result.data.getSize()))
            Orvo::log ("Write failed: " + path, Orvo::logError); });
}

//==============================================================================
product::Instance& ProductManager::getProduct (juce::int32 productId)
{
    if (auto found = products.find (productId); found != products.end())
        return found->second;

    Orvo::log ("Unknown product id: " + juce::String (productId), Orvo::logError);
    return unknownProduct;
}

bool ProductManager::hasProduct (juce::int32 productId) const
{
    return products.find (productId) != products.end();
}

//==============================================================================
void ProductManager::resetPlaceholders()
{
    const juce::ScopedLock sl (placeholderLock);
    placeholders.clear();
    placeholders["$tmp$"] = Locations::getTemporaryFolder().getFullPathName();
    placeholders["$app$"] = Locations::getCommonApplicationDataFolder().getChildFile ("Orvo").getFullPathName();
}

void ProductManager::setPlaceholder (const juce::String& token, const juce::String& folder)
{
    const juce::ScopedLock sl (placeholderLock);

    if (folder.isEmpty())
        placeholders.erase (token);
    else
        placeholders[token] = folder;
}

ContentPath::FolderMap ProductManager::getPlaceholders() const
{
    const juce::ScopedLock sl (placeholderLock);
    return placeholders;
}

juce::String ProductManager::getFamilyFolder (const juce::String& family) const
{
    const juce::ScopedLock sl (placeholderLock);

    if (auto found = placeholders.find (lowerCaseToken (family)); found != placeholders.end())
        return found->second;

    return {};
}

juce::String ProductManager::resolvePlaceholders (const juce::String& path, bool ignoreCase) const
{
    if (! path.containsChar ('$'))
        return path;

    auto result = path;

    {
        const juce::ScopedLock sl (placeholderLock);

        for (auto& [token, folder] : placeholders)
            result = ignoreCase ? result.replace (token, folder, true) : result.replace (token, folder);
    }

    return result.containsChar ('$') ? juce::String() : result;
}

juce::File ProductManager::resolveServerPath (const juce::String& name, const juce::String& purpose) const
{
    juce::String error;
    auto file = ContentPath::resolve (name, getPlaceholders(), error);

    if (file == juce::File())
        Orvo::log (purpose + ": refused \"" + name + "\" (" + error + ")", Orvo::logError);

    return file;
}

//==============================================================================
juce::int64 ProductManager::getValidBytes (const product::Instance& record)
{
    juce::int64 valid = 0;

    for (auto& file : record.files)
        if (file.isValid)
            valid += file.size;

    return valid;
}

bool ProductManager::checkFreeSpace (const product::Instance& record)
{
    auto folder = getFamilyFolder (record.family);

    if (folder.isEmpty())
    {
        sendError ("Library folder can not be found.");
        return false;
    }

    auto required = record.totalLength - getValidBytes (record);

    {
        const juce::ScopedLock sl (queueLock);

        for (auto& [id, other] : products)
            if (other.queueState == product::queued || other.queueState == product::downloading)
                required += other.totalLength - getValidBytes (other);
    }

    if (required <= 0)
        return true;

    auto available = freeSpaceQuery (juce::File (folder));

    if (available >= required)
        return true;

    sendError ("Insufficent free space on content drive. " + SizeText::format (available) + " avaliable. "
               + SizeText::format (required) + " required.");
    return false;
}

bool ProductManager::download (juce::int32 productId, bool withRelated)
{
    if (! hasProduct (productId) || ! downloadOne (productId))
        return false;

    auto& record = products[productId];

    if (withRelated)
    {
        for (auto id : productOrder)
        {
            auto& other = products[id];

            if (id != productId && other.family == record.family && other.category == "exp"
                && ! other.inDevelopment && other.state == product::notInstalled && other.queueState == product::none)
                downloadOne (id);
        }
    }
    else
    {
        for (auto id : record.requirements)
            if (hasProduct (id) && products[id].queueState == product::none)
                downloadOne (id);
    }

    return true;
}

bool ProductManager::downloadOne (juce::int32 productId)
{
    auto& record = products[productId];

    if (record.state != product::notInstalled && record.state != product::incomplete)
        return false;

    if (getQueueIndex (productId) >= 0 || record.queueState != product::none)
        return false;

    if (! checkFreeSpace (record))
        return false;

    if (downloadPool.getNumJobs() == 0)
    {
        batchStart = juce::Time::currentTimeMillis();
        transferEngine.reset();
        // TODO (update job): queue an UpdatePelioJob on the download pool here, in front of the batch.
    }

    addToQueue (record, downloadItem);
    sendActionMessage ("flash:queued:" + juce::String (productId));
    sendStateUpdate (productId);

    // TODO (download job): queue the product's DownloadJob on the download pool here.
    return true;
}

void ProductManager::addToQueue (product::Instance& record, int kind)
{
    const juce::ScopedLock sl (queueLock);
    queue.push_back ({ &record, kind });
    record.queueState = product::queued;
    sendQueueSizeChange ((int) queue.size());
}

void ProductManager::removeFromQueue (product::Instance& record, int kind)
{
    const juce::ScopedLock sl (queueLock);
    auto sizeBefore = queue.size();

    queue.erase (std::remove_if (queue.begin(), queue.end(), [&] (const QueueItem& item)
                                 { return item.product == &record && item.kind == kind; }),
                 queue.end());

    if (queue.size() != sizeBefore)
        sendQueueSizeChange ((int) queue.size());
}

void ProductManager::cancel (juce::int32 productId, bool deletePartialDownload)
{
    if (! hasProduct (productId))
    {
        Orvo::log ("Invalid product id: " + juce::String (productId), Orvo::logError);
        return;
    }

    auto& record = products[productId];
    bool foundDownloadJob = false, foundVerifyJob = false;

    for (int i = downloadPool.getNumJobs(); --i >= 0;)
    {
        auto* job = dynamic_cast<ProductJob*> (downloadPool.getJob (i));

        if (job == nullptr || job->getJobName() != "DownloadJob" || job->getProductId() != productId)
            continue;

        {
            const juce::ScopedLock sl (queueLock);

            for (auto& file : record.files)
                file.batch = 0;
        }

        job->setDeleteAfterCancel (deletePartialDownload && record.queueState == product::downloading
                                   && record.state == product::notInstalled);
        job->markCancelled();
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

    const juce::ScopedLock sl (queueLock);
    bool hasVerifyItem = std::any_of (queue.begin(), queue.end(), [&] (const QueueItem& item)
                                      { return item.product == &record && item.kind == verifyItem; });

    if (foundVerifyJob || hasVerifyItem || record.queueState == product::verifying)
    {
        record.queueState = product::none;
        removeFromQueue (record, verifyItem);
        sendStateUpdate (productId);
    }
    else if (! foundDownloadJob && record.queueState != product::none && record.queueState != product::deleting)
    {
        // A download that no job has taken yet ends here as cancelled.
        downloadFinished (productId, true, false);
    }
}

void ProductManager::cancelAll (bool deletePartialDownloads)
{
    std::vector<QueueItem> copy;

    {
        const juce::ScopedLock sl (queueLock);
        copy.swap (queue);
        sendQueueSizeChange (0);
    }

    for (auto item = copy.rbegin(); item != copy.rend(); ++item)
        cancel (item->product->id, deletePartialDownloads);
}

bool ProductManager::deleteProduct (juce::int32 productId)
{
    auto& record = getProduct (productId);
    Orvo::log ("Deleting product: " + record.displayName, Orvo::logWarning);

    if (! hasProduct (productId) || record.state < product::notInstalled || record.queueState != product::none)
        return false;

    // TODO (uninstall job): queue the product's DeleteProductJob on the general pool and return true.
    Orvo::log ("Uninstalling is not available in this version", Orvo::logError);
    return false;
}

void ProductManager::downloadFinished (juce::int32 productId, bool cancelled, bool deleteAfterCancel)
{
    if (! hasProduct (productId))
        return;

    const juce::ScopedLock sl (queueLock);
    auto& record = products[productId];

    removeFromQueue (record, downloadItem);
    record.queueState = product::none;

    if (cancelled)
    {
        sendActionMessage ("flash:cancel:" + juce::String (productId));

        if (deleteAfterCancel)
            deleteProduct (productId);
    }
    else
    {
        sendActionMessage ("flash:finished:" + juce::String (productId));
        completionNames.add (record.displayName);

        if (notificationsChannel != nullptr)
            notificationsChannel->post (product::PluginRunningCheck::getNewContentName (juce::String (record.family)));
    }

    sendStateUpdate (productId);
    sendQueueSizeChange ((int) queue.size());
    triggerAsyncUpdate();
    downloadSpeed = 0.0;
}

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
    juce::String notice;

    {
        const juce::ScopedLock sl (queueLock);

        if (! queue.empty() || completionNames.isEmpty())
            return;

        if (notifications)
            notice = getCompletionNoticeText (completionNames);

        completionNames.clear();
        ++batchNumber;
    }

    if (notice.isNotEmpty())
    {
        // TODO (desktop notifications): show the notice with the application name "Orvo Pelio".
        if (onCompletionNotice != nullptr)
            onCompletionNotice ("Download Complete", notice);
    }
}

void ProductManager::updateProgress (product::Instance& record)
{
    int completeFiles = 0;
    juce::int64 received = 0;

    {
        const juce::ScopedLock sl (queueLock);

        for (auto& file : record.files)
        {
            if (file.bytesDone == file.size)
                ++completeFiles;

            received += file.bytesDone;
        }
    }

    if (received > record.bytesCounted)
    {
        const juce::ScopedLock sl (byteCounterLock);
        byteCounter += received - record.bytesCounted;
    }

    record.bytesCounted = received;

    auto filesFraction = record.files.empty() ? 0.0 : juce::jmin (1.0, completeFiles / (double) record.files.size());
    auto bytesFraction = record.totalLength <= 0 ? 0.0 : juce::jmin (1.0, received / (double) record.totalLength);
    auto now = juce::Time::currentTimeMillis();

    if (bytesFraction >= 0.999
        || (bytesFraction - record.completion >= 0.001 && now - record.lastProgressReport >= 50))
    {
        record.fileProgress = filesFraction;
        record.completion = juce::jmax (record.completion, bytesFraction);
        record.lastProgressReport = now;
        sendProgressUpdate (record.id);
    }
}

//==============================================================================
int ProductManager::getQueueSize() const
{
    const juce::ScopedLock sl (queueLock);
    return (int) queue.size();
}

int ProductManager::getQueueIndex (juce::int32 productId) const
{
    const juce::ScopedLock sl (queueLock);

    for (size_t i = 0; i < queue.size(); ++i)
        if (queue[i].product->id == productId)
            return (int) i;

    return -1;
}

bool ProductManager::isDownloading() const
{
    const juce::ScopedLock sl (queueLock);
    return std::any_of (queue.begin(), queue.end(), [] (const QueueItem& item)
                        { return item.kind == downloadItem; });
}

bool ProductManager::hasInstallerDownload() const
{
    const juce::ScopedLock sl (queueLock);

    for (auto& item : queue)
        if (item.kind == downloadItem)
            for (auto& file : item.product->files)
                if (juce::String (file.name).endsWithIgnoreCase (".exe"))
                    return true;

    return false;
}

ProductManager::BatchStatistics ProductManager::getBatchStatistics() const
{
    const juce::ScopedLock sl (queueLock);
    BatchStatistics statistics;
    auto batch = batchNumber.load();

    for (auto& [id, record] : products)
    {
        for (auto& file : record.files)
        {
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
    const juce::ScopedLock sl (queueLock);
    return completionNames;
}

juce::int64 ProductManager::getFamilyBytes (const juce::String& family) const
{
    double total = 0.0;

    for (auto& [id, record] : products)
        if (juce::String (record.family) == family)
            total += (double) record.totalLength * record.completion;

    return (juce::int64) total;
}

bool ProductManager::canUninstall (juce::int32 productId) const
{
    auto found = products.find (productId);

    if (found == products.end())
        return false;

    auto isPresent = [] (const product::Instance& record)
    { return record.state == product::installed || record.state == product::incomplete; };

    if (! isPresent (found->second))
        return false;

    for (auto parent : found->second.parents)
        if (auto p = products.find (parent); p != products.end() && isPresent (p->second))
            return false;

    return true;
}

void ProductManager::filterProducts (const juce::String& searchText, int filterMode)
{
    auto text = searchText;

    while (text.startsWithChar ('*'))
        text = text.substring (1);

    auto pattern = "*" + text + "*";
    auto now = juce::Time::getCurrentTime();

    for (auto& [id, record] : products)
    {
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
                passes = record.queueState >= product::queued && record.queueState <= product::verifying;
                break;
            case 5:
                passes = record.isFree;
                break;
            case 6:
                passes = isNewPurchase (record.paymentDate, now);
                break;
            default:
                passes = false;
                break;
        }

        record.filterMatch = passes && name.matchesWildcard (pattern, true);
    }
}

bool ProductManager::isNewPurchase (const std::string& paymentDate, juce::Time now)
{
    auto parts = juce::StringArray::fromTokens (juce::String (paymentDate).substring (0, 10), "-", {});

    if (parts.size() != 3)
        return false;

    auto year = parts[0].getIntValue(), month = parts[1].getIntValue(), day = parts[2].getIntValue();

    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;

    juce::Time purchase (year, month - 1, day, 0, 0, 0, 0, true);
    auto wholeDays = (now - purchase).inDays();
    return wholeDays >= 0 && (juce::int64) wholeDays < 31;
}

//==============================================================================
void ProductManager::removeAllJobs()
{
    generalPool.removeAllJobs (true, jobRemovalTimeout);
    downloadPool.removeAllJobs (true, jobRemovalTimeout);
    installerPool.removeAllJobs (true, jobRemovalTimeout);
}

void ProductManager::stopAll()
{
    downloadManager.cancelAllDownloads();
    session.cancelAllRequests();
    removeAllJobs();

    const juce::ScopedLock sl (queueLock);
    completionNames.clear();

    for (auto& item : queue)
        item.product->queueState = product::none;

    queue.clear();
    sendQueueSizeChange (0);
}

void ProductManager::clearCatalogue()
{
    downloadManager.cancelAllDownloads();
    downloadSpeed = 0.0;
    removeAllJobs();

    {
        // Queue items point into the product map, which is emptied below.
        const juce::ScopedLock sl (queueLock);
        completionNames.clear();

        if (! queue.empty())
        {
            queue.clear();
            sendQueueSizeChange (0);
        }
    }

    autoDownloads.clear();
    families.clear();
    resetPlaceholders();
    products.clear();
    productOrder.clear();
}

void ProductManager::reset()
{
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
    pluginRunningCheck->isAnyPluginRunning (families, std::move (callback));
}

//==============================================================================
void ProductManager::addStartupWork()
{
    ++pendingStartupWork;
}

void ProductManager::finishStartupWork()
{
    if (--pendingStartupWork <= 0)
    {
        pendingStartupWork = 0;
        startFirstRuns();
    }
}

void ProductManager::startFirstRuns()
{
    bool queuedFirstRun = false;

    for (auto& family : families)
    {
        if (isDeepVerified (family))
            continue;

        // TODO (first-run job): addStartupWork() and queue the family's FirstRunJob on the
        // general pool here, and set queuedFirstRun.
    }

    if (! queuedFirstRun && automaticUpdates && pendingStartupWork == 0)
    {
        // TODO (automatic updates): queue a TriggerAutoUpdatesJob on the general pool here.
    }
}

//==============================================================================
juce::File ProductManager::getLastKnownStateFile()
{
    return Locations::getApplicationDataFolder().getChildFile ("lastKnownState.json");
}

void ProductManager::readLastKnownState()
{
    lastKnownState.clear();
    auto file = getLastKnownStateFile();

    if (! file.existsAsFile())
        return;

    juce::var document;

    if (! Orvo::SafeJson::parseToVar (file.loadFileAsString(), document) || ! document.isArray())
        return;

    for (auto& entry : *document.getArray())
    {
        if (! entry.isObject() || ! entry.hasProperty ("id"))
            continue;

        LastKnownState saved;
        saved.state = (juce::int32) entry.getProperty ("status", 0);
        saved.completion = juce::jlimit (0.0, 1.0, (double) entry.getProperty ("completion", 0.0));
        saved.presetFolder = entry.getProperty ("presetFolder", {}).toString();
        saved.sampleFolder = entry.getProperty ("sampleFolder", {}).toString();

        if (saved.state < product::unknown || saved.state > product::incompatible)
            saved.state = product::unknown;

        lastKnownState[(juce::int32) entry.getProperty ("id", 0)] = saved;
    }
}

juce::File ProductManager::findFirstFileWithExtension (const product::Instance& record, const juce::String& extension) const
{
    auto folders = getPlaceholders();

    for (auto& file : record.files)
    {
        juce::String name (juce::CharPointer_UTF8 (file.name.c_str()));

        if (! name.endsWithIgnoreCase (extension))
            continue;

        juce::String error;
        auto resolved = ContentPath::resolve (name, folders, error);

        if (resolved.existsAsFile())
            return resolved;
    }

    return {};
}

bool ProductManager::writeLastKnownState() const
{
    juce::Array<juce::var> entries;

    for (auto id : productOrder)
    {
        auto found = products.find (id);

        if (found == products.end())
            continue;

        auto& record = found->second;
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", record.id);
        object->setProperty ("status", record.state);
        object->setProperty ("completion", record.completion);

        if (auto preset = findFirstFileWithExtension (record, ".fxp"); preset != juce::File())
            object->setProperty ("presetFolder", preset.getParentDirectory().getFullPathName());

        if (auto sample = findFirstFileWithExtension (record, ".tsl"); sample != juce::File())
            object->setProperty ("sampleFolder", sample.getParentDirectory().getFullPathName());

        entries.add (juce::var (object));
    }

    // An id listed twice in the catalogue is written once.
    juce::Array<juce::var> unique;
    std::set<juce::int32> written;

    for (auto& entry : entries)
        if (written.insert ((juce::int32) entry.getProperty ("id", 0)).second)
            unique.add (entry);

    // Without a catalogue (closed before signing in, or after a failed reload) there is
    // nothing new to say, and what the last run knew is kept for the next one.
    if (unique.isEmpty())
        return true;

    auto file = getLastKnownStateFile();
    file.getParentDirectory().createDirectory();

    // Replaced in one step: a failed write leaves the previous file as it was.
    return PrivateFile::replaceWithText (file, juce::JSON::toString (juce::var (unique), false, 15));
}

//==============================================================================
void ProductManager::moveLegacyUserFiles()
{
    static const juce::StringArray userFileNames { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv" };
    static const juce::StringArray userFolderNames { "User presets", "User samples" };

    for (auto key : { "TARSEL", "QUENMARK" })
    {
        auto oldFolder = Locations::getSharedDocumentsFolder().getChildFile (juce::String (key).toLowerCase());
        auto stored = readUserFolder (key);

        if (! oldFolder.isDirectory() || stored.isEmpty() || ! juce::File::isAbsolutePath (stored) || stored.startsWithChar ('~'))
            continue;

        juce::File userFolder (stored);

        if (userFolder.exists() || ! liesOnExistingDrive (userFolder) || ! userFolder.createDirectory())
            continue;

        for (auto& child : oldFolder.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            auto name = child.getFileName();

            if (userFileNames.contains (name) || userFolderNames.contains (name))
                moveReplacing (child, joinLiterally (userFolder, name));
        }
    }
}

//==============================================================================
juce::String ProductManager::readLibraryFolder (const juce::String& family) const
{
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
    return familySettings.get (SettingsKeys::libraryFolder, juce::String());
}

juce::String ProductManager::readUserFolder (const juce::String& family) const
{
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
    return familySettings.get (SettingsKeys::userFolder, juce::String());
}

void ProductManager::setUpFamilyFolders (const juce::String& family)
{
    auto lower = family.toLowerCase();

    if (! ContentPath::isSafeSegment (lower))
    {
        Orvo::log ("Family: refused the name \"" + family + "\" for its folders", Orvo::logError);
        return;
    }

    {
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));

        if (userContentRoot.isNotEmpty())
        {
            auto userFolder = joinLiterally (juce::File (userContentRoot), lower);

            if (familySettings.get (SettingsKeys::userFolder, juce::String()) != userFolder.getFullPathName())
            {
                userFolder.createDirectory();
                familySettings.set (SettingsKeys::userFolder, userFolder.getFullPathName());
                familySettings.save();
            }
        }

        auto library = familySettings.get (SettingsKeys::libraryFolder, juce::String());

        if (library.isEmpty() && family == SettingsKeys::flagshipFamily)
        {
            auto legacy = Registry::getValue (SettingsKeys::legacyContentPath);

            if (legacy.isNotEmpty())
            {
                familySettings.set (SettingsKeys::libraryFolder, legacy);
                familySettings.save();
            }
        }
    }

    auto library = readLibraryFolder (family);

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
        setPlaceholder (lowerCaseToken (family), library);

        // TODO (content-folder jobs): for the flagship family, queue a CleanupTarselContentJob
        // on the general pool with resolvePlaceholders ("$tarsel$/Presets/").
    }
}

juce::String ProductManager::defaultLibraryFolder (const juce::String& family, bool preferSibling) const
{
    auto folderName = family + " library";

    if (! ContentPath::isSafeSegment (folderName))
        return {};

    if (preferSibling)
    {
        for (auto& other : families)
        {
            if (other == family)
                continue;

            auto stored = readLibraryFolder (other);

            if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && ! stored.startsWithChar ('~')
                && juce::File (stored).isDirectory())
                return joinLiterally (juce::File (stored).getParentDirectory(), folderName).getFullPathName();
        }
    }

    // The largest fixed volume that this user can write to; a volume with more space
    // that would refuse the first download is passed over.
    for (auto& volume : libraryCandidatesQuery())
    {
        auto folder = joinLiterally (joinLiterally (juce::File (volume.root), "Orvo"), folderName);
        auto existing = nearestExistingFolder (folder);

        if (existing != juce::File() && AccessRights::canWriteTo (existing))
            return folder.getFullPathName();
    }

    return {};
}

void ProductManager::setLibraryFolder (const juce::String& family, const juce::String& folder, bool createFolders)
{
    {
        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
        familySettings.set (SettingsKeys::libraryFolder, folder);
        familySettings.save();
    }

    if (family == SettingsKeys::flagshipFamily)
        Registry::setValue (SettingsKeys::legacyContentPath, folder);

    setPlaceholder (lowerCaseToken (family), folder);

    if (createFolders)
        ensureLibraryFolders (false);

    // TODO (verify job): verify (id, true, true) for every product of the family here.
    // TODO (first-run job): addStartupWork() and queue the family's FirstRunJob here.

    for (auto& entry : autoDownloads)
        runAutoDownload (entry);

    callListeners ([] (Listener& l)
                   { l.pathsChanged(); });
}

bool ProductManager::isLibraryFolderUsable (const juce::String& folder)
{
    return folder.isNotEmpty() && AccessRights::isLibraryFolderUsable (juce::File (folder));
}

bool ProductManager::ensureLibraryFolders (bool deferElevation)
{
    Orvo::ElevatedOperationSet operations;
    bool allUsable = true;

    for (auto& family : families)
    {
        auto path = getFamilyFolder (family);

        if (path.isEmpty())
            continue;

        juce::File folder (path);

        if (! liesOnExistingDrive (folder))
        {
            allUsable = false;
            continue;
        }

        folder.createDirectory();

        if (! folder.isDirectory() || ! AccessRights::canWriteTo (folder))
        {
            Orvo::log ("Requesting admin access to create " + path, Orvo::logWarning);
            operations.requestFolderCreation (folder);
        }
    }

    if (operations.isEmpty())
        return allUsable;

    if (deferElevation)
        return false;

    operations.execute (true);
    callListeners ([] (Listener& l)
                   { l.pathsChanged(); });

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
    Orvo::log ("User folder: " + root, Orvo::logInfo);
    userContentRoot = root;

    if (root.isEmpty() || ! juce::File::isAbsolutePath (root) || root.startsWithChar ('~'))
        return;

    for (auto& family : families)
    {
        auto lower = family.toLowerCase();

        if (! ContentPath::isSafeSegment (lower))
            continue;

        auto oldPath = readUserFolder (family);
        auto newFolder = joinLiterally (juce::File (root), lower);

        if (oldPath == newFolder.getFullPathName())
            continue;

        if (moveContent && oldPath.isNotEmpty() && juce::File::isAbsolutePath (oldPath) && ! oldPath.startsWithChar ('~'))
            moveUserContent (juce::File (oldPath), newFolder);

        newFolder.createDirectory();

        Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
        familySettings.set (SettingsKeys::userFolder, newFolder.getFullPathName());
        familySettings.save();
    }
}

void ProductManager::moveUserContent (const juce::File& oldFolder, const juce::File& newFolder)
{
    if (! oldFolder.isDirectory() || oldFolder == newFolder || newFolder.isAChildOf (oldFolder))
        return;

    for (auto& source : findFilesBelow (oldFolder))
    {
        auto target = joinLiterally (newFolder, source.getRelativePathFrom (oldFolder));

        if (target.existsAsFile() && target.getSize() == source.getSize() && target.hasIdenticalContentTo (source))
        {
            source.deleteFile();
            continue;
        }

        if (target.exists())
            target = target.getNonexistentSibling (true);

        target.getParentDirectory().createDirectory();

        if (! source.moveFileTo (target) && source.copyFileTo (target))
            source.deleteFile();
    }

    // Only what the move emptied is tidied: the old folder, then its parent when
    // nothing else is left in it.
    removeEmptyFolders (oldFolder);

    auto parent = oldFolder.getParentDirectory();

    for (auto name : { ".DS_Store", "thumbs.db", "Thumbs.db" })
        if (parent.getChildFile (name).existsAsFile() && parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1)
            parent.getChildFile (name).deleteFile();

    if (parent.isDirectory() && parent.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        parent.deleteFile();
}

void ProductManager::setVst2Folder (const juce::String& folder, bool movePlugins)
{
    if (movePlugins && vst2Folder.isNotEmpty())
    {
        Orvo::ElevatedOperationSet operations;

        for (auto& family : families)
        {
            auto name = getVst2PluginName (family);

            if (! ContentPath::isSafeSegment (name))
                continue;

            auto oldFile = joinLiterally (juce::File (vst2Folder), name);
            auto newFile = joinLiterally (juce::File (folder), name);

            if (oldFile.exists() && ! newFile.exists())
                operations.requestMove (oldFile, newFile);
        }

        if (! operations.isEmpty())
        {
            Orvo::log ("Requesting admin access to move vst2 plugin", Orvo::logWarning);
            operations.execute (true);
        }
    }

    vst2Folder = folder;
    Orvo::log ("VST2 path: " + folder, Orvo::logInfo);
    callListeners ([] (Listener& l)
                   { l.pathsChanged(); });
}

juce::String ProductManager::getVst2PluginName (const juce::String& family)
{
    return family.substring (0, 1).toUpperCase() + family.substring (1).toLowerCase() + ".dll";
}

bool ProductManager::isDeepVerified (const juce::String& family) const
{
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
    return familySettings.get (SettingsKeys::deepVerified, false);
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));
    familySettings.set (SettingsKeys::deepVerified, true);

    if (! familySettings.save())
        Orvo::log ("Failed to save: " + familySettings.getFile().getFullPathName(), Orvo::logError);
}

//==============================================================================
void ProductManager::renameContent (const juce::String& oldName, const juce::String& newName)
{
    auto oldPath = resolveServerPath (oldName, "Rename list");
    auto newPath = resolveServerPath (newName, "Rename list");

    if (oldPath == juce::File() || newPath == juce::File())
        return;

    std::vector<std::pair<juce::File, juce::File>> moved;

    if (oldName.endsWithChar ('/') || oldName.endsWithChar ('\\'))
    {
        if (! oldPath.isDirectory() || oldPath.isSymbolicLink() || newPath == oldPath || newPath.isAChildOf (oldPath))
            return;

        for (auto& source : findFilesBelow (oldPath))
        {
            auto target = joinLiterally (newPath, source.getRelativePathFrom (oldPath));

            if (target.exists())
            {
                source.deleteFile();
                continue;
            }

            target.getParentDirectory().createDirectory();

            if (source.moveFileTo (target))
                moved.emplace_back (source, target);
        }

        for (auto name : { ".DS_Store", "Thumbs.db" })
            oldPath.getChildFile (name).deleteFile();

        removeEmptyFolders (oldPath);
    }
    else if (oldPath.existsAsFile())
    {
        if (newPath.exists())
        {
            oldPath.deleteFile();
        }
        else
        {
            newPath.getParentDirectory().createDirectory();

            if (oldPath.moveFileTo (newPath))
                moved.emplace_back (oldPath, newPath);
        }
    }

    auto family = oldName.fromFirstOccurrenceOf ("$", false, false).upToFirstOccurrenceOf ("$", false, false);
    auto userFolderPath = readUserFolder (family);

    if (userFolderPath.isEmpty() || ! juce::File::isAbsolutePath (userFolderPath) || userFolderPath.startsWithChar ('~'))
        return;

    juce::File userFolder (userFolderPath);

    for (auto listName : { "likes.csv", "history.csv", "bookmarks.csv" })
    {
        auto listFile = userFolder.getChildFile (listName);

        if (! listFile.existsAsFile())
            continue;

        juce::StringArray lines;
        lines.addLines (listFile.loadFileAsString());
        bool changed = false;

        for (auto& [source, target] : moved)
        {
            if (! source.hasFileExtension ("fxp"))
                continue;

            auto oldKey = presetKey (source.getFullPathName());
            auto newKey = presetKey (target.getFullPathName());

            if (oldKey.isEmpty() || newKey.isEmpty() || oldKey == newKey)
                continue;

            for (auto& line : lines)
            {
                if (line.contains (oldKey))
                {
                    line = line.replace (oldKey, newKey);
                    changed = true;
                }
            }
        }

        if (changed && ! listFile.replaceWithText (lines.joinIntoString ("\n"), false, false, "\n"))
            Orvo::log ("Write failed: " + listFile.getFullPathName(), Orvo::logError);
    }
}

//==============================================================================
void ProductManager::setFreeSpaceQuery (std::function<juce::int64 (const juce::File&)> query)
{
    freeSpaceQuery = std::move (query);
}

void ProductManager::setLibraryCandidatesQuery (std::function<juce::Array<Drives::Volume>()> query)
{
    libraryCandidatesQuery = std::move (query);
}
