#pragma once

#include "net/DownloadManager.h"
#include "platform/Drives.h"
#include "products/AutoDownload.h"
#include "products/ContentLocations.h"
#include "products/ContentPath.h"
#include "products/Instance.h"
#include "products/LastKnownStateFile.h"
#include "products/ProductCatalogue.h"
#include "products/ProductQueue.h"
#include "products/jobs/FileCheck.h"
#include "products/jobs/ProductJobHost.h"
#include "products/jobs/PluginFacts.h"
#include "products/jobs/PluginRunningCheck.h"
#include "services/GlobalNotifications.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace Orvo
{
class JsonFile;
class MultiplexedCurl;
class ServerLogin;
} // namespace Orvo

//==============================================================================
/**
    Owns everything the application knows about the account's products while
    it runs: the catalogue, the families with their folders and placeholder
    tokens, the queue of pending work, the job pools, the progress counters and
    the listeners. It is the hub: the parts below do the work behind it.

      - ProductCatalogue: the records, the families and the placeholder
        folders, the folders under a lock of their own;
      - ContentLocations: the families' library and user folders in their
        settings files, the move rules, the VST2 folder and user-content root;
      - ProductQueue: the queue items, the records' queue states, the
        completion names and the batch, under the queue lock;
      - LastKnownStateFile: "lastKnownState.json";
      - product::FileListCache: the cached file lists;
      - product::FileCheck (with the jobs): the check of files on disk;
      - ServerPath: the one check of names from the server;
      - UserContent: the user's files beside the content.

    Jobs see the manager through ProductJobHost only.

    Threads: construct, destroy and use it on the message thread. The members
    marked "any thread" (and those of ProductJobHost) are also called by the
    jobs on the pools' threads. Listener callbacks always arrive on the message
    thread: a notification sent there is delivered at once, one sent from
    another thread is posted with a weak reference and dropped when the manager
    is gone by then.

    The queue lock guards the queue, every record's queue state, the completion
    names and the batch statistics; the byte-counter lock guards the byte
    counter; the catalogue's own lock guards the placeholder map. Records are
    created and replaced only on the message thread, and held by shared
    pointer: a job holds the record it works on (and the file list it took)
    until it ends, so neither is freed under it by a reload or a new list.
*/
class ProductManager : public juce::ActionBroadcaster,
                       public ProductJobHost,
                       private juce::AsyncUpdater
{
public:
    //==============================================================================
    /** Observers of the manager, called on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A family was registered. */
        virtual void familyAdded (const juce::String& family) { juce::ignoreUnused (family); }
        /** Library, VST2 or user folders changed. */
        virtual void pathsChanged() {}
        /** The catalogue was loaded or cleared. */
        virtual void productsLoaded() {}
        /** The state or queue state of a product changed. */
        virtual void stateUpdate (juce::int32 productId) { juce::ignoreUnused (productId); }
        /** A product's file list was replaced. */
        virtual void fileListUpdated (juce::int32 productId) { juce::ignoreUnused (productId); }
        /** A product's download progress moved. */
        virtual void progressUpdate (juce::int32 productId) { juce::ignoreUnused (productId); }
        /** The queue grew or shrank. */
        virtual void queueSizeChange (int newSize) { juce::ignoreUnused (newSize); }
        /** An error the user must see. */
        virtual void error (const juce::String& message) { juce::ignoreUnused (message); }
        /** Progress of a long folder task (task 0: moving the content folder;
            state 0 started, 1 progress, 2 finished).
        */
        virtual void taskState (int task, int state, float progress) { juce::ignoreUnused (task, state, progress); }
    };

    /** The base of the jobs that work on one product, and the jobs of this manager. */
    class ProductJob;
    class DeleteFilesJob;
    class UpdateFileListJob;
    class VerifyJob;
    class MoveContentFolderJob;
    class FirstRunJob;
    class VerifyContentFolderJob;
    class CleanupTarselContentJob;
    class DownloadJob;
    class StartInstallerJob;
    class DeleteProductJob;
    class TriggerAutoUpdatesJob;
    class UpdatePelioJob;
    class QuitJob;

    /** What a queue item asks for. */
    enum QueueItemKind
    {
        downloadItem = 0,
        verifyItem = 1
    };

    using QueueItem = ProductQueue::Item;

    /** Batch statistics over every file of the current batch. */
    struct BatchStatistics
    {
        juce::int64 totalBytes = 0;
        juce::int64 receivedBytes = 0;
        int files = 0;
        int completeFiles = 0;
    };

    /** The totals of a file check. */
    using VerifyResult = product::FileCheck::Result;

    /** A product's entry in "lastKnownState.json". */
    using LastKnownState = LastKnownStateFile::Entry;

    //==============================================================================
    /** The session (for the catalogue) and the application's settings store must
        outlive the manager. Reads "lastKnownState.json" and moves the legacy user
        files of the flagship families.
    */
    ProductManager (Orvo::ServerLogin& session, Orvo::JsonFile& applicationSettings);

    /** Writes "lastKnownState.json", stops all work and the pools. */
    ~ProductManager() override;

    //==============================================================================
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    /** Requests the catalogue; the answer is parsed on the message thread. */
    void refreshProducts();

    /** Applies a "/products/owned/" answer: broadcasts "data_loaded", then, when the
        answer is a usable catalogue, replaces the records by its products and runs
        the post-load steps. An answer that failed or is not a usable catalogue leaves
        the previous catalogue in place; a broken catalogue is reported with sendError.
    */
    void parseCatalogue (const Orvo::DownloadManager::DownloadResult& result);

    /** The record of a product; for an unknown id a shared default record that must
        not be changed (and an error-level log line). Any thread.
    */
    product::Instance& getProduct (juce::int32 productId);
    bool hasProduct (juce::int32 productId) const;

    /** The record of a product, held: it stays alive as long as the pointer does,
        also when the catalogue is reloaded meanwhile. Null for an unknown id.
        Message thread (or with the message-manager lock held).
    */
    std::shared_ptr<product::Instance> getProductPointer (juce::int32 productId) const override;

    const juce::StringArray& getFamilies() const noexcept { return catalogue.getFamilies(); }
    const std::vector<juce::int32>& getProductOrder() const noexcept { return catalogue.getOrder(); }
    bool hasNoFamilies() const noexcept { return noFamilies; }

    //==============================================================================
    /** The folder of "$" + family in lower case + "$", empty when unknown. Any thread. */
    juce::String getFamilyFolder (const juce::String& family) const override;

    /** Replaces every known token of the path by its folder. A path without "$" comes
        back unchanged; one with a "$" left after the replacement gives empty text.
        This does not keep the result inside the token's folder: for names that came
        from the server use resolveServerPath. Any thread.
    */
    juce::String resolvePlaceholders (const juce::String& path, bool ignoreCase = true) const;

    /** A name from the server resolved strictly inside the folder of its token
        (ContentPath), never onto one of the application's own files (OwnFiles), or an
        empty File with the reason logged. Any thread.
    */
    juce::File resolveServerPath (const juce::String& name, const juce::String& purpose) const override;

    /** The folder of the token a server name begins with: the root that the name's
        file lies strictly inside, and below which jobs never follow links. An empty
        File when the name has no known token. Any thread.
    */
    juce::File getServerPathRoot (const juce::String& name) const override;

    /** A copy of the placeholder map. Any thread. */
    ContentPath::FolderMap getPlaceholders() const override;

    //==============================================================================
    /** Queues a download of a product that is not installed or incomplete (with
        related: also the family's released, uninstalled expansions; without: the
        product's requirements). Returns false when nothing was queued for the product.
    */
    bool download (juce::int32 productId, bool withRelated);

    /** Stops a product's download or verify job. */
    void cancel (juce::int32 productId, bool deletePartialDownload) override;

    /** Empties the queue and cancels every product in it, last first. */
    void cancelAll (bool deletePartialDownloads) override;

    /** Queues the uninstall of a product; false when its state or queue state forbid it. */
    bool deleteProduct (juce::int32 productId);

    /** Deletes a product's plug-in binaries (the companion tool's executable for the
        companion tool) in one set of file operations, asking for administrator rights
        once for those that need them. The result is not examined: the check that
        follows shows what is left. Any thread; blocks while the elevated step runs.
    */
    void uninstallPlugin (const product::PluginLocations& locations) override;

    /** Called by the download job when it ends. Any thread. */
    void downloadFinished (juce::int32 productId, bool cancelled, bool deleteAfterCancel) override;

    /** Queues a StartInstallerJob for an installer that the download job has written
        and checked. Any thread.
    */
    void startInstaller (juce::int32 productId, const juce::String& installerFile);

    /** The same for a record that the caller holds. Any thread. */
    void startInstaller (std::shared_ptr<product::Instance> record, const juce::String& installerFile) override;

    /** Recomputes a product's download progress and announces it when it moved
        enough (throttled). Any thread.
    */
    void updateProgress (product::Instance& record);

    /** The same for the file list a download works on. Any thread. */
    void updateProgress (product::Instance& record, const product::FileList& list) override;

    //==============================================================================
    /** Applies a file-list document to one of the manager's records. Returns false for
        empty text, text that is not JSON and a root that is not an object. Otherwise
        sets the record's file-list-pending flag and replaces its files, URLs and total
        length on the message thread, where the flag is cleared again after the
        fileListUpdated notification. Names that would leave their folder are left out
        and logged. shouldStop, when given, is asked while the text is read; true
        ends the reading and the call returns false. Any thread.
    */
    bool updateFileList (product::Instance& record, const juce::String& text, const std::function<bool()>& shouldStop = {}) override;

    /** Queues an UpdateFileListJob when the record has a cached file list. */
    void loadCachedFileList (product::Instance& record);

    /** The application data folder + "cache/products", created when missing. Any thread. */
    static juce::File getFileListCacheFolder();

    /** The cached file list of a product: getFileListCacheFolder() + id + ".json". Any thread. */
    static juce::File getFileListCacheFile (juce::int32 productId);

    /** Writes a file-list answer to the cache as compact JSON without its "urls",
        replacing an earlier copy. Any thread.
    */
    static bool writeCachedFileList (juce::int32 productId, const juce::String& text);

    /** Checks a product's files on disk against its file list (sizes and dates, or the
        contents with readContents), marks each file valid or not, removes stale files
        from the product's main folder (not for products in development) and reports
        progress unless silent. The abort check may be empty. Any thread.
    */
    VerifyResult verifyProductFiles (product::Instance& record, bool readContents, bool silent, std::function<bool()> abortCheck);

    /** The same check of a file list that a job took from the record. Any thread. */
    VerifyResult verifyProductFiles (product::Instance& record, const product::FileList& list, bool readContents, bool silent, std::function<bool()> abortCheck) override;

    /** Queues a check of an installed product (a verify item of the queue with
        queueIt); a product whose library folder is missing becomes not installed.
        Nothing happens for an unknown product or one that is already queued.
    */
    void verify (juce::int32 productId, bool queueIt, bool downloadWhenNeeded) override;

    /** Posts a verify to the message thread, dropped when the manager is gone by then.
        Any thread.
    */
    void verifyLater (juce::int32 productId, bool queueIt, bool downloadWhenNeeded) override;

    /** Posts a download (without related products) to the message thread, dropped when
        the manager is gone by then. Any thread.
    */
    void downloadLater (juce::int32 productId) override;

    /** The running system's version as the products' minimum system versions name it. */
    static juce::String getSystemVersionName();

    //==============================================================================
    /** Creates missing library folders, elevated when needed; with deferElevation
        the elevated step is left out. Returns false when a folder is still missing
        or not writable.
    */
    bool ensureLibraryFolders (bool deferElevation);

    /** Renames content as the catalogue's "rename-list" asks, and rewrites the keys of
        moved presets in the family's "likes.csv", "history.csv" and "bookmarks.csv".
        Both names are server names with a placeholder token.
    */
    void renameContent (const juce::String& oldName, const juce::String& newName);

    /** Stops all work: transfers, the session's requests, every job, the queue. */
    void stopAll() override;

    /** Empties the catalogue, the families and the placeholders before a reload. */
    void reset();

    //==============================================================================
    /** Sets every record's filter-match flag (modes: 0 all, 1 installed or incomplete,
        2 any other state, 3 incomplete, 4 queued or running, 5 free, 6 acquired less
        than 31 days ago).
    */
    void filterProducts (const juce::String& searchText, int filterMode);

    /** True when the product is installed or incomplete and no known parent is. */
    bool canUninstall (juce::int32 productId) const;

    /** Sum over the family's products of total length times completion. */
    juce::int64 getFamilyBytes (const juce::String& family) const;

    /** True when a download item is queued. Any thread. */
    bool isDownloading() const;

    /** True when a queued download has a file ending in ".exe". Any thread. */
    bool hasInstallerDownload() const;

    int getQueueSize() const;
    int getQueueIndex (juce::int32 productId) const;
    /** True when the product has a queue item of the kind (a QueueItemKind). Any thread. */
    bool hasQueueItem (juce::int32 productId, int kind) const;

    /** Any thread. */
    BatchStatistics getBatchStatistics() const;

    juce::int64 getByteCounter() const;
    juce::int64 getBatchStart() const noexcept { return queue.getBatchStart(); }
    juce::int32 getBatchNumber() const noexcept override { return queue.getBatchNumber(); }
    juce::StringArray getCompletionNames() const;

    double getDownloadSpeed() const noexcept { return downloadSpeed.load(); }
    void setDownloadSpeed (double bytesPerSecond) noexcept override { downloadSpeed.store (bytesPerSecond); }
    int getMaximumConcurrentStreams() const noexcept override { return maximumConcurrentStreams; }
    bool getInstallerOption() const noexcept { return installerOption; }

    //==============================================================================
    /** True when fewer than 31 whole days lie between the purchase date ("YYYY-MM-DD",
        read at local midnight) and now.
    */
    static bool isNewPurchase (const std::string& paymentDate, juce::Time now);

    /** The text of the desktop notice for the products downloaded in one batch. */
    static juce::String getCompletionNoticeText (const juce::StringArray& names);

    /** Receives the completion notice (title, text) when a batch ends with the
        notifications flag set, after it was shown on the desktop. Empty by default.
    */
    std::function<void (const juce::String& title, const juce::String& text)> onCompletionNotice;

    //==============================================================================
    void setAutomaticUpdates (bool shouldUpdate) noexcept { automaticUpdates = shouldUpdate; }
    bool getAutomaticUpdates() const noexcept override { return automaticUpdates; }
    void setNotifications (bool shouldNotify) noexcept { notifications = shouldNotify; }
    bool getNotifications() const noexcept { return notifications; }
    void pause() noexcept { paused = true; }
    void resume() noexcept { paused = false; }
    bool isPaused() const noexcept { return paused; }

    //==============================================================================
    /** Plug-in checks; see product::PluginRunningCheck. */
    bool isPluginRunning (const juce::String& family) override;
    void isPluginRunning (const juce::String& family, std::function<void (bool)> callback);
    void isAnyPluginRunning (std::function<void (const juce::String&, bool)> callback);

    //==============================================================================
    /** Start-up work that must end before automatic updates may start. */
    void addStartupWork();
    void finishStartupWork() override;
    int getPendingStartupWork() const noexcept { return pendingStartupWork.load(); }

    /** Queues the first-run work of every family that was never deep-verified, or
        else, when nothing is pending, the automatic updates.
    */
    void startFirstRuns();

    /** Downloads every incomplete product that is not in development, in natural
        order of their display names, once every family's stored library folder lies
        on a drive that is there and the library folders exist. Called on the message
        thread by the TriggerAutoUpdatesJob.
    */
    void runAutoUpdates() override;

    /** Orders display names naturally (numbers by value), ignoring case, with
        non-breaking spaces read as spaces. Any thread.
    */
    static bool comesBeforeNaturally (const juce::String& first, const juce::String& second);

    //==============================================================================
    /** The listener notifications. Any thread. */
    void sendStateUpdate (juce::int32 productId) override;
    void sendProgressUpdate (juce::int32 productId) override;
    void sendFileListUpdated (juce::int32 productId);
    void sendQueueSizeChange (int newSize);
    void sendError (const juce::String& message) override;
    void sendTaskState (int task, int state, float progress) override;

    //==============================================================================
    /** The family's library folder as stored in its settings file, when it passes
        LibraryFolderRules (a folder that does not exist yet is judged by where it
        would be); empty, with the reason logged, when it does not. Any thread.
    */
    juce::String readLibraryFolder (const juce::String& family) const override;

    /** The family's user folder as stored in its settings file. Any thread. */
    juce::String readUserFolder (const juce::String& family) const;

    /** The folder a family's library gets when the user has chosen none; may be empty. */
    juce::String defaultLibraryFolder (const juce::String& family, bool preferSibling) const;

    /** Stores and applies a family's library folder. */
    void setLibraryFolder (const juce::String& family, const juce::String& folder, bool createFolders) override;

    /** True when the folder lies on a drive that is there now (not below a file
        system that is no longer mounted). Any thread.
    */
    static bool isOnPresentDrive (const juce::File& folder);

    /** The content-folder write test. Any thread. */
    static bool isLibraryFolderUsable (const juce::String& folder);

    /** Moves a family's content folder to the destination (a folder that is neither the
        current one nor inside it): asks for administrator rights when the destination
        is not usable, then stops all other work and queues the move.
    */
    void moveContentFolder (const juce::String& family, const juce::String& destination);

    /** True when every content folder of the placeholder map is there and writable;
        otherwise queues a VerifyContentFolderJob that creates the missing ones with
        administrator rights and reports with "verifycontent:ok" or "verifycontent:fail: ".
    */
    bool verifyContentFolders();

    /** After an installation of Tarsel 4.5.0 or later: moves the user's files from the
        family's shared folder into its user folder, never replacing a file with content.
    */
    void migrateUserContent (juce::int32 productId) override;

    /** Once per family, after an installation of Tarsel 4.5.5 or Quenmark 2.0.5 or later:
        copies the files of the per-account sub-folders (32-character names) of the
        family's shared folder and of its user folder into those folders. An existing
        file is replaced only by a newer copy; links are left alone, and the
        per-account copies stay.
    */
    void mergeUserContent (juce::int32 productId) override;

    /** Sets the root of the families' user folders, moving their content when asked. */
    void setUserContentRoot (const juce::String& root, bool moveContent);

    /** Sets the VST2 folder, moving the families' plug-ins there (elevated) when asked. */
    void setVst2Folder (const juce::String& folder, bool movePlugins);

    juce::String getUserContentRoot() const { return contentLocations.getUserContentRoot(); }
    juce::String getVst2Folder() const override { return contentLocations.getVst2Folder(); }

    /** Any thread. */
    bool isDeepVerified (const juce::String& family) const;
    void setDeepVerified (const juce::String& family) override;

    /** The family's VST2 plug-in file name: "Tarsel.dll"; empty for a family that is no plain name. */
    static juce::String getVst2PluginName (const juce::String& family);

    //==============================================================================
    /** Asked now and then while a catalogue is read on the message thread, where
        nothing else can reach the reading: true ends it, and the catalogue shown
        stays. A process that is told to stop from outside (a signal) passes its
        flag here. Message thread; the check itself may be asked on it only.
    */
    void setCatalogueStopCheck (std::function<bool()> check) { catalogueStopCheck = std::move (check); }

    /** The free bytes on the volume of a path; Drives::getFreeSpace unless replaced. */
    void setFreeSpaceQuery (std::function<juce::int64 (const juce::File&)> query);

    /** The candidate volumes for a default library folder; Drives::getLibraryCandidates
        unless replaced.
    */
    void setLibraryCandidatesQuery (std::function<juce::Array<Drives::Volume>()> query);

    /** The pools, for the jobs. */
    juce::ThreadPool& getGeneralPool() noexcept { return generalPool; }
    juce::ThreadPool& getDownloadPool() noexcept { return downloadPool; }
    juce::ThreadPool& getInstallerPool() noexcept { return installerPool; }

    /** The last known states read at construction. */
    const std::map<juce::int32, LastKnownState>& getLastKnownStates() const noexcept { return lastKnownState.getEntries(); }

    /** Where the last known states live: the application data folder + "lastKnownState.json". */
    static juce::File getLastKnownStateFile();

    /** The auto-downloads of the catalogue, as (name, URL). */
    const std::vector<product::AutoDownload>& getAutoDownloads() const noexcept { return autoDownloads; }

    /** The lock that guards the queue and the queue states; jobs take it too. */
    const juce::CriticalSection& getQueueLock() const noexcept override { return queue.getLock(); }

    /** Puts a product into the queue (under the queue lock) and sends the new size. Any thread. */
    void addToQueue (product::Instance& record, int kind) override;

    /** Removes a product's item of a kind from the queue and sends the new size. Any thread. */
    void removeFromQueue (product::Instance& record, int kind) override;

    /** The action messages to the main controller; any thread. */
    void sendActionMessage (const juce::String& message) const override { juce::ActionBroadcaster::sendActionMessage (message); }

