/*
 * Checks SizeText::format against a table of byte counts, decimal places and the shorten flag. The
 * table covers unit steps of 1000, rounding, both extremes of a 64-bit count, and negative sizes.
 */
#include "products/SizeText.h"

#include <gtest/gtest.h>

TEST (SizeText, UnitStepsDecimalsAndSigns)
{
    struct Case { juce::int64 bytes; int decimals; bool shorten; const char* text; };

    // Plain bytes have an empty unit, which leaves a trailing space. With one decimal, shorten
    // drops a trailing ".0" ("5 GB" against "5.0 GB"), yet with two decimals "5.00 GB" keeps its
    // zeros. With 0 decimals, 1500 rounds up to "2 kB".
    const Case cases[] = {
        { 0,                          1, true,  "0 " },
        { 512,                        1, true,  "512 " },
        { 999,                        1, true,  "999 " },
        { 1000,                       1, true,  "1 kB" },
        { 1050,                       1, true,  "1.1 kB" },       // rounded, not truncated
        { 1500,                       1, true,  "1.5 kB" },
        { 999999,                     1, true,  "1000 kB" },      // divided while at least 1000, then rounded
        { 1000000,                    1, true,  "1 MB" },
        { 5000000000,                 1, true,  "5 GB" },
        { 5000000000,                 1, false, "5.0 GB" },
        { 5250000000,                 2, true,  "5.25 GB" },
        { 5000000000,                 2, true,  "5.00 GB" },
        { 1234567890123,              1, true,  "1.2 TB" },
        { 1000000000000000,           1, true,  "1 PB" },
        { 1000000000000000000,        1, true,  "1 EB" },
        { std::numeric_limits<juce::int64>::max(), 1, true, "9.2 EB" },
        { -1500,                      1, true,  "-1.5 kB" },
        { -5000000000,                1, true,  "-5 GB" },
        { std::numeric_limits<juce::int64>::min(), 1, true, "-9.2 EB" },
        { 1500,                       0, true,  "2 kB" },
    };

    // The byte count is printed on failure to name the case.
    for (auto& c : cases)
        EXPECT_EQ (SizeText::format (c.bytes, c.decimals, c.shorten), c.text) << c.bytes;
}
