#include "products/ProductManager.h"
#include "net/MultiplexedCurl.h"
#include "net/ServerLogin.h"
#include "net/ServerUrls.h"
#include "platform/AccessRights.h"
#include "platform/ContainedFolder.h"
#include "platform/FileTimes.h"
#include "platform/Locations.h"
#include "platform/PartFile.h"
#include "platform/PrivateFile.h"
#include "platform/Registry.h"
#include "products/LibraryFolderRules.h"
#include "products/OwnFiles.h"
#include "products/SettingsKeys.h"
#include "products/SizeText.h"
#include "products/jobs/DeleteFilesJob.h"
#include "products/jobs/DeleteProductJob.h"
#include "products/jobs/DownloadJob.h"
#include "products/jobs/CleanupTarselContentJob.h"
#include "products/jobs/FileList.h"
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
#include "services/DesktopNotifications.h"
#include "services/ElevatedOperationSet.h"
#include "services/JsonFile.h"
#include "services/Logging.h"
#include "services/SafeJson.h"

#include <set>

namespace
{
constexpr int jobRemovalTimeout = 5000;

/** Content checks read through a buffer of this size, whatever the file's size. */
constexpr size_t contentCheckBufferSize = 1 << 20;

/** Modification times closer than this count as equal (file systems round them). */
constexpr juce::int64 modificationTimeTolerance = 3000;

/** Cached file lists larger than this are not product documents. */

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

/** The same inside a folder that was reached without following links: nothing
        below it is reached through a link either.
    */
void removeEmptyFolders (const ContainedFolder& parent, const juce::String& name)
{
    auto folder = parent.openChild (name, false);

    if (! folder.isValid())
        return;

    for (auto& entry : folder.getEntries())
    {
        if (entry.type == ContainedFolder::EntryType::folder)
            removeEmptyFolders (folder, entry.name);
        else if (entry.name.equalsIgnoreCase (".DS_Store") || entry.name.equalsIgnoreCase ("thumbs.db"))
            folder.removeFile (entry.name);
    }

    parent.removeEmptyFolder (name);
}

/** Moves every file and link below a folder to the same place below a target folder
        (both inside their roots, reached without following links). A file whose target
        exists is deleted instead. Returns the moved pairs.
    */
void moveTree (const ContainedFolder& source, const juce::File& sourcePath, const juce::File& targetRoot, const juce::File& targetPath, std::vector<std::pair<juce::File, juce::File>>& moved)
{
    for (auto& entry : source.getEntries())
    {
        auto from = joinLiterally (sourcePath, entry.name);
        auto to = joinLiterally (targetPath, entry.name);

        if (entry.type == ContainedFolder::EntryType::folder)
        {
            moveTree (source.openChild (entry.name, false), from, targetRoot, to, moved);
            continue;
        }

        if (entry.type != ContainedFolder::EntryType::file && entry.type != ContainedFolder::EntryType::link)
            continue;

        auto existing = ContainedFolder::open (targetRoot, targetPath, false);

        if (existing.isValid() && existing.getType (entry.name) != ContainedFolder::EntryType::none)
        {
            source.removeFile (entry.name);
            continue;
        }

        auto target = ContainedFolder::open (targetRoot, targetPath, true);

        if (ContainedFolder::rename (source, entry.name, target, entry.name, false))
            moved.emplace_back (from, to);
    }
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
    Orvo::hideDesktopNotifications();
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

    if (! product::CatalogueReader::read (body, collector, extras, error, catalogueStopCheck))
    {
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
    if (! products.empty() || ! families.isEmpty())
        clearCatalogue();

    // Work that a family's folder set-up would start waits for the post-load steps,
    // so that no job sees the catalogue half-filled.
    parsingCatalogue = true;

    for (auto& family : collector.found)
    {
        registerFamily (family.name);

        for (auto& record : family.records)
            addProduct (std::move (record));
    }

    parsingCatalogue = false;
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

    // An id listed twice gets the later record; the earlier one is nobody's yet.
    auto id = record.id;
    products[id] = std::make_shared<product::Instance> (std::move (record));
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

    migrateUserContent (230447);
    mergeUserContent (230447);
    mergeUserContent (227757);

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

        // Reached from the token's folder without following links.
        auto folder = ContainedFolder::openParentOf (manager->getServerPathRoot (name), target, false);

        if (! folder.isValid() || ! AccessRights::canWriteTo (target.getParentDirectory()))
        {
            Orvo::log ("Write failed: " + path + ". Folder does not exist or is not writeable.", Orvo::logError);
            return;
        }

        if (! folder.replaceFileWithData (target.getFileName(), result.data.getData(), result.data.getSize()))
            Orvo::log ("Write failed: " + path, Orvo::logError); });
}

