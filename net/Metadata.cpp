#include "net/Metadata.h"
#include "net/MultiplexedCurl.h"
#include "net/ServerLogin.h"
#include "net/ServerUrls.h"
#include "platform/Locations.h"
#include "platform/PrivateFile.h"
#include "products/ContentPath.h"
#include "products/ProductManager.h"
#include "products/jobs/FileList.h"
#include "products/jobs/FileListCache.h"
#include "services/ApplicationInfo.h"
#include "services/Logging.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace
{
constexpr int concurrentStreams = 30;

/** The status of a path itself (a link is not followed); false when there is nothing. */
bool getOwnStatus (const juce::File& file, struct stat& info)
{
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

/** True for a plain file; links and special files are not ours to read. */
bool isPlainFile (const juce::File& file)
{
    struct stat info;
    return getOwnStatus (file, info) && S_ISREG (info.st_mode);
}

/** The cached copy's modification time in whole seconds; 0 when there is no plain
    file, so that anything else at its place is fetched again and replaced.
*/
juce::int64 getModificationSeconds (const juce::File& file)
{
    struct stat info;

    if (! getOwnStatus (file, info) || ! S_ISREG (info.st_mode))
        return 0;

    auto milliseconds = (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
    return milliseconds / 1000;
}

/** Replaces a cache file with the bytes through a new sibling file and a rename, so
    that a link at the target's place is replaced rather than followed and a
    reader never sees half a file.
*/
bool writeCacheFile (const juce::File& target, const std::vector<juce::uint8>& bytes)
{
    auto folder = target.getParentDirectory();

    if (! folder.createDirectory() || folder.isSymbolicLink())
        return false;

    return PrivateFile::replaceWithData (target, bytes.data(), bytes.size());
}
} // namespace

//==============================================================================
/*  One batch of fetches over one transfer engine, on a thread of its own. The
    thread starts itself and ends when every transfer has ended or it is asked
    to exit; the engine looks at the exit flag at least once a second. Each
    finished transfer is handed to the subclass.
*/
class Metadata::RequestThread : public juce::Thread
{
public:
    RequestThread (const juce::String& name, std::vector<RequestItem> itemsToFetch)
        : juce::Thread (name), items (std::move (itemsToFetch))
    {
    }

    ~RequestThread() override
    {
        stopThread (-1);
    }

    void run() override
    {
        Orvo::MultiplexedCurl engine (concurrentStreams);
        engine.maximumBodySize = maximumBodySize;

        if (userAgent.isNotEmpty())
            engine.userAgent = userAgent;

        engine.shouldCancel = [this]
        { return threadShouldExit(); };

        for (size_t i = 0; i < items.size(); ++i)
        {
            engine.addTransfer (
                items[i].url,
                [this, i] (Orvo::MultiplexedCurl::Transfer& transfer)
                {
                    if (transfer.finished)
                        transferFinished (items[i], transfer);
                },
                getExtraHeaders (items[i]));
        }

        engine.perform();
    }

protected:
    /** Called on this thread once per transfer that has ended. */
    virtual void transferFinished (const RequestItem& item, const Orvo::MultiplexedCurl::Transfer& transfer) = 0;

    /** The header lines sent with an item's request. */
    virtual juce::String getExtraHeaders (const RequestItem&) { return {}; }

    const std::vector<RequestItem> items;
    juce::String userAgent;
    juce::int64 maximumBodySize = -1; // see MultiplexedCurl::maximumBodySize

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RequestThread)
};

//==============================================================================
/*  Fetches a batch of pictures into the image cache. */
class Metadata::IconRequestThread : public Metadata::RequestThread
{
public:
    explicit IconRequestThread (std::vector<RequestItem> itemsToFetch)
        : RequestThread ("IconRequestThread", std::move (itemsToFetch))
    {
        userAgent = Orvo::ApplicationInfo::getTransferUserAgent();
        startThread (juce::Thread::Priority::low);
    }

    ~IconRequestThread() override
    {
        // Stopped here, while run() may still use what this class adds.
        stopThread (-1);
    }

private:
    void transferFinished (const RequestItem& item, const Orvo::MultiplexedCurl::Transfer& transfer) override
    {
        const juce::MessageManagerLock lock (this);

        if (! lock.lockWasGained())
            return;

        if (! transfer.ok)
        {
            Orvo::log ("Failed to download: " + transfer.error + " " + item.url.toString (true), Orvo::logError);
            return;
        }

        if (! writeCacheFile (item.target, transfer.data))
            Orvo::log ("Write failed: " + item.target.getFullPathName(), Orvo::logError);

        if (item.callback != nullptr)
            item.callback();
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconRequestThread)
};

//==============================================================================
/*  Fetches a batch of product documents with the session's cookies, and applies
    each one to its product.
*/
class Metadata::JsonRequestThread : public Metadata::RequestThread
{
public:
    JsonRequestThread (ProductManager& productManager, Orvo::ServerLogin& sessionToUse, std::vector<RequestItem> itemsToFetch)
        : RequestThread ("JsonRequestThread", std::move (itemsToFetch)),
          manager (productManager),
          session (sessionToUse)
    {
        maximumBodySize = product::FileList::maximumDocumentSize;
        startThread (juce::Thread::Priority::low);
    }

    ~JsonRequestThread() override
    {
        // Stopped here, while run() may still use what this class adds.
        stopThread (-1);
    }

private:
    juce::String getExtraHeaders (const RequestItem&) override
    {
        return session.getCookieHeader();
    }

    void transferFinished (const RequestItem& item, const Orvo::MultiplexedCurl::Transfer& transfer) override
    {
        const juce::MessageManagerLock lock (this);

        if (! lock.lockWasGained())
            return;

        // The catalogue was reloaded without the product: nothing to apply, but the
        // fetch was counted as start-up work and has ended.
        if (! manager.hasProduct (item.key))
        {
            manager.finishStartupWork();
            return;
        }

        auto& record = manager.getProduct (item.key);
        auto arrived = transfer.ok && ! transfer.data.empty();

        if (! arrived)
        {
            Orvo::log ("Failed to download json for: " + record.displayName, Orvo::logError);
        }
        else
        {
            if (! writeCacheFile (item.target, transfer.data))
                Orvo::log ("Write failed: " + item.target.getFullPathName(), Orvo::logError);

            manager.loadCachedFileList (record);
            manager.verify (item.key, false, false);
        }

        manager.finishStartupWork();

        if (item.documentCallback != nullptr)
            item.documentCallback (arrived);
    }

    ProductManager& manager;
    Orvo::ServerLogin& session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonRequestThread)
};

