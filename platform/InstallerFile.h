#pragma once

#include <juce_core/juce_core.h>

/**
    Prepares a downloaded installer for running as a native program.

    Installers keep the name they have on the maker's other platform (it ends
    in ".exe"); here they are programs that the application starts itself.
    Before that, the file must be what this user wrote: a regular file (not a
    link), owned by the user who runs the application. It then becomes
    executable for its owner only, and nobody else may read or change it.

    Any thread may call these functions.
*/
class InstallerFile
{
public:
    /** Makes the installer runnable. Returns false, with the reason in error,
        when it is missing, not a regular file, a link, owned by somebody else,
        or its permissions could not be set.
    */
    static bool makeRunnable (const juce::File& installer, juce::String& error);

private:
    InstallerFile() = delete;
};
