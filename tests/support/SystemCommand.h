#pragma once

#include <juce_core/juce_core.h>

namespace test
{

/** Runs a program with arguments (no shell), waits for it, and returns its exit code,
    or -1 when it could not start. Its standard output goes to output when given (the
    framework's own start-up line goes to standard error, which is dropped).
*/
int runCommand (const juce::StringArray& command, juce::String* output = nullptr);

/** True when the tests run as root, which the mount and user cases need. */
bool isRoot();

} // namespace test
