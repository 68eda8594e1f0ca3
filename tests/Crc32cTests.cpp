/*
 * Checks the CRC-32C functions of the filesystem code. A parameterized suite runs known values and
 * continuation checks over the dispatching, portable and hardware entry points. Three further
 * tests compare the hardware path with the portable one over many lengths, start offsets, chained
 * blocks and starting values. Each checksum takes a previous value, so a run of calls over
 * consecutive pieces must give the checksum of the whole. Tests that need the processor's CRC-32C
 * instruction are marked skipped when hasHardwareCrc32c reports none.
 */
#include "products/jobs/Filesystem.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using Checksum = juce::uint32 (*) (const void*, size_t, juce::uint32) noexcept;

// One entry of the parameterized suite: a label used in test names and printed output, the
// function under test, and whether it can run only where the processor has the instruction.
struct Implementation
{
    const char* name;
    Checksum checksum;
    bool needsHardware;
};

const Implementation implementations[] = {
    { "dispatching", product::Filesystem::crc32c, false },
    { "portable", product::Filesystem::crc32cPortable, false },
    { "hardware", product::Filesystem::crc32cHardware, true },
};

// Lets googletest print a parameter by its label instead of dumping the struct's bytes.
void PrintTo (const Implementation& implementation, std::ostream* stream)
{
    *stream << implementation.name;
}

std::vector<juce::uint8> randomBytes (size_t numBytes, std::mt19937& generator)
{
    std::vector<juce::uint8> bytes (numBytes);
    std::uniform_int_distribution<int> byte (0, 255);

    for (auto& b : bytes)
        b = (juce::uint8) byte (generator);

    return bytes;
}

class Crc32cImplementation : public testing::TestWithParam<Implementation>
{
protected:
    // Skipping in SetUp keeps the hardware entry's body from running on a processor without the
    // instruction, while the other two entries still run.
    void SetUp() override
    {
        if (GetParam().needsHardware && ! product::Filesystem::hasHardwareCrc32c())
            GTEST_SKIP() << "this processor has no CRC-32C instruction";
    }

    // The default previous value of 0 starts a fresh checksum; passing an earlier result continues
    // it.
    juce::uint32 checksum (const void* data, size_t numBytes, juce::uint32 previous = 0) const
    {
        return GetParam().checksum (data, numBytes, previous);
    }
};

void skipWithoutHardware()
{
    // Marks the current test as skipped when the processor lacks the instruction.
    if (! product::Filesystem::hasHardwareCrc32c())
        GTEST_SKIP() << "this processor has no CRC-32C instruction";
}
} // namespace

//==============================================================================
TEST_P (Crc32cImplementation, PublishedValuesAndContinuation)
{
    EXPECT_EQ (checksum ("123456789", 9), 0xE3069283u);
    EXPECT_EQ (checksum ("", 0), 0u);
    // With zero bytes the previous value must come back unchanged, even when the pointer is null.
    EXPECT_EQ (checksum (nullptr, 0, 0x12345678u), 0x12345678u);

    std::string zeros (32, '\0');
    EXPECT_EQ (checksum (zeros.data(), zeros.size()), 0x8A9136AAu); // RFC 3720 test vector

    std::string ones (32, '\xff');
    EXPECT_EQ (checksum (ones.data(), ones.size()), 0x62A8AB43u); // RFC 3720 test vector

    // Any split of the data gives the checksum of the whole.
    std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    auto whole = checksum (text.data(), text.size());

    // split runs from 0 to the full size, so both an empty first piece (checksum 0) and an empty
    // second piece are covered. For example, split 10 checksums bytes 0 to 9, then continues over
    // the rest from that value.
    for (size_t split = 0; split <= text.size(); ++split)
        EXPECT_EQ (checksum (text.data() + split, text.size() - split, checksum (text.data(), split)), whole) << split;
}

// The lambda names each instance after its label, giving tests such as
// Crc32c/Crc32cImplementation.PublishedValuesAndContinuation/hardware.
INSTANTIATE_TEST_SUITE_P (Crc32c, Crc32cImplementation, testing::ValuesIn (implementations), [] (const testing::TestParamInfo<Implementation>& parameter)
                          { return std::string (parameter.param.name); });

