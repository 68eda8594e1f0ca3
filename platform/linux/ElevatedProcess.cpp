#include "platform/ElevatedProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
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

juce::StringArray ElevatedProcess::getScriptCommand (const juce::File& script, const juce::String& sha256)
{
    // One line (launchers may log their arguments line by line). The text is read once
    // into a variable; the digest is taken of that variable and the same variable runs.
    // The "x" keeps trailing line breaks, which command substitution would drop.
    static const char* const verifier =
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin; export PATH; "
        "script=$(cat -- \"$1\" && printf x) || exit 1; script=${script%x}; "
        "digest=$(printf '%s' \"$script\" | sha256sum) || exit 1; "
        "if [ \"${digest%% *}\" != \"$2\" ]; then echo 'The script changed after it was written.' >&2; exit 1; fi; "
        "eval \"$script\"";

    return { "/bin/sh", "-c", verifier, "sh", script.getFullPathName(), sha256 };
}

int ElevatedProcess::runScriptText (const std::string& text)
{
    // A sealed memory file that only this process holds: nobody can change it between
    // here and the shell's reading it.
    auto memory = memfd_create ("pelio-elevated-script", MFD_CLOEXEC | MFD_ALLOW_SEALING);

    if (memory < 0)
        return -1;

    bool ok = true;

    for (size_t written = 0; ok && written < text.size();)
    {
        auto result = write (memory, text.data() + written, text.size() - written);

        if (result < 0 && errno == EINTR)
            continue;

        ok = result > 0;

        if (ok)
            written += (size_t) result;
    }

    ok = ok && fcntl (memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;

    // The shell finds the text at a fixed descriptor of its own.
    constexpr int scriptDescriptor = 9;
    int exitCode = -1;
    posix_spawn_file_actions_t actions;

    if (ok && posix_spawn_file_actions_init (&actions) == 0)
    {
        auto source = memory;

        if (source == scriptDescriptor)
            source = fcntl (memory, F_DUPFD_CLOEXEC, scriptDescriptor + 1);

        if (source >= 0 && posix_spawn_file_actions_adddup2 (&actions, source, scriptDescriptor) == 0)
        {
            char shell[] = "/bin/sh";
            char path[] = "/dev/fd/9";
            char* argv[] = { shell, path, nullptr };
            pid_t pid = -1;

            if (posix_spawn (&pid, shell, &actions, nullptr, argv, environ) == 0)
                exitCode = waitForExit (pid);
        }

        if (source >= 0 && source != memory)
            close (source);

        posix_spawn_file_actions_destroy (&actions);
    }

    close (memory);
    return exitCode;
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
