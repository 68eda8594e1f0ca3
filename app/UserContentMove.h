#pragma once

#include <juce_core/juce_core.h>

/**
    The one-time move of files that earlier versions kept per account: every
    file inside a sub-folder of the application data folder whose name is 32
    characters long is copied to the same place relative to the application
    data folder itself, unless the copy there is at least as new.

    Links are neither followed nor copied, and nothing is written through a
    link, so the move never leaves the application data folder. Failures are
    logged and do not stop the move.

    Message thread (called by the main window before anything else runs).
*/
class UserContentMove
{
public:
    /** Length of the per-account folder names of earlier versions. */
    static constexpr int accountFolderNameLength = 32;

    /** Performs the move inside the folder. */
    static void run (const juce::File& applicationDataFolder);

private:
    static void copyFile (const juce::File& source, const juce::File& target);

    UserContentMove() = delete;
};
