/*
 * Reports the running kernel's release as three dot-separated numbers taken from uname.
 * formatVersionNumbers reads up to three leading numbers and stops at the first character that
 * does not continue the pattern. Parts that were not read stay 0. So "5.15.0-91-generic" gives
 * "5.15.0", "6.1" gives "6.1.0", and a failed uname gives "0.0.0".
 */
#include "platform/SystemVersion.h"

#include <sys/utsname.h>

juce::String SystemVersion::getVersionNumbers()
{
    struct utsname names
    {
    };

    if (::uname (&names) != 0)
        return formatVersionNumbers ({});

    return formatVersionNumbers (juce::String::fromUTF8 (names.release));
}

juce::String SystemVersion::formatVersionNumbers (const juce::String& release)
{
    int numbers[3] = { 0, 0, 0 };
    auto text = release.getCharPointer();

    for (int i = 0; i < 3; ++i)
    {
        if (! text.isDigit())
            break;

        // Kernel numbers are small; clamp anything absurd instead of overflowing.
        juce::int64 value = 0;

        while (text.isDigit())
            value = juce::jmin<juce::int64> (value * 10 + (text.getAndAdvance() - '0'), 999999);

        numbers[i] = (int) value;

        if (*text != '.')
            break;

        ++text;
    }

    return juce::String (numbers[0]) + "." + juce::String (numbers[1]) + "." + juce::String (numbers[2]);
}
