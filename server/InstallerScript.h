#pragma once

#include "server/ServerData.h"

#include <string>

namespace server
{

/**
    Writes the installers the server ships. They are POSIX shell scripts with
    names ending in ".exe", which the application makes executable and runs
    with the silent-installer arguments ("/verysilent /sp-" and, for plug-ins,
    /DIR="folder").

    A plug-in installer writes the plug-in's binary for each of its formats,
    each carrying the product's version in a fixed-file-info block (signature
    0xFEEF04BD), as a Windows file-version resource would: the VST binary into
    the /DIR folder, the others into the folders of the sandbox layout below
    $PELIO_ROOT (or $HOME). The companion tool's installer writes its
    application below the applications folder. The environment variable
    PELIO_TEST_INSTALLER_EXIT, when set, replaces the exit code that the data
    gives, so that tests can make an installer fail.

    Pure functions; any thread may call them.
*/
class InstallerScript
{
public:
    /** The installer of a plug-in product or of the companion tool. */
    static std::string forProduct (const Product& product);

    /** The application's own installer offered by the update manifest. It
        appends a line to "Orvo Pelio Setup.log" beside itself and exits.
    */
    static std::string forUpdate (const std::string& version, int exitCode);

    /** A binary that carries the version in a fixed-file-info block (file type
        2 for a plug-in, 1 for an application).
    */
    static std::string makeBinary (const std::string& description, const std::string& version, int fileType);

private:
    InstallerScript() = delete;
};

} // namespace server
