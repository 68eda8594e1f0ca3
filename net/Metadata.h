#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <string>
#include <vector>

class ProductManager;

namespace Orvo
{
class ServerLogin;
}

namespace product
{
struct Instance;
}

//==============================================================================
/**
    Keeps the product pictures and the per-product documents that the screens
    need in a cache under the application data folder, and fetches them from
    the content server only when the cached copy is older than what the
    catalogue announces.

    Pictures go to "cache/images/" under a name derived from their reference;
    the time stamp in the reference is compared with the cached file's
    modification time. Documents go to "cache/products/" + id + ".json"; their
    "last_modification" value is found by a byte scan of the cached file and
    compared with the catalogue's. Every request made during one turn of the
    message loop is fetched by one request thread over one transfer engine with
    up to 30 concurrent streams. A fetched document is applied as the product's
    file list and checked at once.

    Threads: construct, destroy and call it on the message thread. The request
    threads write the caches, log and call the product manager while they hold
    the message-manager lock, so image callbacks run under that lock on a
    request thread. The product manager and the session must outlive the
    service; destroying the service stops its request threads, last first.
*/
class Metadata : private juce::AsyncUpdater
{
public:
    //==============================================================================
    /** What an image reference names in the cache. */
    struct ImageReference
    {
        juce::String cacheName; // file name inside "cache/images"; may be empty
        juce::int64 stamp = 0; // seconds since 1970; 0 when the reference has none
    };

    /** The cache name and the stamp of an image reference (a server path or an
        absolute URL whose last segment is, for example, "7_icon_1700000000.png",
        giving "icon.png" and 1700000000). The name is returned as derived, also
        when it is not usable (see isUsableCacheName).
    */
    static ImageReference parseImageReference (const juce::String& reference);

    /** True when the name can be used as a file name inside the image cache: a plain
        name by the program's one rule for names from the server (ContentPath::isSafeSegment).
    */
    static bool isUsableCacheName (const juce::String& cacheName);

    /** The "last_modification" value of a cached document, found by scanning its
        bytes without parsing them; empty when the bytes are 16 or fewer, or when
        the key, either quote or the value is missing.
    */
    static std::string findLastModification (const void* data, size_t size);

    /** findLastModification over a cached file, mapped into memory read-only; empty
        for a missing file or anything other than a plain file.
    */
    static std::string readLastModification (const juce::File& file);

    /** The application data folder + "cache/images". */
    static juce::File getImageCacheFolder();

    //==============================================================================
    /** Both must outlive the service. */
    Metadata (ProductManager& productManager, Orvo::ServerLogin& session);

    /** Stops the request threads, last first, waiting for each to end. */
    ~Metadata() override;

    //==============================================================================
    /** Queues a fetch of the image when its cached copy is older than the stamp of
        its reference (a missing copy counts as time 0). The callback is called
        after a fetch that succeeded, on the request thread under the
        message-manager lock; with a current cache nothing is fetched and the
        callback is not called. An empty reference does nothing; a reference
        whose cache name is not usable is refused and logged.
    */
    void requestIcon (const std::string& reference, std::function<void()> callback);

    /** True when the cached document of the product is current: the caller then
        applies it (the manager's loadCachedFileList and verify) itself. Otherwise
        queues a fetch, counts it as start-up work of the manager and returns false;
        when the fetch has ended, the document is applied and checked (not for a
        product that left the catalogue), and the start-up work is finished.

        whenFetched, when given, is called after a queued fetch has ended and its
        steps have run, with true when the document arrived and false when it did
        not (the cache and the file list then stay as they were); it runs on the
        request thread under the message-manager lock, and not at all for a product
        that left the catalogue or when the service is destroyed first.
    */
    bool requestProductJson (product::Instance& record, std::function<void (bool fetched)> whenFetched = {});

    /** Starts one request thread for the pending image requests and one for the
        pending document requests.
    */
    void handleAsyncUpdate() override;

    /** How many request threads the service has started so far. */
    int getNumRequestThreads() const noexcept { return requestThreads.size(); }

    /** True while one of the request threads is still working on its batch. */
    bool hasRunningRequests() const;

    //==============================================================================
    /** One pending fetch. */
    struct RequestItem
    {
        juce::int32 key = 0; // 0 for an image; the product id for a document
        juce::URL url;
        juce::File target; // where the received bytes go
        std::function<void()> callback; // images only
        std::function<void (bool)> documentCallback; // documents only: whether it arrived
    };

    class RequestThread;
    class IconRequestThread;
    class JsonRequestThread;

private:
    //==============================================================================
    ProductManager& manager;
    Orvo::ServerLogin& session;
    std::vector<RequestItem> pendingImageRequests;
    std::vector<RequestItem> pendingDocumentRequests;
    juce::OwnedArray<juce::Thread> requestThreads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Metadata)
};
