#include "net/CurlTls.h"
#include "net/ServerUrls.h"
#include "services/Logging.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Orvo
{

namespace
{
    /** The system's authorities, as libcurl would have read them. */
    void addSystemAuthorities (X509_STORE& store, CURL* handle)
    {
        char* file = nullptr;
        char* folder = nullptr;
        curl_easy_getinfo (handle, CURLINFO_CAINFO, &file);
        curl_easy_getinfo (handle, CURLINFO_CAPATH, &folder);

        if (file != nullptr && *file != 0 && X509_STORE_load_file (&store, file) != 1)
            log ("Could not read the system certificate authorities in " + juce::String (file), logError);

        // A hashed folder is looked up one certificate at a time, when needed.
        if (folder != nullptr && *folder != 0)
            X509_STORE_load_path (&store, folder);
    }

    /** The store in use, made anew when the extra authorities' file changes.
        Handles keep a plain pointer to the store they were given, so stores
        are never freed while the process runs (there is one per server set-up).
    */
    X509_STORE* getStore (CURL* handle)
    {
        struct StoreDeleter
        {
            void operator() (X509_STORE* s) const { X509_STORE_free (s); }
        };

        static std::mutex mutex;
        static std::vector<std::unique_ptr<X509_STORE, StoreDeleter>> stores;
        static juce::String currentKey;

        auto extra = ServerUrls::getExtraCertificateAuthorities();
        juce::String key ("system");

        // A server that is set up again gets a new authority in the same file.
        if (extra != juce::File())
            key << "|" << extra.getFullPathName() << "|" << extra.getLastModificationTime().toMilliseconds()
                << "|" << extra.getSize();

        const std::lock_guard<std::mutex> lock (mutex);

        if (! stores.empty() && key == currentKey)
            return stores.back().get();

        std::unique_ptr<X509_STORE, StoreDeleter> store (X509_STORE_new());

        if (store == nullptr)
            return nullptr;

        addSystemAuthorities (*store, handle);

        if (extra != juce::File() && X509_STORE_load_file (store.get(), extra.getFullPathName().toRawUTF8()) != 1)
            log ("Could not read the certificate authorities in " + extra.getFullPathName(), logError);

        stores.push_back (std::move (store));
        currentKey = key;
        return stores.back().get();
    }

    /** Every TLS connection of a handle gets the handle's store (the context takes a reference). */
    CURLcode installStore (CURL*, void* sslContext, void* store)
    {
        SSL_CTX_set1_cert_store (static_cast<SSL_CTX*> (sslContext), static_cast<X509_STORE*> (store));
        return CURLE_OK;
    }
} // namespace

CURLcode CurlTls::configure (CURL* handle)
{
    auto* store = getStore (handle);

    if (store == nullptr)
        return CURLE_OUT_OF_MEMORY;

    auto result = curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, 1L);

    if (result == CURLE_OK)
        result = curl_easy_setopt (handle, CURLOPT_SSL_VERIFYHOST, 2L);

    // libcurl reads no bundle itself: each connection gets the store that is already loaded.
    if (result == CURLE_OK)
        result = curl_easy_setopt (handle, CURLOPT_CAINFO, nullptr);

    if (result == CURLE_OK)
        result = curl_easy_setopt (handle, CURLOPT_CAPATH, nullptr);

    if (result == CURLE_OK)
        result = curl_easy_setopt (handle, CURLOPT_SSL_CTX_FUNCTION, &installStore);

    if (result == CURLE_OK)
        result = curl_easy_setopt (handle, CURLOPT_SSL_CTX_DATA, store);

    return result;
}

} // namespace Orvo