private:
    //==============================================================================
    // What only the jobs ask for (ProductJobHost).
    std::vector<std::shared_ptr<product::Instance>> getProductsOfFamily (const juce::String& family) const override;
    void callOnMessageThread (std::function<void (ProductJobHost&)> call) override;
    product::FileListPointer applyFileList (product::Instance& record, const juce::String& text, const std::function<bool()>& shouldStop = {}) override;
    std::vector<juce::int32> requestCancelOfOthers (juce::int32 productId) override;
    Orvo::MultiplexedCurl& getTransferEngine() override;
    void closeTransfersWhenBatchEnds() override;
    juce::String getCookieHeader() const override;
    void dropStartupWork() override;

    //==============================================================================
    void registerFamily (const juce::String& familyName);
    void addProduct (product::Instance&& record);
    void handleAsyncUpdate() override;

    void runPostLoadSteps (const std::vector<product::AutoDownload>& newAutoDownloads, const juce::StringArray& deleteList, const juce::StringArray& renameList);
    void runAutoDownload (const product::AutoDownload& entry);
    void setUpFamilyFolders (const juce::String& family);
    bool writeLastKnownState() const;
    bool downloadOne (juce::int32 productId);
    bool checkFreeSpace (const product::Instance& record);
    void removeAllJobs();
    void clearCatalogue();

    template <typename Callback>
    void deliver (Callback&& callback);

    template <typename Callback>
    void callListeners (Callback&& callback);

    static juce::int64 getValidBytes (const product::Instance& record);

    //==============================================================================
    mutable juce::CriticalSection byteCounterLock;
    juce::int64 byteCounter = 0;
    juce::ListenerList<Listener> listeners;
    ProductCatalogue catalogue;
    bool parsingCatalogue = false; // jobs that read the catalogue wait for its end
    std::atomic<double> downloadSpeed { 0.0 };
    std::vector<product::AutoDownload> autoDownloads;
    Orvo::DownloadManager downloadManager { 30000, 30000 };
    Orvo::ServerLogin& session;
    Orvo::JsonFile& settings;
    ContentLocations contentLocations;
    juce::ThreadPool generalPool { 1, 0, juce::Thread::Priority::low };
    juce::ThreadPool downloadPool { 1, 0, juce::Thread::Priority::low };
    juce::ThreadPool installerPool { 1, 0, juce::Thread::Priority::low };
    ProductQueue queue;
    bool installerOption = true;
    std::atomic<bool> automaticUpdates { true }, notifications { true }, paused { false };
    bool noFamilies = false;
    std::atomic<int> pendingStartupWork { 0 };
    int maximumConcurrentStreams = 8;
    LastKnownStateFile lastKnownState;
    std::unique_ptr<Orvo::GlobalNotifications> notificationsChannel;
    std::unique_ptr<product::PluginRunningCheck> pluginRunningCheck;
    std::unique_ptr<Orvo::MultiplexedCurl> transferEngine;

    std::function<juce::int64 (const juce::File&)> freeSpaceQuery;
    std::function<bool()> catalogueStopCheck;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductManager)
};
