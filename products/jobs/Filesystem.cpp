/*
 * Computes CRC-32C checksums, through either a hardware routine or a portable table-driven
 * version, choosing between them once per run. The portable version consumes eight bytes per step
 * using eight 256-entry tables built on first use.
 */
#include "products/jobs/Filesystem.h"

#include <array>

namespace product::Filesystem
{

namespace
{
    // Eight tables let the loop consume eight bytes per step; table 0 is the
    // classic byte-at-a-time table.
    using Tables = std::array<std::array<juce::uint32, 256>, 8>;

    Tables makeTables() noexcept
    {
        Tables tables {};

        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto crc = i;

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;

            tables[0][i] = crc;
        }

        for (size_t t = 1; t < tables.size(); ++t)
            for (size_t i = 0; i < 256; ++i)
                tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xff];

        return tables;
    }

    const Tables& getTables() noexcept
    {
        // Built by the first call only; static local initialisation runs once, even across
        // threads.
        static const Tables tables = makeTables();
        return tables;
    }
}

juce::uint32 crc32cPortable (const void* data, size_t numBytes, juce::uint32 previous) noexcept
{
    auto& t = getTables();
    auto* bytes = static_cast<const juce::uint8*> (data);
    // Inverting on entry and on exit lets a result be passed back as previous to continue over the
    // next buffer. With zero bytes, previous comes back unchanged.
    auto crc = ~previous;

    while (numBytes >= 8)
    {
        // The bytes are assembled little-endian by hand, so the result does not depend on the
        // host's byte order or on alignment.
        auto low  = crc ^ (juce::uint32 (bytes[0]) | juce::uint32 (bytes[1]) << 8 | juce::uint32 (bytes[2]) << 16 | juce::uint32 (bytes[3]) << 24);
        auto high =        juce::uint32 (bytes[4]) | juce::uint32 (bytes[5]) << 8 | juce::uint32 (bytes[6]) << 16 | juce::uint32 (bytes[7]) << 24;

        crc = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^ t[4][low >> 24]
            ^ t[3][high & 0xff] ^ t[2][(high >> 8) & 0xff] ^ t[1][(high >> 16) & 0xff] ^ t[0][high >> 24];

        bytes += 8;
        numBytes -= 8;
    }

    while (numBytes-- > 0)
        crc = t[0][(crc ^ *bytes++) & 0xff] ^ (crc >> 8);

    return ~crc;
}

juce::uint32 crc32c (const void* data, size_t numBytes, juce::uint32 previous) noexcept
{
    // Chosen once: the processor does not change while we run.
    static const auto implementation = hasHardwareCrc32c() ? crc32cHardware : crc32cPortable;
    return implementation (data, numBytes, previous);
}

} // namespace product::Filesystem
