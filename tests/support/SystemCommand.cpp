/*
 * Thin wrappers over JUCE's ChildProcess and the process's effective user id.
 */
#include "tests/support/SystemCommand.h"

#include <unistd.h>

namespace test
{

int runCommand (const juce::StringArray& command, juce::String* output)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return -1;

    // All output is read before the wait, so a child that writes a lot is not left blocked on a
    // full pipe.
    auto text = process.readAllProcessOutput();

    if (output != nullptr)
        *output = text;

    process.waitForProcessToFinish (-1);
    return (int) process.getExitCode();
}

bool isRoot()
{
    return geteuid() == 0;
}

} // namespace test
