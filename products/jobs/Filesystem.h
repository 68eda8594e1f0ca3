#pragma once

#include <juce_core/juce_core.h>

#include "products/jobs/Crc32cHardware.h"

namespace product::Filesystem
{

/**
    One entry of a product's file list: what the server says the file should
    be, and what the last check and the current download found.

    A list in use is shared read-only (FileListSnapshot.h): what the server
    said never changes after the list was put in place. The results of checks
    and downloads (marked mutable) are written by the job that holds the list,
    bytesDone and batch under the manager's queue lock.
*/
struct File
{
    std::string name;                    // "/"-separated, starting with a placeholder token
    juce::int64 size = 0;                // expected size in bytes
    mutable juce::int64 sizeOnDisk = 0; // found by the last check
    juce::uint32 crc32c = 0;             // expected checksum; also the key of the download URL
    juce::int64 modificationTime = 0;    // milliseconds since 1970 UTC; 0 when unknown
    mutable bool isValid = false;        // present and correct at the last check
    mutable juce::int64 bytesDone = 0;   // received in the current batch
    mutable juce::int32 batch = 0;       // the download batch the file belongs to; 0 = none
    bool isUsable = true;                // false when the list's entry could not be read: never valid, never fetched
};

/**
    CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) of a block of bytes.

    Pass the previous result to continue a checksum over several blocks:
    crc32c (b, nb, crc32c (a, na)) equals the checksum of a followed by b.
    The checksum of no bytes is 0. Any thread may call it.

    Uses the processor's CRC-32C instruction where there is one (see
    crc32cHardware), and crc32cPortable everywhere else.
*/
juce::uint32 crc32c (const void* data, size_t numBytes, juce::uint32 previous = 0) noexcept;

/**
    The same checksum as crc32c, computed with lookup tables eight bytes at a
    time; runs on any processor. Any thread may call it.
*/
juce::uint32 crc32cPortable (const void* data, size_t numBytes, juce::uint32 previous = 0) noexcept;

} // namespace product::Filesystem
