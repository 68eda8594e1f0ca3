#pragma once

#include "net/DownloadManager.h"

//==============================================================================
/**
    Turns what the core reports (transport errors, the download job's messages)
    into sentences for a person at a terminal.

    Threads: any.
*/
class PlainErrors
{
public:
    /** A failed request to the server, as a sentence: an untrusted certificate,
        a server that cannot be found or reached, a refusal by HTTP status, or
        libcurl's own text when nothing better fits.
    */
    static juce::String describeRequestFailure (const Orvo::DownloadManager::DownloadResult& result,
                                                const juce::String& serverUrl);

    /** The message part of a "permission_error:" action message (the folder and
        the colon in front removed, emphasis marks dropped). The folders are the
        library folders that may start the text; the first colon ends the folder
        when none of them does.
    */
    static juce::String describePermissionError (const juce::String& actionMessage,
                                                 const juce::StringArray& libraryFolders);

private:
    PlainErrors() = delete;
};