//==============================================================================
product::Instance& ProductManager::getProduct (juce::int32 productId)
{
    if (auto found = products.find (productId); found != products.end())
        return *found->second;

    Orvo::log ("Unknown product id: " + juce::String (productId), Orvo::logError);
    return unknownProduct;
}

bool ProductManager::hasProduct (juce::int32 productId) const
{
    return products.find (productId) != products.end();
}

std::shared_ptr<product::Instance> ProductManager::getProductPointer (juce::int32 productId) const
{
    if (auto found = products.find (productId); found != products.end())
        return found->second;

    return {};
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

    // Whatever folder its token stands for, and wherever links there lead.
    if (file != juce::File() && OwnFiles::contains (file))
    {
        error = "one of the application's own files";
        file = juce::File();
    }

    if (file == juce::File())
        Orvo::log (purpose + ": refused \"" + name + "\" (" + error + ")", Orvo::logError);

    return file;
}

juce::File ProductManager::getServerPathRoot (const juce::String& name) const
{
    auto token = ContentPath::getToken (name);

    if (token.isEmpty())
        return {};

    for (auto& [knownToken, folder] : getPlaceholders())
        if (knownToken.equalsIgnoreCase (token) && juce::File::isAbsolutePath (folder) && ! folder.startsWithChar ('~'))
            return juce::File (folder);

    return {};
}

//==============================================================================
juce::int64 ProductManager::getValidBytes (const product::Instance& record)
{
    juce::int64 valid = 0;

    for (auto& file : record.fileList.get()->files)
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
            if (other->queueState == product::queued || other->queueState == product::downloading)
                required += other->totalLength - getValidBytes (*other);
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

    auto& record = *products[productId];

    if (withRelated)
    {
        for (auto id : productOrder)
        {
            auto& other = *products[id];

            if (id != productId && other.family == record.family && other.category == "exp"
                && ! other.inDevelopment && other.state == product::notInstalled && other.queueState == product::none)
                downloadOne (id);
        }
    }
    else
    {
        for (auto id : record.requirements)
            if (hasProduct (id) && products[id]->queueState == product::none)
                downloadOne (id);
    }

    return true;
}

