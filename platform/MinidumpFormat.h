#pragma once

#include <cstdint>

/**
    The parts of the minidump file format that our crash dumps use, as sizes
    and offsets of the little-endian, 4-byte packed records.

    A dump is the header, the stream directory and three streams: system
    information, the module list (this executable, with the application's
    version as fixed file information) and the exception stream. The exception
    stream's thread context is our own record, since the kernel's register sets
    differ from the Windows CONTEXT structures:

        uint32 registerCount, uint32 frameCount,
        uint64 registers[registerCount]   (the signal context's general registers,
                                           in the kernel's order for the architecture)
        uint64 returnAddresses[frameCount] (innermost first)

    No stream holds memory contents (no thread list, no memory lists), so a dump
    never carries passwords, cookies or file contents.
*/
namespace MinidumpFormat
{
constexpr uint32_t signature = 0x504d444d; // "MDMP"
constexpr uint32_t version = 0xa793;

// Stream types.
constexpr uint32_t threadListStream = 3;
constexpr uint32_t moduleListStream = 4;
constexpr uint32_t memoryListStream = 5;
constexpr uint32_t exceptionStream = 6;
constexpr uint32_t systemInfoStream = 7;
constexpr uint32_t memory64ListStream = 9;

// Record sizes.
constexpr uint32_t headerSize = 32;
constexpr uint32_t directoryEntrySize = 12;
constexpr uint32_t moduleSize = 108;
constexpr uint32_t exceptionStreamSize = 168;
constexpr uint32_t systemInfoSize = 56;

// Header: signature, version, stream count, directory offset, checksum, time, flags.
constexpr uint32_t headerStreamCountOffset = 8;
constexpr uint32_t headerDirectoryOffset = 12;
constexpr uint32_t headerTimeOffset = 20;

// Module record: base (8), size, checksum, time, name offset, fixed file info (52), ...
constexpr uint32_t moduleNameOffset = 20;
constexpr uint32_t moduleFixedFileInfoOffset = 24;

// VS_FIXEDFILEINFO: signature, structure version, file version MS and LS, ...
constexpr uint32_t fixedFileInfoSignature = 0xfeef04bd;
constexpr uint32_t fixedFileInfoSize = 52;

// Exception stream: thread id, alignment, exception record (152), context location (8).
constexpr uint32_t exceptionCodeOffset = 8;
constexpr uint32_t exceptionFlagsOffset = 12;
constexpr uint32_t exceptionAddressOffset = 24;
constexpr uint32_t exceptionParameterCountOffset = 32;
constexpr uint32_t exceptionParametersOffset = 40;
constexpr uint32_t exceptionContextOffset = 160;

// System information: processor architecture values and the platform id of Linux.
constexpr uint16_t architectureAmd64 = 9;
constexpr uint16_t architectureArm64 = 12;
constexpr uint16_t architectureUnknown = 0xffff;
constexpr uint32_t platformLinux = 0x8201;

// Upper bounds of our own thread context record.
constexpr uint32_t maximumRegisters = 64;
constexpr uint32_t maximumFrames = 64;
} // namespace MinidumpFormat
