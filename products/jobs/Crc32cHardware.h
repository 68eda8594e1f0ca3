#pragma once

#include <juce_core/juce_core.h>

namespace product::Filesystem
{

/**
    True when this processor has the CRC-32C instruction (x86-64 with SSE4.2).
    Any thread may call it.
*/
bool hasHardwareCrc32c() noexcept;

/**
    The same checksum as crc32c (see Filesystem.h), computed with the
    processor's CRC-32C instruction on three interleaved streams of eight-byte
    words, so that the instruction's latency is hidden.

    Call it only when hasHardwareCrc32c() is true; crc32c makes that choice for
    ordinary callers. On processors other than x86-64 it computes the checksum
    with crc32cPortable. Any thread may call it.
*/
juce::uint32 crc32cHardware (const void* data, size_t numBytes, juce::uint32 previous = 0) noexcept;

} // namespace product::Filesystem
