#include "products/jobs/Crc32cHardware.h"

#include "products/jobs/Filesystem.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace product::Filesystem
{

#if defined(__x86_64__)

namespace
{
    /*  The CRC register is a polynomial over GF(2) of degree below 32, kept
        reflected: bit 31 holds the coefficient of x^0 and bit 0 that of x^31,
        so a shift right by one is a multiplication by x, reduced by adding the
        polynomial whenever a coefficient of x^32 falls out.
    */
    constexpr juce::uint32 polynomial = 0x82F63B78u;
    constexpr juce::uint32 one = 0x80000000u;

    juce::uint32 multiply (juce::uint32 a, juce::uint32 b) noexcept
    {
        juce::uint32 product = 0;

        // b runs through b, b x, b x^2, ... while the coefficients of a pick the terms.
        for (auto term = one; term != 0; term >>= 1)
        {
            if ((a & term) != 0)
                product ^= b;

            b = (b & 1) != 0 ? (b >> 1) ^ polynomial : b >> 1;
        }

        return product;
    }

    juce::uint32 powerOfX (juce::uint64 exponent) noexcept
    {
        auto result = one;
        auto square = one >> 1; // x

        for (; exponent != 0; exponent >>= 1)
        {
            if ((exponent & 1) != 0)
                result = multiply (result, square);

            square = multiply (square, square);
        }

        return result;
    }

    /*  Feeding a run of n zero bytes into the register (without the usual
        complements) multiplies it by x^(8n). The product is linear in the
        register, so four tables of 256 entries, one per register byte, give it
        for any value in four lookups.

        This is what joins the interleaved streams: with R(s, M) the register
        after message M from state s, R(s, A B) = R(s, A) x^(8|B|) + R(0, B).
    */
    struct ZeroRun
    {
        explicit ZeroRun (size_t numBytes) noexcept
        {
            const auto factor = powerOfX (8 * (juce::uint64) numBytes);

            for (size_t byte = 0; byte < tables.size(); ++byte)
                for (juce::uint32 value = 0; value < 256; ++value)
                    tables[byte][value] = multiply (value << (8 * byte), factor);
        }

        juce::uint32 apply (juce::uint32 crc) const noexcept
        {
            return tables[0][crc & 0xff] ^ tables[1][(crc >> 8) & 0xff]
                   ^ tables[2][(crc >> 16) & 0xff] ^ tables[3][crc >> 24];
        }

        std::array<std::array<juce::uint32, 256>, 4> tables {};
    };

    // Long streams for bulk data, short ones so that a few hundred bytes still
    // run interleaved: what the long streams leave (less than three times their
    // length) goes to the short ones, and what those leave to single words and
    // bytes. Lengths are multiples of eight.
    struct Interleave
    {
        size_t streamBytes;
        ZeroRun run;
    };

    const std::array<Interleave, 2>& getInterleaves() noexcept
    {
        static const std::array<Interleave, 2> interleaves { { { 8192, ZeroRun (8192) },
                                                               { 256, ZeroRun (256) } } };
        return interleaves;
    }

    inline juce::uint64 readWord (const juce::uint8* bytes) noexcept
    {
        juce::uint64 word;
        std::memcpy (&word, bytes, sizeof (word));
        return word;
    }
} // namespace

bool hasHardwareCrc32c() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("sse4.2") != 0;
}

// Only this function is compiled for SSE4.2; the rest of the program stays
// baseline x86-64 and calls it only after hasHardwareCrc32c() said yes.
[[gnu::target ("sse4.2")]] juce::uint32 crc32cHardware (const void* data, size_t numBytes, juce::uint32 previous) noexcept
{
    auto* bytes = static_cast<const juce::uint8*> (data);
    juce::uint64 crc = ~previous;

    while (numBytes > 0 && (reinterpret_cast<std::uintptr_t> (bytes) & 7) != 0)
    {
        crc = _mm_crc32_u8 ((juce::uint32) crc, *bytes++);
        --numBytes;
    }

    for (auto& interleave : getInterleaves())
    {
        const auto length = interleave.streamBytes;

        while (numBytes >= 3 * length)
        {
            juce::uint64 first = crc, second = 0, third = 0;

            for (size_t i = 0; i < length; i += 8)
            {
                first = _mm_crc32_u64 (first, readWord (bytes + i));
                second = _mm_crc32_u64 (second, readWord (bytes + length + i));
                third = _mm_crc32_u64 (third, readWord (bytes + 2 * length + i));
            }

            crc = interleave.run.apply (interleave.run.apply ((juce::uint32) first) ^ (juce::uint32) second)
                  ^ (juce::uint32) third;

            bytes += 3 * length;
            numBytes -= 3 * length;
        }
    }

    for (; numBytes >= 8; numBytes -= 8, bytes += 8)
        crc = _mm_crc32_u64 (crc, readWord (bytes));

    while (numBytes-- > 0)
        crc = _mm_crc32_u8 ((juce::uint32) crc, *bytes++);

    return ~(juce::uint32) crc;
}

#else

bool hasHardwareCrc32c() noexcept
{
    return false;
}

juce::uint32 crc32cHardware (const void* data, size_t numBytes, juce::uint32 previous) noexcept
{
    return crc32cPortable (data, numBytes, previous);
}

#endif

} // namespace product::Filesystem
