/*
 * Fetches each product's file-list document and hands it to the product manager. fetch counts one
 * request for each product the manager knows, registers startup work for it and sends a GET
 * through the session. Answers reach documentArrived through a weak reference, so they are dropped
 * once this object is gone. documentArrived caches a good body or records the product's name as a
 * failure, then loads the cached list, verifies it and finishes the startup work. When the pending
 * count reaches zero, the finished callback runs.
 */
#include "cli/ProductDocuments.h"

#include "net/ServerLogin.h"
#include "net/ServerUrls.h"
#include "services/Logging.h"

ProductDocuments::ProductDocuments (ProductManager& managerToUse, Orvo::ServerLogin& sessionToUse)
    : manager (managerToUse), session (sessionToUse)
{
}

ProductDocuments::~ProductDocuments() = default;

juce::String ProductDocuments::getDocumentUrl (juce::int32 productId)
{
    return Orvo::ServerUrls::getContentServerUrl() + "/products/list/windows/" + juce::String (productId) + ".json";
}

void ProductDocuments::fetch (const std::vector<juce::int32>& productIds, std::function<void()> onFinished)
{
    // A later fetch replaces the callback of an earlier one.
    finished = std::move (onFinished);
    juce::WeakReference<ProductDocuments> weakThis (this);

    for (auto id : productIds)
    {
        // Unknown ids are neither requested nor counted.
        if (! manager.hasProduct (id))
            continue;

        ++pending;
        manager.addStartupWork();

        session.serverGet (getDocumentUrl (id), [weakThis, id] (Orvo::DownloadManager::DownloadResult result)
                           {
                               if (weakThis != nullptr)
                                   weakThis->documentArrived (id, result); });
    }

    // With nothing requested the callback is posted rather than called, so it never runs inside
    // fetch itself.
    if (pending == 0 && finished)
        juce::MessageManager::callAsync ([weakThis]
                                         {
                                             if (auto* self = weakThis.get())
                                                 if (self->finished)
                                                     self->finished();
                                         });
}

void ProductDocuments::documentArrived (juce::int32 productId, const Orvo::DownloadManager::DownloadResult& result)
{
    --pending;

    // The product may have gone while the request ran; the pending count drops all the same.
    if (manager.hasProduct (productId))
    {
        auto& record = manager.getProduct (productId);

        if (result.ok && result.data.getSize() > 0)
        {
            auto cacheFile = ProductManager::getFileListCacheFile (productId);

            if (! cacheFile.replaceWithData (result.data.getData(), result.data.getSize()))
                Orvo::log ("Write failed: " + cacheFile.getFullPathName(), Orvo::logError);
        }
        else
        {
            Orvo::log ("Failed to download json for: " + record.displayName, Orvo::logError);
            failures.add (record.displayName);
        }

        // Runs on success and on failure, so a failed fetch falls back to the cache file already
        // on disk.
        manager.loadCachedFileList (record);
        manager.verify (productId, false, false);
        manager.finishStartupWork();
    }

    if (pending == 0 && finished)
        finished();
}
