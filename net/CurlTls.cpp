#include "net/CurlTls.h"
#include "net/ServerUrls.h"
#include "services/Logging.h"

#include <map>
#include <memory>
#include <mutex>

namespace Orvo
{

namespace
{
    using Bundle = std::shared_ptr<const juce::MemoryBlock>;

    juce::File getDefaultBundle (CURL* handle)
    {
        char* path = nullptr;

        if (curl_easy_getinfo (handle, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr && *path != 0)
            return juce::File::getCurrentWorkingDirectory().getChildFile (path);

        return {};
    }

    /** The system's authorities followed by the extra ones; built once per version of the extra file.
        Null when there is nothing to add, so that libcurl keeps its defaults.
    */
    Bundle getCombinedBundle (CURL* handle)
    {
        auto extra = ServerUrls::getExtraCertificateAuthorities();

        if (extra == juce::File())
            return {};

        static std::mutex mutex;
        static std::map<juce::String, Bundle> bundles;

        // A server that is set up again gets a new authority in the same file.
        auto key = extra.getFullPathName() + "|" + juce::String (extra.getLastModificationTime().toMilliseconds())
                   + "|" + juce::String (extra.getSize());

        const std::lock_guard<std::mutex> lock (mutex);
        auto& bundle = bundles[key];

        if (bundle == nullptr)
        {
            juce::MemoryBlock extraData;

            if (! extra.loadFileAsData (extraData) || extraData.isEmpty())
            {
                log ("Could not read the certificate authorities in " + extra.getFullPathName(), logError);
                bundle = std::make_shared<const juce::MemoryBlock>();
                return bundle;
            }

            juce::MemoryBlock combined;
            auto system = getDefaultBundle (handle);

            if (system != juce::File() && ! system.loadFileAsData (combined))
                log ("Could not read the system certificate authorities in " + system.getFullPathName(), logError);

            combined.append ("\n", 1);
            combined.append (extraData.getData(), extraData.getSize());
            bundle = std::make_shared<const juce::MemoryBlock> (std::move (combined));
        }

        return bundle;
    }
} // namespace

CURLcode CurlTls::configure (CURL* handle)
{
    auto result = curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, 1L);

    if (result == CURLE_OK)
        result = curl_easy_setopt (handle, CURLOPT_SSL_VERIFYHOST, 2L);

    if (result != CURLE_OK)
        return result;

    auto bundle = getCombinedBundle (handle);

    if (bundle == nullptr || bundle->isEmpty())
        return CURLE_OK;

    curl_blob blob;
    blob.data = const_cast<void*> (bundle->getData());
    blob.len = bundle->getSize();
    blob.flags = CURL_BLOB_COPY;
    return curl_easy_setopt (handle, CURLOPT_CAINFO_BLOB, &blob);
}

} // namespace Orvo
