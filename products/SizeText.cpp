/*
 * Formats a signed byte count by dividing its magnitude by 1000 up to eight times, printing it
 * with clamped decimals and a unit, and prefixing "-" for negatives.
 */
#include "products/SizeText.h"

juce::String SizeText::format (juce::int64 bytes, int decimals, bool shortenWholeNumbers)
{
    static const char* const units[] = { " ", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB" };

    // The magnitude as unsigned, so that the most negative amount has one too.
    auto magnitude = bytes < 0 ? 0 - static_cast<juce::uint64> (bytes) : static_cast<juce::uint64> (bytes);
    auto value = static_cast<double> (magnitude);
    int step = 0;

    while (value >= 1000.0 && step < 8)
    {
        value /= 1000.0;
        ++step;
    }

    // Decimals are clamped to 0..9, so 1500 with one decimal gives "1.5 kB".
    auto text = juce::String::formatted ("%.*f", juce::jlimit (0, 9, decimals), value) + units[step];

    if (shortenWholeNumbers)
        text = text.replace (".0 ", " ");

    return bytes < 0 ? "-" + text : text;
}
