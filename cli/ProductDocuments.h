#pragma once

#include "products/ProductManager.h"

namespace Orvo
{
class ServerLogin;
}

//==============================================================================
/**
    Brings the products' documents (their file lists) into the cache and has
    the manager apply and check them, the way the application's screens do when
    they show the products: each document is fetched with the session's
    cookies, written to the product's cache file, loaded as its file list and
    checked without reading the files' contents. A document that cannot be
    fetched leaves the cached copy, which is then used as it is.

    Threads: the message thread. The manager and the session must outlive it.
*/
class ProductDocuments
{
public:
    ProductDocuments (ProductManager& manager, Orvo::ServerLogin& session);
    ~ProductDocuments();

    /** Fetches the documents of the products; onFinished is called on the message
        thread when every answer has been handled (at once for no products).
    */
    void fetch (const std::vector<juce::int32>& productIds, std::function<void()> onFinished);

    /** Fetches still running. */
    int getPending() const noexcept { return pending; }

    /** The display names of the products whose document could not be fetched. */
    const juce::StringArray& getFailures() const noexcept { return failures; }

    /** The document's address: content server + "/products/list/windows/" + id + ".json". */
    static juce::String getDocumentUrl (juce::int32 productId);

private:
    void documentArrived (juce::int32 productId, const Orvo::DownloadManager::DownloadResult& result);

    ProductManager& manager;
    Orvo::ServerLogin& session;
    int pending = 0;
    juce::StringArray failures;
    std::function<void()> finished;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProductDocuments)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductDocuments)
};
