#pragma once

#include <juce_core/juce_core.h>

/**
    Byte counts as people read them: divided by 1000 per unit step (at most
    eight steps), with a given number of decimals and one of the units
    " ", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB".

    With shortenWholeNumbers, ".0 " becomes " ", so 5000000000 reads "5 GB".
    Negative amounts get a leading "-". Any thread may call it.
*/
class SizeText
{
public:
    static juce::String format (juce::int64 bytes, int decimals = 1, bool shortenWholeNumbers = true);

private:
    SizeText() = delete;
};
