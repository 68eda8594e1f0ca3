#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace Orvo
{

/**
    Writes a crash dump when the process dies of a fatal signal, and at a later
    start uploads the dumps of this version, zipped, to the content server.

    setup() and startUpload() are called on the message thread; the upload runs
    on the reporter's own thread and the completion on the message thread.
*/
class CrashReporter  : private juce::Thread,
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

    /** After the delay, uploads the dumps of this version modified after lastUpload. */
    void startUpload (int delayMilliseconds, juce::Time lastUpload, Completion completion);

private:
    void run() override;
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrashReporter)
};

} // namespace Orvo
