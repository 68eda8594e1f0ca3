#pragma once

#include <juce_core/juce_core.h>

/**
    The version of the running operating system, as numbers.

    Any thread may call these functions.
*/
class SystemVersion
{
public:
    /** The system's version as "major.minor.build": on Linux the first three numbers
        of the kernel release ("6.1.0" for "6.1.0-18-amd64"); "0.0.0" when unknown.
    */
    static juce::String getVersionNumbers();

    /** The first three numbers of a release text, missing ones as 0: "5.15" gives
        "5.15.0", text that does not start with a number "0.0.0".
    */
    static juce::String formatVersionNumbers (const juce::String& release);

private:
    SystemVersion() = delete;
};