//==============================================================================
// The hardware code takes different paths by length (single bytes up to a word
// boundary, three interleaved streams of two lengths, single words, a byte
// tail); every length and start address below must agree with the tables.
TEST (Crc32c, HardwareMatchesPortableAtEveryLengthAndAlignment)
{
    skipWithoutHardware();

    // A fixed seed makes the buffer, and so any failure, the same on every run.
    std::mt19937 generator (20261213);
    auto buffer = randomBytes (80000, generator);

    std::vector<size_t> lengths;

    // Every length from 0 to 3100 runs through each short path and the switches between them.
    for (size_t length = 0; length <= 3100; ++length)
        lengths.push_back (length);

    // Around whole numbers of long interleaved blocks, with and without short
    // blocks, words and bytes after them.
    for (size_t blocks = 1; blocks <= 3; ++blocks)
        for (int offset : { -769, -768, -9, -8, -1, 0, 1, 7, 8, 9, 767, 768, 769, 1543 })
            lengths.push_back ((size_t) ((int) blocks * 3 * 8192 + offset));

    int mismatches = 0;

    for (auto length : lengths)
    {
        // Shifting the start by 0 to 15 bytes gives the hardware code different starting positions
        // relative to its word boundaries.
        for (size_t alignment = 0; alignment < 16; ++alignment)
        {
            auto* start = buffer.data() + alignment;
            auto expected = product::Filesystem::crc32cPortable (start, length, 0);
            auto actual = product::Filesystem::crc32cHardware (start, length, 0);

            // Every mismatch is counted, but only the first five are reported, so a broken path
            // does not flood the output across thousands of cases.
            if (actual != expected && mismatches++ < 5)
                ADD_FAILURE() << "length " << length << " alignment " << alignment << ": hardware "
                              << std::hex << actual << ", portable " << expected;
        }
    }

    EXPECT_EQ (mismatches, 0);
}

TEST (Crc32c, HardwareMatchesPortableChainedOverRandomBlocks)
{
    skipWithoutHardware();

    std::mt19937 generator (3720);
    auto buffer = randomBytes (1 << 20, generator);
    auto whole = product::Filesystem::crc32cPortable (buffer.data(), buffer.size(), 0);

    for (int run = 0; run < 20; ++run)
    {
        // Mostly short blocks, some long enough for the long interleaved streams.
        std::uniform_int_distribution<size_t> shortBlock (0, 2000), longBlock (0, 120000), pick (0, 3);

        juce::uint32 hardware = 0, portable = 0;
        size_t position = 0;

        while (position < buffer.size())
        {
            // pick is 0 one time in four, which chooses a long block of up to 120000 bytes; min
            // trims the last block to what is left. A size of 0 can occur and must leave both
            // values unchanged.
            auto size = std::min (buffer.size() - position, pick (generator) == 0 ? longBlock (generator) : shortBlock (generator));
            hardware = product::Filesystem::crc32cHardware (buffer.data() + position, size, hardware);
            portable = product::Filesystem::crc32cPortable (buffer.data() + position, size, portable);
            // ASSERT stops at the first diverging block, so its position is reported rather than
            // every later one.
            ASSERT_EQ (hardware, portable) << "run " << run << ", block at " << position << " of " << size << " bytes";
            position += size;
        }

        // However the buffer was cut, the chained result must equal the portable checksum of the
        // whole 1 MiB.
        EXPECT_EQ (hardware, whole) << "run " << run;
    }
}

TEST (Crc32c, HardwareMatchesPortableFromAnyPreviousValue)
{
    skipWithoutHardware();

    std::mt19937 generator (82);
    auto buffer = randomBytes (30000, generator);

    // 3 * 8192 + 13 = 24589 bytes reaches the long interleaved path and still fits the 30000-byte
    // buffer.
    for (auto length : { (size_t) 1, (size_t) 8, (size_t) 777, (size_t) 3 * 8192 + 13 })
    {
        for (int i = 0; i < 50; ++i)
        {
            // Random previous values check that both paths fold in any starting value the same
            // way, not only 0.
            auto previous = (juce::uint32) generator();
            EXPECT_EQ (product::Filesystem::crc32cHardware (buffer.data(), length, previous),
                       product::Filesystem::crc32cPortable (buffer.data(), length, previous))
                << "length " << length << ", previous " << std::hex << previous;
        }
    }
}
