#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>

namespace Orvo
{

class CurlInputStream;

/**
    Writes a crash dump when the process dies of a fatal signal, and at a later
    start uploads the dumps of this version, zipped, to the content server.

    setup() and startUpload() are called on the message thread; the upload runs
    on the reporter's own thread and the completion on the message thread. The
    destructor (message thread) cancels a running upload and waits for the thread.
*/
class CrashReporter : private juce::Thread,
                      private juce::Timer
{
public:
    CrashReporter();
    ~CrashReporter() override;

    /** Called on the message thread after an upload run with whether every new
        dump went up and the modification time of the newest that did.
    */
    using Completion = std::function<void (bool ok, juce::Time newest)>;

    /** Stores the texts and, with a dump folder, makes it, fixes this run's dump
        file name and installs the fatal-signal handler.
    */
    void setup (const juce::String& product,
                const juce::String& applicationName,
                const juce::String& version,
                const juce::String& dumpFolder,
                int userId,
                const juce::String& uploadUrl);

    /** After the delay, uploads the dumps of this version modified after lastUpload.
        Ignored while an upload run is still going.
    */
    void startUpload (int delayMilliseconds, juce::Time lastUpload, Completion completion);

    /** The file this run's crash would be written to; empty before setup() with a folder. */
    juce::File getDumpFile() const { return dumpFile; }

    /** The dumps in the dump folders that a module of this version wrote, oldest first. */
    juce::Array<juce::File> findDumpsOfThisVersion() const;

private:
    //==============================================================================
    void run() override;
    void timerCallback() override;

    bool uploadDump (const juce::File& dump);
    bool sendUpload (const juce::File& dump, const juce::MemoryBlock& zip);
    void cancelUpload();

    //==============================================================================
    Completion completion;
    juce::Time lastUpload;
    juce::String product, applicationName, version, moduleFilter, uploadUrl;
    int userId = 0;
    juce::StringArray dumpFolders;
    juce::File dumpFile;

    std::mutex streamLock;
    CurlInputStream* activeStream = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CrashReporter)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrashReporter)
};

} // namespace Orvo
