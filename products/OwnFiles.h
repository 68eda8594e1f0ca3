#pragma once

#include <juce_core/juce_core.h>

/**
    The files that belong to the application itself, which no name from the
    server may reach, whatever folder its token stands for: everything in the
    maker's per-user data folder (the application data folder with its
    settings, state, session files, caches, log and crash dumps; the registry
    stand-in; the logging window's settings), the folder of the named events,
    and the families' settings files in the shared documents folder.

    Decided by real paths, so a link on the way (planted in a library folder,
    or a library folder that is itself a link) leads nowhere near them. A path
    that holds one of these files (a folder above them) counts as well: moving
    or deleting it would take them along.

    Any thread may call it. The real paths of the application's folders are
    worked out again whenever the environment that Locations reads changes.
*/
class OwnFiles
{
public:
    /** True when the file is, holds or lies inside one of the application's own
        files, or when where it really leads cannot be told.
    */
    static bool contains (const juce::File& file);

private:
    OwnFiles() = delete;
};
