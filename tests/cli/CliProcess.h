#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace test
{

/** What a run of pelio-cli printed and how it ended. */
struct CliRun
{
    int exitCode = -1; // -1: it could not start or was killed by a signal
    juce::String out, err; // standard output and standard error
};

/** Runs the built pelio-cli with the arguments (no shell), writes input to its
    standard input and closes it, and waits for it. It inherits this process's
    environment (sandbox root, server addresses, certificate authority); the
    overrides replace single variables.
*/
CliRun runCli (const juce::StringArray& arguments,
               const std::string& input = {},
               const std::map<std::string, std::string>& environmentOverrides = {});

} // namespace test
