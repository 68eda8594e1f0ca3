/*
 * Tests reading a file version from a fixed version block embedded in a binary. makeFixedFileInfo
 * builds the 52-byte block, and getFileVersion scans a file for one. It returns major.minor.build
 * as text, or empty text when it finds no complete block.
 */
#include "platform/VersionResource.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
    /** Bytes that look like a binary: code-like filler around the given blocks. */
    juce::File makeBinary (const juce::String& name, std::initializer_list<juce::MemoryBlock> blocks)
    {
        juce::MemoryOutputStream stream;
        // A fixed seed makes the filler the same on every run.
        juce::Random random (42);

        for (auto& block : blocks)
        {
            // 1001 filler bytes place each block at an offset that is not a multiple of four.
            for (int i = 0; i < 1001; ++i)
                stream.writeByte ((char) random.nextInt (256));

            stream << block;
        }

        for (int i = 0; i < 333; ++i)
            stream.writeByte ((char) random.nextInt (256));

        auto file = test::makeFolder ("binaries").getChildFile (name);
        file.replaceWithData (stream.getData(), stream.getDataSize());
        return file;
    }
}

TEST (VersionResource, ReadsMajorMinorAndBuildFromTheEmbeddedBlock)
{
    auto binary = makeBinary ("Tarsel.dll", { VersionResource::makeFixedFileInfo (4, 10, 2, 7) });
    // The fourth number given to the block is left out of the version text.
    EXPECT_EQ (VersionResource::getFileVersion (binary), "4.10.2");

    auto large = makeBinary ("large.dll", { VersionResource::makeFixedFileInfo (65535, 0, 65535, 65535) });
    // 65535 fills each 16-bit field to its maximum and still reads back.
    EXPECT_EQ (VersionResource::getFileVersion (large), "65535.0.65535");
}

TEST (VersionResource, TheBlockStartsWithTheSignatureAndTheStructureVersion)
{
    auto block = VersionResource::makeFixedFileInfo (1, 2, 3, 4);
    ASSERT_EQ (block.getSize(), 52u);

    auto* bytes = static_cast<const juce::uint8*> (block.getData());
    // Each word is read little-endian: first the signature, then the structure version.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0xFEEF04BDu);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), 0x00010000u);
    // Bytes 8 to 15 hold the numbers in pairs, with the first of each pair in the high half: 1 and
    // 2 give 0x00010002, and 3 and 4 give 0x00030004.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 8), 0x00010002u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 12), 0x00030004u);

    // A signature without the structure version is not a block; the real one after it counts.
    juce::MemoryBlock decoy (block);
    // Changing one byte of the structure version leaves the signature intact, so the scanner must
    // check both before it accepts a block.
    decoy[4] = 0x7f;
    auto binary = makeBinary ("decoy.dll", { decoy, VersionResource::makeFixedFileInfo (2, 0, 1, 0) });
    EXPECT_EQ (VersionResource::getFileVersion (binary), "2.0.1");
}

TEST (VersionResource, FilesWithoutACompleteBlockHaveNoVersion)
{
    auto block = VersionResource::makeFixedFileInfo (4, 5, 0, 0);
    auto cutShort = test::makeFolder ("cut").getChildFile ("cut.dll");
    // 51 bytes, one short of a complete block.
    cutShort.replaceWithData (block.getData(), 51);

    EXPECT_EQ (VersionResource::getFileVersion (makeBinary ("plain.dll", {})), "");
    EXPECT_EQ (VersionResource::getFileVersion (cutShort), "");
    EXPECT_EQ (VersionResource::getFileVersion (cutShort.getSiblingFile ("missing.dll")), "");
    // A directory, not a file, also yields empty text.
    EXPECT_EQ (VersionResource::getFileVersion (cutShort.getParentDirectory()), "");
}
