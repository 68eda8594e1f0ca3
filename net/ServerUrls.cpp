/*
 * Resolves server origins and an optional certificate-authority file from environment variables,
 * read afresh on each call. A variable that is empty or blank falls back to the built-in constant.
 */
#include "net/ServerUrls.h"

namespace Orvo
{

namespace
{
    juce::String getOrigin (const char* variable, const char* fallback)
    {
        auto value = juce::SystemStats::getEnvironmentVariable (variable, {}).trim();

        if (value.isEmpty())
            value = fallback;

        // Every trailing slash is removed, so "x//" becomes "x" and callers can append paths
        // starting with "/".
        while (value.endsWithChar ('/'))
            value = value.dropLastCharacters (1);

        return value;
    }
} // namespace

juce::String ServerUrls::getContentServerUrl()
{
    return getOrigin ("PELIO_SERVER_URL", defaultContentServerUrl);
}

juce::String ServerUrls::getAuthServerUrl()
{
    return getOrigin ("PELIO_AUTH_URL", defaultAuthServerUrl);
}

juce::File ServerUrls::getExtraCertificateAuthorities()
{
    auto path = juce::SystemStats::getEnvironmentVariable ("PELIO_CA_BUNDLE", {}).trim();

    if (path.isEmpty())
        return {};

    // A relative path is taken from the current working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

} // namespace Orvo
