#pragma once

#include "products/ContentPath.h"
#include "products/Instance.h"
#include "products/jobs/FileCheck.h"

#include <functional>
#include <memory>
#include <vector>

namespace Orvo
{
class MultiplexedCurl;
}

namespace product
{
struct PluginLocations;
}

//==============================================================================
/**
    What the product jobs see of the product manager: the records they work on,
    the one check of names from the server, the queue, the notifications and
    the few operations a job hands on. Jobs reach the manager through this and
    nothing else.

    Threads: the members marked "message thread" are called there only (a job
    posts them with callOnMessageThread, or holds the message-manager lock);
    every other member may be called from the pools' threads as well.
*/
class ProductJobHost
{
public:
    virtual ~ProductJobHost() = default;

    //==============================================================================
    /** The manager's record of a product, held; null for an unknown id. Message thread. */
    virtual std::shared_ptr<product::Instance> getProductPointer (juce::int32 productId) const = 0;

    /** The records of a family, held, in catalogue order. Message thread. */
    virtual std::vector<std::shared_ptr<product::Instance>> getProductsOfFamily (const juce::String& family) const = 0;

    /** Posts a call to the message thread; it is dropped when the manager is gone by then. */
    virtual void callOnMessageThread (std::function<void (ProductJobHost&)> call) = 0;

    //==============================================================================
    /** A name from the server resolved strictly inside its token's folder and never onto
        one of the application's own files (ServerPath), or an empty File, logged.
    */
    virtual juce::File resolveServerPath (const juce::String& name, const juce::String& purpose) const = 0;

    /** The folder of the token a server name begins with; jobs follow no link below it. */
    virtual juce::File getServerPathRoot (const juce::String& name) const = 0;

    /** A copy of the placeholder map. */
    virtual ContentPath::FolderMap getPlaceholders() const = 0;

    virtual juce::String getFamilyFolder (const juce::String& family) const = 0;
    virtual juce::String readLibraryFolder (const juce::String& family) const = 0;
    virtual juce::String getVst2Folder() const = 0;

    //==============================================================================
    /** The lock of the queue, the records' queue states and the files' progress. */
    virtual const juce::CriticalSection& getQueueLock() const noexcept = 0;

    virtual void addToQueue (product::Instance& record, int kind) = 0;
    virtual void removeFromQueue (product::Instance& record, int kind) = 0;

    /** Asks every queued download but the product's to end as cancelled when it starts,
        and gives the ids of every other queued product, in queue order.
    */
    virtual std::vector<juce::int32> requestCancelOfOthers (juce::int32 productId) = 0;

    virtual juce::int32 getBatchNumber() const noexcept = 0;

    //==============================================================================
    /** The transfer engine of the current batch, made on first use. Download pool. */
    virtual Orvo::MultiplexedCurl& getTransferEngine() = 0;

    /** Closes the batch's connections when the calling job is the last of its batch. Download pool. */
    virtual void closeTransfersWhenBatchEnds() = 0;

    virtual int getMaximumConcurrentStreams() const noexcept = 0;
    virtual void setDownloadSpeed (double bytesPerSecond) noexcept = 0;

    /** The session's cookie header for requests to the content server. */
    virtual juce::String getCookieHeader() const = 0;

    //==============================================================================
    /** See ProductManager::updateFileList. */
    virtual bool updateFileList (product::Instance& record, const juce::String& text, const std::function<bool()>& shouldStop = {}) = 0;

    /** updateFileList, giving the list that goes in place (null when the text is none). */
    virtual product::FileListPointer applyFileList (product::Instance& record, const juce::String& text, const std::function<bool()>& shouldStop = {}) = 0;

    /** Checks a file list that the job took from the record (FileCheck). */
    virtual product::FileCheck::Result verifyProductFiles (product::Instance& record, const product::FileList& list, bool readContents, bool silent, std::function<bool()> abortCheck) = 0;

    virtual void updateProgress (product::Instance& record, const product::FileList& list) = 0;

    //==============================================================================
    virtual void sendActionMessage (const juce::String& message) const = 0;
    virtual void sendStateUpdate (juce::int32 productId) = 0;
    virtual void sendProgressUpdate (juce::int32 productId) = 0;
    virtual void sendError (const juce::String& message) = 0;
    virtual void sendTaskState (int task, int state, float progress) = 0;

    //==============================================================================
    /** Work handed on. */
    virtual void verify (juce::int32 productId, bool queueIt, bool downloadWhenNeeded) = 0;
    virtual void verifyLater (juce::int32 productId, bool queueIt, bool downloadWhenNeeded) = 0;
    virtual void downloadLater (juce::int32 productId) = 0;
    virtual void downloadFinished (juce::int32 productId, bool cancelled, bool deleteAfterCancel) = 0;
    virtual void cancel (juce::int32 productId, bool deletePartialDownload) = 0;
    virtual void cancelAll (bool deletePartialDownloads) = 0;
    virtual void stopAll() = 0;
    virtual void startInstaller (std::shared_ptr<product::Instance> record, const juce::String& installerFile) = 0;
    virtual void uninstallPlugin (const product::PluginLocations& locations) = 0;
    virtual void runAutoUpdates() = 0;
    virtual void migrateUserContent (juce::int32 productId) = 0;
    virtual void mergeUserContent (juce::int32 productId) = 0;
    virtual void setLibraryFolder (const juce::String& family, const juce::String& folder, bool createFolders) = 0;
    virtual void setDeepVerified (const juce::String& family) = 0;
    virtual bool getAutomaticUpdates() const noexcept = 0;
    virtual bool isPluginRunning (const juce::String& family) = 0;

    /** Start-up work (first runs, product documents) that ended, or was dropped unfinished. */
    virtual void finishStartupWork() = 0;
    virtual void dropStartupWork() = 0;
};
