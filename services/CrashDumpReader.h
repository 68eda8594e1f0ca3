#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace Orvo
{

/**
    Reads what the crash reporter needs from a minidump held in memory: the
    stream types, the modules with their names and file versions, and the
    exception stream's signal and return addresses.

    Every offset is checked against the dump's size before it is read; a dump
    whose header, directory or lists run past its end is not readable, and the
    walk stops there.

    Any thread; a reader holds no state.
*/
struct CrashDumpReader
{
    struct Module
    {
        juce::String name;
        juce::String version; // major.minor.build of the fixed file information; "" without one
    };

    struct Contents
    {
        bool readable = false;
        juce::Array<juce::uint32> streamTypes;
        std::vector<Module> modules;

        bool hasException = false;
        juce::uint32 exceptionCode = 0;
        juce::uint64 exceptionAddress = 0;
        juce::uint32 registerCount = 0;
        juce::Array<juce::uint64> returnAddresses;
    };

    /** Reads the dump; Contents::readable is false for anything but a whole minidump. */
    static Contents read (const void* data, size_t size);

    /** True when a module's version equals the version and its name contains the filter. */
    static bool matches (const Contents& contents, const juce::String& version, const juce::String& moduleFilter);
};

} // namespace Orvo
