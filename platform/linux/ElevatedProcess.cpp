#include "platform/ElevatedProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace
{
    constexpr int launcherDeclined = 126;
    constexpr int launcherCouldNotRun = 127;

    /** Starts a program without a shell, so that no argument is ever interpreted.
        Returns the process id, or -1.
    */
    pid_t spawn (const juce::StringArray& command)
    {
        if (command.isEmpty() || command[0].isEmpty())
            return -1;

        std::vector<std::string> arguments;

        for (auto& argument : command)
            arguments.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& argument : arguments)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        pid_t pid = -1;
        auto result = command[0].containsChar ('/')
                        ? posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                        : posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ);

        return result == 0 ? pid : -1;
    }

    /** The exit code, 128 + the signal for a process that was killed, or -1. */
    int waitForExit (pid_t pid)
    {
        int status = 0;

        while (waitpid (pid, &status, 0) < 0)
            if (errno != EINTR)
                return -1;

        if (WIFEXITED (status))
            return WEXITSTATUS (status);

        if (WIFSIGNALED (status))
            return 128 + WTERMSIG (status);

        return -1;
    }
}

//==============================================================================
ElevatedProcess::Outcome ElevatedProcess::run (const juce::StringArray& command, int& exitCode)
{
    auto launcher = juce::SystemStats::getEnvironmentVariable ("PELIO_ELEVATE", {});

    if (launcher.isEmpty())
        launcher = "pkexec";

    juce::StringArray launch (launcher);
    launch.addArray (command);

    auto pid = spawn (launch);

    if (pid < 0)
        return Outcome::couldNotStart;

    exitCode = waitForExit (pid);

    if (exitCode == launcherDeclined)
        return Outcome::declined;

    if (exitCode == launcherCouldNotRun || exitCode < 0)
        return Outcome::couldNotStart;

    return Outcome::finished;
}

int ElevatedProcess::runAndWait (const juce::StringArray& command)
{
    auto pid = spawn (command);
    return pid < 0 ? -1 : waitForExit (pid);
}

juce::StringArray ElevatedProcess::getScriptCommand (const juce::File& script)
{
    return { "/bin/sh", script.getFullPathName() };
}

int ElevatedProcess::runScript (const juce::File& script)
{
    return runAndWait (getScriptCommand (script));
}

juce::File ElevatedProcess::createPrivateFolder (const juce::File& parent)
{
    if (! parent.isDirectory() && ! parent.createDirectory())
        return {};

    auto pattern = parent.getChildFile ("pelio-elevated-XXXXXX").getFullPathName().toStdString();

    if (mkdtemp (pattern.data()) == nullptr)
        return {};

    return juce::File (juce::String::fromUTF8 (pattern.c_str()));
}
