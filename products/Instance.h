#pragma once

#include <juce_graphics/juce_graphics.h>

#include "products/jobs/FileListSnapshot.h"

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>

namespace product
{

/** What is on disk. */
enum State : juce::int32
{
    unknown       = 0,
    notAvailable  = 1,   // no downloadable content
    notInstalled  = 2,
    installed     = 3,
    incomplete    = 4,   // also: an older version is installed
    incompatible  = 5    // the system is older than the product's minimum
};

/** What the manager is doing with the product. Anything but none refuses new jobs. */
enum QueueState : juce::int32
{
    none        = 0,
    queued      = 1,
    downloading = 2,
    verifying   = 3,
    deleting    = 4
};

//==============================================================================
/**
    The manager's record of one product of the catalogue, with its local state.

    The catalogue fields come from the server's document; the state fields are
    set by the manager and its jobs. Records are copyable so that they can be
    built apart from the manager and moved into its map; the file-list-pending
    flag is copied by value.

    The manager holds its records by shared pointer and so do the jobs that
    work on them, so a record outlives a catalogue reload for as long as a job
    still uses it. A job takes the product's file list (a snapshot) when it
    starts and works on that one, whatever list is put in place meanwhile.
*/
struct Instance : public std::enable_shared_from_this<Instance>
{
    /** The grey a card gets when the catalogue names no colour. */
    static juce::Colour getDefaultColour() noexcept   { return juce::Colour (80, 82, 84); }

    //==============================================================================
    juce::int32 state = unknown;
    juce::int32 queueState = none;
    bool downloadCancelRequested = false; // guarded by the queue lock: its waiting download is to end as cancelled
    double fileProgress = 0.0;
    double completion = 0.0;
    double checkProgress = 0.0;
    bool filterMatch = false;
    juce::int64 lastProgressReport = 0;
    juce::int64 lastCheckReport = 0;     // time of the last check-progress notification

    juce::int32 id = 0;
    std::string family;
    std::string category;
    juce::String displayName;
    std::string version;
    std::string minimumSystemVersion;
    bool inDevelopment = false;
    bool isFree = false;
    std::string logo;
    juce::Colour primaryColour;
    std::string lastModification;
    std::string paymentDate;
    std::string releaseDate;
    std::string cardLogo;
    std::string screenshot;
    std::string description;
    std::vector<juce::int32> requirements;
    std::vector<juce::int32> parents;

    CurrentFileList fileList; // the files with their download URLs
    juce::int64 totalLength = 0;
    FileListHandOver fileListPending;
    juce::int64 bytesCounted = 0;

    bool metadataRequested = false;
    bool iconReady = false;
    std::array<juce::Image, 6> icons;
};

} // namespace product
