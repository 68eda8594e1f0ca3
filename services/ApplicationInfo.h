#pragma once

#include <juce_core/juce_core.h>

namespace Orvo
{

/**
    The application's version and the platform name it gives the server: the
    one place that says them. The version is the project's version in the
    top-level CMakeLists.txt, which the build passes to every target.

    Any thread.
*/
struct ApplicationInfo
{
    /** The running application's version, e.g. "3.0.19". */
    static constexpr const char* version = JUCE_APPLICATION_VERSION_STRING;

    /** The platform in the server's request paths ("/products/urls/" + version + "/" +
        platform + "/" ...). The server knows this program by it, whatever it runs on.
    */
    static constexpr const char* platformName = "windows";

    /** The user agent of the transfers of downloads and pictures: "pelio/" + version. */
    static juce::String getTransferUserAgent() { return juce::String ("pelio/") + version; }
};

} // namespace Orvo