bool ProductManager::downloadOne (juce::int32 productId)
{
    auto& record = *products[productId];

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

        // The application itself is brought up to date before the batch's first download.
        downloadPool.addJob (new UpdatePelioJob (*this), true);
    }

    // The job puts the product into the queue and announces it.
    downloadPool.addJob (new DownloadJob (*this, productId), true);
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

    auto& record = *products[productId];
    bool foundDownloadJob = false, foundVerifyJob = false;

    for (int i = downloadPool.getNumJobs(); --i >= 0;)
    {
        auto* job = dynamic_cast<ProductJob*> (downloadPool.getJob (i));

        if (job == nullptr || job->getJobName() != "DownloadJob" || job->getProductId() != productId)
            continue;

        {
            const juce::ScopedLock sl (queueLock);

            for (auto& file : record.fileList.get()->files)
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

    generalPool.addJob (new DeleteProductJob (*this, productId), true);
    return true;
}

void ProductManager::startInstaller (juce::int32 productId, const juce::String& installerFile)
{
    installerPool.addJob (new StartInstallerJob (*this, productId, installerFile), true);
}

void ProductManager::startInstaller (std::shared_ptr<product::Instance> record, const juce::String& installerFile)
{
    installerPool.addJob (new StartInstallerJob (*this, std::move (record), installerFile), true);
}

void ProductManager::uninstallPlugin (const product::PluginLocations& locations)
{
    Orvo::log ("Requesting admin access to uninstall plugin", Orvo::logWarning);

    // The companion tool is an application: its binary is its executable. The plug-in
    // files of its family belong to the family's plug-in product and stay.
    juce::StringArray candidates;

    if (locations.productName.containsIgnoreCase ("Dovrel"))
        candidates.add (product::PluginFacts::getCompanionToolExecutable().getFullPathName());
    else
        candidates = product::PluginFacts::getPluginFiles (locations);

    Orvo::ElevatedOperationSet operations;

    for (auto& path : candidates)
    {
        juce::File file (path);

        if (file.exists() || file.isSymbolicLink())
            operations.requestDeletion (file);
    }

    if (! operations.isEmpty())
        operations.execute (true);
}

void ProductManager::downloadFinished (juce::int32 productId, bool cancelled, bool deleteAfterCancel)
{
    if (! hasProduct (productId))
        return;

    const juce::ScopedLock sl (queueLock);
    auto& record = *products[productId];

    removeFromQueue (record, downloadItem);
    record.queueState = product::none;
    record.downloadCancelRequested = false;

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
        Orvo::showDesktopNotification ("Orvo Pelio", "Download Complete", notice);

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
    int completeFiles = 0;
    juce::int64 received = 0;

    {
        const juce::ScopedLock sl (queueLock);

        for (auto& file : list.files)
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

    auto filesFraction = list.files.empty() ? 0.0 : juce::jmin (1.0, completeFiles / (double) list.files.size());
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
            for (auto& file : item.product->fileList.get()->files)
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
        for (auto& file : record->fileList.get()->files)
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
        if (juce::String (record->family) == family)
            total += (double) record->totalLength * record->completion;

    return (juce::int64) total;
}

bool ProductManager::canUninstall (juce::int32 productId) const
{
    auto found = products.find (productId);

    if (found == products.end())
        return false;

    auto isPresent = [] (const product::Instance& record)
    { return record.state == product::installed || record.state == product::incomplete; };

    if (! isPresent (*found->second))
        return false;

    for (auto parent : found->second->parents)
        if (auto p = products.find (parent); p != products.end() && isPresent (*p->second))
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

    for (auto& [id, held] : products)
    {
        auto& record = *held;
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
        // Queue items point at the records, which the map lets go of below; a job
        // that still runs holds its own.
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

void ProductManager::dropStartupWork()
{
    // Work that was dropped, not done: the next load or folder change starts anew.
    if (--pendingStartupWork < 0)
        pendingStartupWork = 0;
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

        // One first run per family at a time: a folder change may have queued one already.
        bool alreadyQueued = false;

        for (int i = generalPool.getNumJobs(); --i >= 0;)
            if (auto* job = dynamic_cast<FirstRunJob*> (generalPool.getJob (i)); job != nullptr && job->getFamily() == family && ! job->shouldExit())
                alreadyQueued = true;

        queuedFirstRun = queuedFirstRun || alreadyQueued;

        if (alreadyQueued)
            continue;

        addStartupWork();
        generalPool.addJob (new FirstRunJob (*this, family), true);
        queuedFirstRun = true;
    }

    if (! queuedFirstRun && automaticUpdates && pendingStartupWork == 0)
        generalPool.addJob (new TriggerAutoUpdatesJob (*this), true);
}

void ProductManager::runAutoUpdates()
{
    // A library on a drive that is not there now would only give missing-folder
    // errors; the start-up checks tell the user about it instead.
    for (auto& family : families)
    {
        auto stored = readLibraryFolder (family);

        if (! juce::File::isAbsolutePath (stored) || stored.startsWithChar ('~') || ! liesOnExistingDrive (juce::File (stored)))
        {
            Orvo::log ("Automatic updates wait: the library folder of " + family + " is on no drive: \"" + stored + "\"", Orvo::logNormal);
            return;
        }
    }

    if (! ensureLibraryFolders (false))
        return;

    std::vector<const product::Instance*> outdated;

    for (auto id : productOrder)
    {
        auto& record = *products[id];

        if (record.inDevelopment || record.state != product::incomplete)
            continue;

        Orvo::log ("Auto updating: " + record.displayName, Orvo::logWarning);
        outdated.push_back (&record);
    }

    std::stable_sort (outdated.begin(), outdated.end(), [] (const product::Instance* a, const product::Instance* b)
                      { return comesBeforeNaturally (a->displayName, b->displayName); });

    std::vector<juce::int32> ids;

    for (auto* record : outdated)
        ids.push_back (record->id);

    for (auto id : ids)
        download (id, false);
}

bool ProductManager::comesBeforeNaturally (const juce::String& first, const juce::String& second)
{
    auto readable = [] (const juce::String& name)
    { return name.replaceCharacter ((juce::juce_wchar) 0xa0, ' '); };

    return readable (first).compareNatural (readable (second), false) < 0;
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

    for (auto& file : record.fileList.get()->files)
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

        auto& record = *found->second;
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
    auto stored = familySettings.get (SettingsKeys::libraryFolder, juce::String());

    // Other programs write this file too: a folder the user could not pick is never used.
    // One that cannot be written just now stays: the write that fails tells the user.
    if (stored.isNotEmpty())
    {
        auto reason = LibraryFolderRules::whyRefused (stored, false);

        if (reason.isNotEmpty())
        {
            Orvo::log ("Library folder of " + family + " refused: \"" + stored + "\". " + reason, Orvo::logError);
            return {};
        }
    }

    return stored;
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

        if (family == SettingsKeys::flagshipFamily)
            generalPool.addJob (new CleanupTarselContentJob (resolvePlaceholders ("$tarsel$/Presets/")), true);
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

    for (auto id : productOrder)
        if (products[id]->family == family.toStdString())
            verify (id, true, true);

    // While the catalogue is being read, the post-load steps start the first runs.
    if (! parsingCatalogue)
    {
        addStartupWork();
        generalPool.addJob (new FirstRunJob (*this, family), true);
    }

    for (auto& entry : autoDownloads)
        runAutoDownload (entry);

    callListeners ([] (Listener& l)
                   { l.pathsChanged(); });
}

void ProductManager::moveContentFolder (const juce::String& family, const juce::String& destination)
{
    if (! juce::File::isAbsolutePath (destination) || destination.startsWithChar ('~'))
    {
        sendError ("Library folder not found: \n" + destination);
        return;
    }

    juce::File target (destination);
    auto current = readLibraryFolder (family);

    // Compared by real paths: a destination reached through a link can be the source
    // folder itself, or lie inside it.
    if (current.isNotEmpty() && juce::File::isAbsolutePath (current)
        && (target == juce::File (current) || target.isAChildOf (juce::File (current))
            || ContainedFolder::isSameOrInside (juce::File (current), target)))
    {
        Orvo::log ("Refused to move content into itself: " + destination, Orvo::logError);
        sendError ("Failed to move content folder");
        return;
    }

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

    generalPool.addJob (new MoveContentFolderJob (*this, family, destination), true);
}

bool ProductManager::isOnPresentDrive (const juce::File& folder)
{
    return liesOnExistingDrive (folder);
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
    auto binaryName = product::PluginLocations::getBinaryName (family);
    return binaryName.isEmpty() ? juce::String() : binaryName + ".dll";
}

bool ProductManager::isDeepVerified (const juce::String& family) const
{
    Orvo::JsonFile familySettings (SettingsKeys::getFamilySettingsFile (family));

    if (familySettings.get (SettingsKeys::deepVerified, false))
        return true;

    // A settings file that cannot be written must not make the first run repeat.
    const juce::ScopedLock sl (placeholderLock);
    return deepVerifiedFamilies.count (family) > 0;
}

void ProductManager::setDeepVerified (const juce::String& family)
{
    {
        const juce::ScopedLock sl (placeholderLock);
        deepVerifiedFamilies.insert (family);
    }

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

    // Both sides are reached from their tokens' folders without following links.
    auto oldRoot = getServerPathRoot (oldName);
    auto newRoot = getServerPathRoot (newName);

    if (! oldPath.isAChildOf (oldRoot) || ! newPath.isAChildOf (newRoot))
        return;

    auto oldParent = ContainedFolder::openParentOf (oldRoot, oldPath, false);
    auto oldType = oldParent.getType (oldPath.getFileName());

    if (oldName.endsWithChar ('/') || oldName.endsWithChar ('\\'))
    {
        if (oldType != ContainedFolder::EntryType::folder || newPath == oldPath || newPath.isAChildOf (oldPath)
            || ContainedFolder::isSameOrInside (oldPath, newPath))
            return;

        moveTree (oldParent.openChild (oldPath.getFileName(), false), oldPath, newRoot, newPath, moved);
        removeEmptyFolders (oldParent, oldPath.getFileName());
    }
    else if (oldType == ContainedFolder::EntryType::file)
    {
        auto newParent = ContainedFolder::openParentOf (newRoot, newPath, false);

        if (newParent.isValid() && newParent.getType (newPath.getFileName()) != ContainedFolder::EntryType::none)
        {
            oldParent.removeFile (oldPath.getFileName());
        }
        else
        {
            newParent = ContainedFolder::openParentOf (newRoot, newPath, true);

            if (ContainedFolder::rename (oldParent, oldPath.getFileName(), newParent, newPath.getFileName(), false))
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

//==============================================================================
bool ProductManager::updateFileList (product::Instance& record, const juce::String& text, const std::function<bool()>& shouldStop)
{
    return applyFileList (record, text, shouldStop) != nullptr;
}

product::FileListPointer ProductManager::applyFileList (product::Instance& record, const juce::String& text, const std::function<bool()>& shouldStop)
{
    // Only a record of the manager gets a list: it is held until the list is in place.
    auto target = record.weak_from_this().lock();

    if (target == nullptr)
        return {};

    auto list = std::make_shared<product::FileList>();
    juce::StringArray refused;

    if (! product::FileList::read (text, *list, refused, shouldStop))
        return {};

    for (auto& name : refused)
        Orvo::log ("File list of " + juce::String (record.id) + ": refused " + name, Orvo::logError);

    record.fileListPending = true;

    juce::WeakReference<ProductManager> self (this);
    product::FileListPointer snapshot = list;

    juce::MessageManager::callAsync ([self, target, snapshot]
                                     {
        auto* manager = self.get();

        // The catalogue may have been replaced meanwhile: only the record that
        // asked, if it is still the manager's, gets the list. Waiting jobs are
        // let go either way.
        if (manager != nullptr && manager->getProductPointer (target->id) == target)
        {
            target->fileList.replace (snapshot);

            if (snapshot->totalLength.has_value())
                target->totalLength = *snapshot->totalLength;

            manager->sendFileListUpdated (target->id);
        }

        target->fileListPending = false; });

    return snapshot;
}

juce::File ProductManager::getFileListCacheFolder()
{
    auto folder = Locations::getApplicationDataFolder().getChildFile ("cache").getChildFile ("products");
    folder.createDirectory();
    return folder;
}

juce::File ProductManager::getFileListCacheFile (juce::int32 productId)
{
    return getFileListCacheFolder().getChildFile (juce::String (productId) + ".json");
}

bool ProductManager::writeCachedFileList (juce::int32 productId, const juce::String& text)
{
    auto cached = product::FileList::withoutUrls (text);

    if (cached.isEmpty())
        return false;

    return PrivateFile::replaceWithText (getFileListCacheFile (productId), cached);
}

void ProductManager::loadCachedFileList (product::Instance& record)
{
    auto file = getFileListCacheFile (record.id);

    // Our own cache: anything there that is not a plain file of ours is ignored.
    if (! file.existsAsFile() || file.isSymbolicLink() || file.getSize() > product::FileList::maximumDocumentSize)
        return;

    generalPool.addJob (new UpdateFileListJob (*this, record, file.getFullPathName()), true);
}

//==============================================================================
juce::String ProductManager::getSystemVersionName()
{
    // Products name the minimum system by the maker's platform versions; this
    // platform is none of those and counts as newer than all of them.
    return "12";
}

void ProductManager::verifyLater (juce::int32 productId, bool queueIt, bool downloadWhenNeeded)
{
    juce::WeakReference<ProductManager> self (this);

    juce::MessageManager::callAsync ([self, productId, queueIt, downloadWhenNeeded]
                                     {
        if (auto* manager = self.get())
            manager->verify (productId, queueIt, downloadWhenNeeded); });
}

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

    auto& record = *products[productId];

    {
        const juce::ScopedLock sl (queueLock);

        if (record.queueState != product::none)
            return;
    }

    auto folder = getFamilyFolder (juce::String (record.family));

    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder) || ! juce::File (folder).isDirectory())
    {
        record.state = product::notInstalled;
        sendStateUpdate (productId);
        return;
    }

    if (queueIt)
        addToQueue (record, verifyItem);

    generalPool.addJob (new VerifyJob (*this, productId, queueIt, downloadWhenNeeded), true);
}

void ProductManager::removeStaleFiles (const product::Instance& record, const product::FileList& list)
{
    // Files in the product's main folder that its list does not name are left over
    // from earlier versions. The main folder is the folder of the first ".tsl" of the
    // list, and only when that lies strictly inside the family's library folder: a
    // name under another token ("$tmp$", "$app$") or at the library's top would let a
    // file list empty a folder that holds other things.
    auto familyRoot = juce::String (getFamilyFolder (juce::String (record.family)));

    if (familyRoot.isEmpty() || ! juce::File::isAbsolutePath (familyRoot) || familyRoot.startsWithChar ('~'))
        return;

    juce::File library (familyRoot);
    std::set<juce::String> listed;
    juce::File mainFolder;
    bool mainFolderChosen = false;

    for (auto& file : list.files)
    {
        auto name = juce::String::fromUTF8 (file.name.c_str());
        auto path = resolveServerPath (name, "File check");

        if (path == juce::File())
            continue;

        listed.insert (path.getFullPathName());

        if (! mainFolderChosen && path.hasFileExtension ("tsl"))
        {
            mainFolderChosen = true;

            if (getServerPathRoot (name) == library && path.getParentDirectory().isAChildOf (library))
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

        if (listed.count (joinLiterally (mainFolder, entry.name).getFullPathName()) == 0 && ! PartFile::isPartFileName (entry.name))
            folder.removeFile (entry.name);
    }
}

ProductManager::VerifyResult ProductManager::verifyProductFiles (product::Instance& record, bool readContents, bool silent, std::function<bool()> abortCheck)
{
    return verifyProductFiles (record, *record.fileList.get(), readContents, silent, std::move (abortCheck));
}

ProductManager::VerifyResult ProductManager::verifyProductFiles (product::Instance& record, const product::FileList& list, bool readContents, bool silent, std::function<bool()> abortCheck)
{
    VerifyResult result;
    int missing = 0, sizeMismatch = 0, dateMismatch = 0, readFailed = 0, contentMismatch = 0, dateSetFailed = 0;

    record.checkProgress = 0.0;
    auto startTime = juce::Time::getMillisecondCounterHiRes();

    if (! record.inDevelopment)
        removeStaleFiles (record, list);

    std::set<juce::String> missingFolders;
    std::vector<char> buffer;

    // What a download that was killed left half-written goes; part files in use are
    // locked by whoever writes them, in this process or another. A part file that
    // cannot be removed is a problem of the folder: its file counts as missing.
    std::set<juce::String> unremovablePartFiles;

    {
        std::map<juce::String, std::pair<juce::File, juce::StringArray>> targetsByFolder;

        for (auto& file : list.files)
        {
            auto name = juce::String::fromUTF8 (file.name.c_str());

            if (name.endsWithIgnoreCase (".exe"))
                continue;

            // Refused names are logged by the check below.
            juce::String error;
            auto path = ContentPath::resolve (name, getPlaceholders(), error);
            auto root = getServerPathRoot (name);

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
    }

    juce::int64 checkedBytes = 0;

    auto locations = product::PluginLocations::make (juce::String (record.family), record.displayName, vst2Folder);

    for (auto& file : list.files)
    {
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
            if (! product::PluginFacts::isPluginInstalled (record.id, locations))
            {
                ++missing;
            }
            else if (product::PluginFacts::isInstalledAtVersion (record.id, locations, juce::String (record.version)))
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
            auto path = resolveServerPath (name, "File check");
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

                            checksum = product::Filesystem::crc32c (buffer.data(), (size_t) got, checksum);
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
                            && ! ContainedFolder::openParentOf (getServerPathRoot (name), path, false)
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
                sendProgressUpdate (record.id);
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

//==============================================================================
bool ProductManager::verifyContentFolders()
{
    auto operations = std::make_unique<Orvo::ElevatedOperationSet>();
    bool missing = false;

    for (auto& [token, path] : getPlaceholders())
    {
        if (! juce::File::isAbsolutePath (path) || path.startsWithChar ('~'))
            continue;

        juce::File folder (path);
        folder.createDirectory();

        if (! folder.isDirectory() || ! AccessRights::canWriteTo (folder))
        {
            operations->requestFolderCreation (folder);
            Orvo::log ("Content folder " + path + " missing", Orvo::logError);
            missing = true;
        }
    }

    if (! missing)
        return true;

    generalPool.addJob (new VerifyContentFolderJob (*this, std::move (operations)), true);
    return false;
}

namespace
{
bool isFamilyAtLeast (const product::Instance& record, const char* family, const char* version)
{
    return juce::String (record.family).equalsIgnoreCase (family)
           && product::PluginFacts::versionNumber (juce::String (record.version)) >= product::PluginFacts::versionNumber (version);
}

bool isUsableFolderPath (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~');
}

/** Copies a file's bytes and modification time through a part file beside the target,
    so that the target is replaced whole or not at all, and never written through a link
    below the root.
*/
bool copyWhole (const juce::File& source, const juce::File& root, const juce::File& target)
{
    juce::FileInputStream input (source);

    if (! input.openedOk())
        return false;

    PartFile part (root, target);
    juce::HeapBlock<char> buffer (1 << 16);

    for (;;)
    {
        auto got = input.read (buffer.get(), 1 << 16);

        if (got < 0 || (got > 0 && ! part.write (buffer.get(), (size_t) got)))
            return false;

        if (got == 0)
            break;
    }

    return part.commit (FileTimes::getModificationTime (source)) != PartFile::CommitResult::failed;
}
} // namespace

void ProductManager::migrateUserContent (juce::int32 productId)
{
    if (! hasProduct (productId) || ! isFamilyAtLeast (*products[productId], "TARSEL", "4.5.0"))
        return;

    Orvo::log ("Installing Tarsel 4.5.0 or later, moving user content to new folder", Orvo::logInfo);

    static const juce::StringArray userFileNames { "bookmarks.csv", "favorites.csv", "likes.csv", "preferences.json", "user_tags.csv" };
    static const juce::StringArray userFolderNames { "User presets", "User samples" };

    auto source = Locations::getSharedDocumentsFolder().getChildFile ("tarsel");

    if (! isUsableFolderPath (userContentRoot))
        return;

    auto destination = joinLiterally (juce::File (userContentRoot), "tarsel");

    if (destination == source || destination.isAChildOf (source) || source.isAChildOf (destination))
        return;

    for (auto& file : findFilesBelow (source))
    {
        if (! userFileNames.contains (file.getFileName()) && ! userFolderNames.contains (file.getParentDirectory().getFileName()))
            continue;

        auto target = joinLiterally (destination, file.getRelativePathFrom (source));
        Orvo::log ("Attempting to move user file: " + file.getFullPathName() + " to " + target.getFullPathName(), Orvo::logInfo);

        auto folder = target.getParentDirectory();

        if (! folder.createDirectory())
            Orvo::log ("Could not create folder: " + folder.getFullPathName(), Orvo::logError);

        if (target.exists() || target.isSymbolicLink())
        {
            if (target.isDirectory() || target.getSize() > 0)
            {
                Orvo::log ("Destination already exists with size " + juce::String (target.getSize()) + " and date "
                               + target.getLastModificationTime().toString (true, true),
                           Orvo::logError);
                continue;
            }

            Orvo::log ("Destination already exists but is 0 bytes, replacing", Orvo::logInfo);
            target.deleteFile();
        }

        if (file.moveFileTo (target))
            continue;

        if (! (file.copyFileTo (target) && file.deleteFile()))
            Orvo::log ("Could not move file: " + file.getFullPathName() + " to " + target.getFullPathName(), Orvo::logError);
    }
}

void ProductManager::mergeUserContent (juce::int32 productId)
{
    if (! hasProduct (productId))
        return;

    auto& record = *products[productId];

    if (! isFamilyAtLeast (record, "TARSEL", "4.5.5") && ! isFamilyAtLeast (record, "QUENMARK", "2.0.5"))
        return;

    auto family = juce::String (record.family);
    auto lower = family.toLowerCase();

    if (! ContentPath::isSafeSegment (lower) || settings.get (SettingsKeys::merged (family), SettingsKeys::defaultMerged))
        return;

    auto mergeFolder = [] (const juce::File& folder)
    {
        if (! folder.isDirectory() || folder.isSymbolicLink())
            return;

        for (auto& account : folder.findChildFiles (juce::File::findDirectories, false))
        {
            if (account.getFileName().length() != 32 || account.isSymbolicLink())
                continue;

            for (auto& source : findFilesBelow (account))
            {
                auto target = joinLiterally (folder, source.getRelativePathFrom (account));
                target.getParentDirectory().createDirectory();

                // Links are nobody's copy: neither read through nor written through.
                if (source.isSymbolicLink() || target.isSymbolicLink() || target.isDirectory())
                {
                    Orvo::log ("Not merged: " + source.getFullPathName() + " to " + target.getFullPathName(), Orvo::logWarning);
                    continue;
                }

                // The newer copy wins; the per-account copy stays where it is.
                if (target.existsAsFile() && FileTimes::getModificationTime (source) <= FileTimes::getModificationTime (target))
                {
                    Orvo::log ("No need to copy " + source.getFullPathName() + " to " + target.getFullPathName(), Orvo::logInfo);
                    continue;
                }

                if (copyWhole (source, folder, target))
                    Orvo::log ("Copy " + source.getFullPathName() + " to " + target.getFullPathName(), Orvo::logInfo);
                else
                    Orvo::log ("Copy failed " + source.getFullPathName() + " to " + target.getFullPathName(), Orvo::logError);
            }
        }
    };

    mergeFolder (Locations::getSharedDocumentsFolder().getChildFile (lower));

    auto userFolder = readUserFolder (family);

    if (isUsableFolderPath (userFolder))
        mergeFolder (juce::File (userFolder));

    settings.set (SettingsKeys::merged (family), true);
    settings.save();
}
