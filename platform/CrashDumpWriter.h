#pragma once

#include <juce_core/juce_core.h>

/**
    Writes a crash dump in the minidump format (see MinidumpFormat.h) when the
    process dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT),
    then lets the signal end the process as it would have without us.

    install() builds the whole dump except the crash's own facts into a fixed
    buffer, so the handler needs no allocation: it fills in the signal, the
    registers and the return addresses and writes the buffer with open, write
    and close. The handler runs on an alternate signal stack on the thread that
    called install(), so that a stack overflow there still leaves a dump.

    install() is called on the message thread at start-up, before any thread
    might crash; the handler runs on whichever thread crashed.
*/
class CrashDumpWriter
{
public:
    /** Prepares a dump of this executable at the given version ("3.0.19") into the
        file, which is created new at the crash (an existing file or link there
        means no dump), and installs the handler. Returns false when the path is
        too long or the handler could not be installed.
    */
    static bool install (const juce::File& dumpFile, const juce::String& version);

private:
    CrashDumpWriter() = delete;
};
