/*
 * Reads and builds the fixed-size version block of a binary: thirteen little-endian 32-bit fields
 * that start with signature and structureVersion. getFileVersion memory-maps a file and tries
 * every byte offset for the signature followed by structureVersion. It then formats the file
 * version held in the next two fields. makeFixedFileInfo writes the same layout, so a block it
 * makes reads back through getFileVersion.
 */
#include "platform/VersionResource.h"

namespace
{
    constexpr juce::uint32 signature = 0xFEEF04BD;
    constexpr juce::uint32 structureVersion = 0x00010000;
    constexpr size_t blockSize = 13 * sizeof (juce::uint32);

    juce::uint32 readLittleEndian (const juce::uint8* bytes)
    {
        return juce::ByteOrder::littleEndianInt (bytes);
    }
}

//==============================================================================
juce::String VersionResource::getFileVersion (const juce::File& binary)
{
    if (! binary.existsAsFile())
        return {};

    juce::MemoryMappedFile mapped (binary, juce::MemoryMappedFile::readOnly);
    auto* bytes = static_cast<const juce::uint8*> (mapped.getData());
    auto size = mapped.getSize();

    if (bytes == nullptr || size < blockSize)
        return {};

    // offset + blockSize <= size keeps the whole 52-byte block inside the file, although only its
    // first 16 bytes are read. The first match wins.
    for (size_t offset = 0; offset + blockSize <= size; ++offset)
    {
        // The signature's first byte is rare in code and text, so this is cheap.
        if (bytes[offset] != 0xBD || readLittleEndian (bytes + offset) != signature)
            continue;

        if (readLittleEndian (bytes + offset + 4) != structureVersion)
            continue;

        auto mostSignificant = readLittleEndian (bytes + offset + 8);
        auto leastSignificant = readLittleEndian (bytes + offset + 12);

        // Gives major.minor.build; the revision in the low half of leastSignificant is left out. A
        // block made with 1, 2, 3, 4 reads back as "1.2.3".
        return juce::String ((int) (mostSignificant >> 16)) + "."
             + juce::String ((int) (mostSignificant & 0xffff)) + "."
             + juce::String ((int) (leastSignificant >> 16));
    }

    return {};
}

juce::MemoryBlock VersionResource::makeFixedFileInfo (int major, int minor, int build, int revision)
{
    // Each number keeps only its low 16 bits, so 70000 is stored as 4464. Major 1 and minor 2 pack
    // to 0x00010002.
    auto mostSignificant = (juce::uint32) ((major & 0xffff) << 16 | (minor & 0xffff));
    auto leastSignificant = (juce::uint32) ((build & 0xffff) << 16 | (revision & 0xffff));

    const juce::uint32 fields[] = {
        signature, structureVersion,
        mostSignificant, leastSignificant,   // file version
        mostSignificant, leastSignificant,   // product version
        0x3f, 0,                             // flags mask, flags
        0x00040004, 1,                       // operating system (32-bit Windows NT), type (application)
        0, 0, 0                              // sub-type, date
    };

    static_assert (sizeof (fields) == blockSize, "the block has thirteen fields");

    juce::MemoryBlock block (blockSize);

    for (size_t i = 0; i < 13; ++i)
    {
        // Puts the bytes in little-endian order on any host, matching what readLittleEndian
        // expects.
        auto value = juce::ByteOrder::swapIfBigEndian (fields[i]);
        block.copyFrom (&value, i * sizeof (juce::uint32), sizeof (juce::uint32));
    }

    return block;
}