//==============================================================================
Metadata::ImageReference Metadata::parseImageReference (const juce::String& reference)
{
    auto name = reference.fromLastOccurrenceOf ("/", false, false);

    if (! name.endsWith (".svg"))
        name = name.fromFirstOccurrenceOf ("_", false, false);

    auto extension = name.fromLastOccurrenceOf (".", true, false);
    auto stem = name.upToLastOccurrenceOf ("_", false, false);
    auto stampText = name.fromLastOccurrenceOf ("_", false, false).upToLastOccurrenceOf (".", false, false);

    ImageReference result;
    result.cacheName = stem + extension;
    result.stamp = (juce::int64) std::strtoll (stampText.toRawUTF8(), nullptr, 10);
    return result;
}

bool Metadata::isUsableCacheName (const juce::String& cacheName)
{
    return ContentPath::isSafeSegment (cacheName);
}

std::string Metadata::findLastModification (const void* data, size_t size)
{
    static constexpr char key[] = "last_modification";
    constexpr size_t keyLength = sizeof (key) - 1;

    if (data == nullptr || size <= 16)
        return {};

    auto* begin = static_cast<const char*> (data);
    auto* end = begin + size;
    auto* found = std::search (begin, end, key, key + keyLength);

    // The key and the byte after it (its closing quote).
    if (end - found <= (std::ptrdiff_t) keyLength)
        return {};

    auto* opening = std::find (found + keyLength + 1, end, '"');

    if (opening == end)
        return {};

    auto* closing = std::find (opening + 1, end, '"');

    if (closing == end)
        return {};

    return std::string (opening + 1, closing);
}

std::string Metadata::readLastModification (const juce::File& file)
{
    if (! isPlainFile (file))
        return {};

    juce::MemoryMappedFile mapped (file, juce::MemoryMappedFile::readOnly);
    return findLastModification (mapped.getData(), mapped.getSize());
}

juce::File Metadata::getImageCacheFolder()
{
    return Locations::getApplicationDataFolder().getChildFile ("cache").getChildFile ("images");
}

//==============================================================================
Metadata::Metadata (ProductManager& productManager, Orvo::ServerLogin& sessionToUse)
    : manager (productManager), session (sessionToUse)
{
}

Metadata::~Metadata()
{
    cancelPendingUpdate();

    for (int i = requestThreads.size(); --i >= 0;)
        requestThreads.remove (i);
}

bool Metadata::hasRunningRequests() const
{
    for (auto* thread : requestThreads)
        if (thread->isThreadRunning())
            return true;

    return false;
}

//==============================================================================
void Metadata::requestIcon (const std::string& reference, std::function<void()> callback)
{
    if (reference.empty())
        return;

    auto text = juce::String::fromUTF8 (reference.data(), (int) reference.size());
    auto parsed = parseImageReference (text);

    if (! isUsableCacheName (parsed.cacheName))
    {
        // The name comes from the server; it must stay a plain name inside the cache.
        Orvo::log ("Image reference refused: \"" + text + "\"", Orvo::logError);
        return;
    }

    auto target = getImageCacheFolder().getChildFile (parsed.cacheName);

    if (getModificationSeconds (target) >= parsed.stamp)
        return;

    RequestItem item;
    item.key = 0;
    item.url = juce::URL (text.startsWithChar ('/') ? Orvo::ServerUrls::getContentServerUrl() + text : text);
    item.target = target;
    item.callback = std::move (callback);
    pendingImageRequests.push_back (std::move (item));
    triggerAsyncUpdate();
}

bool Metadata::requestProductJson (product::Instance& record, std::function<void (bool)> whenFetched)
{
    auto target = product::FileListCache::getFile (record.id);
    auto cached = readLastModification (target);

    if (! cached.empty() && cached == record.lastModification)
        return true;

    manager.addStartupWork();

    RequestItem item;
    item.key = record.id;
    item.url = juce::URL (Orvo::ServerUrls::getContentServerUrl() + "/products/list/" + Orvo::ApplicationInfo::platformName + "/" + juce::String (record.id) + ".json");
    item.target = target;
    item.documentCallback = std::move (whenFetched);
    pendingDocumentRequests.push_back (std::move (item));
    triggerAsyncUpdate();
    return false;
}

void Metadata::handleAsyncUpdate()
{
    if (! pendingImageRequests.empty())
    {
        requestThreads.add (new IconRequestThread (std::move (pendingImageRequests)));
        pendingImageRequests.clear();
    }

    if (! pendingDocumentRequests.empty())
    {
        requestThreads.add (new JsonRequestThread (manager, session, std::move (pendingDocumentRequests)));
        pendingDocumentRequests.clear();
    }
}
