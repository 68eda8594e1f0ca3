#pragma once

#include <juce_core/juce_core.h>

/**
    The version that a binary carries in its fixed file-information block: the
    structure that starts with the signature 0xFEEF04BD, followed by the
    structure version 0x00010000 and the file version as two 32-bit numbers
    (major << 16 | minor, build << 16 | revision), all little-endian.

    Binaries of any format may embed the block; it is found by scanning.

    Any thread may call these functions.
*/
class VersionResource
{
public:
    //==============================================================================
    /** The file version as "major.minor.build", or an empty string when the file
        cannot be read or holds no block.
    */
    static juce::String getFileVersion (const juce::File& binary);

    /** A complete fixed file-information block (52 bytes) carrying the given version as
        both file and product version, for binaries and reports that should carry one.
    */
    static juce::MemoryBlock makeFixedFileInfo (int major, int minor, int build, int revision);

private:
    VersionResource() = delete;
};
