#pragma once

#include <juce_core/juce_core.h>

namespace Orvo
{

/**
    Where the maker's servers are, and which extra certificate authority is
    trusted for them.

    The addresses are constants; the environment variables PELIO_SERVER_URL and
    PELIO_AUTH_URL replace them (the demo and the tests point them at the
    reference content server). PELIO_CA_BUNDLE names a PEM file of further
    certificate authorities, trusted in addition to the system's own.

    The variables are read on every call. Any thread may call these functions.
*/
class ServerUrls
{
public:
    /** The content server's origin, without a trailing slash. */
    static juce::String getContentServerUrl();

    /** The authentication server's origin, without a trailing slash. */
    static juce::String getAuthServerUrl();

    /** The extra certificate authorities to trust, or an empty File when none are named. */
    static juce::File getExtraCertificateAuthorities();

    static constexpr const char* defaultContentServerUrl = "https://content.orvo.example";
    static constexpr const char* defaultAuthServerUrl = "https://accounts.orvo.example";

private:
    ServerUrls() = delete;
};

} // namespace Orvo
