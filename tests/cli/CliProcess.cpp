/*
 * Implements runCli with POSIX pipes, fork and execv. The child gets three pipes as its standard
 * streams, plus the environment overrides. The parent writes all the input and closes it, then
 * drains standard output and standard error together with poll until both pipes close, and finally
 * reaps the child. A 240-second guard kills a client that never ends and notes this in the error
 * text.
 */
#include "tests/cli/CliProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test
{

CliRun runCli (const juce::StringArray& arguments,
               const std::string& input,
               const std::map<std::string, std::string>& environmentOverrides)
{
    CliRun run;
    // Each pair is read end then write end. O_CLOEXEC keeps the original descriptors out of the
    // executed program, while the dup2 copies in the child stay open across execv.
    int in[2], out[2], err[2];

    if (pipe2 (in, O_CLOEXEC) != 0 || pipe2 (out, O_CLOEXEC) != 0 || pipe2 (err, O_CLOEXEC) != 0)
        return run;

    // argv[0] is the client binary's path. argv below points into these strings, so they must stay
    // alive until execv.
    std::vector<std::string> argumentStrings { PELIO_CLI_BINARY };

    for (auto& a : arguments)
        argumentStrings.push_back (a.toStdString());

    std::vector<char*> argv;

    for (auto& a : argumentStrings)
        argv.push_back (a.data());

    // execv needs the array to end with a null pointer.
    argv.push_back (nullptr);

    auto pid = fork();

    if (pid < 0)
        return run;

    if (pid == 0)
    {
        dup2 (in[0], STDIN_FILENO);
        dup2 (out[1], STDOUT_FILENO);
        dup2 (err[1], STDERR_FILENO);

        // setenv in the child changes only the child's environment, which execv passes on. The
        // test process keeps its own environment.
        for (auto& [name, value] : environmentOverrides)
            setenv (name.c_str(), value.c_str(), 1);

        execv (argv[0], argv.data());
        // Reached only when execv failed. 127 is the shell's code for a command that could not
        // run, and _exit skips the atexit handlers inherited from the test process.
        _exit (127);
    }

    // The parent closes the ends it does not use. With out[1] or err[1] still open here, the reads
    // below would never see end of file.
    close (in[0]);
    close (out[1]);
    close (err[1]);

    // The child may end without reading its input; writing must not kill us then.
    auto previous = signal (SIGPIPE, SIG_IGN);
    size_t written = 0;

    while (written < input.size())
    {
        auto n = write (in[1], input.data() + written, input.size() - written);

        // Retries a write that a signal interrupted.
        if (n < 0 && errno == EINTR)
            continue;

        // Any other error, such as EPIPE once the child has closed its input, stops writing, and
        // the rest of the input is dropped.
        if (n <= 0)
            break;

        written += (size_t) n;
    }

    // Closing the pipe gives the child end of input, for example after a single password line.
    close (in[1]);
    signal (SIGPIPE, previous);

    std::string outText, errText;
    // Both pipes are polled together, so a child filling one pipe while the parent waits on the
    // other cannot stall both sides.
    pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
    int open = 2;

    // Only a guard against a client that hangs, so that the suite reports it
    // instead of waiting for the test's own time-out; nothing is timed.
    auto giveUpAt = juce::Time::getMillisecondCounter() + 240000u;
    bool killed = false;

    while (open > 0)
    {
        if (! killed && juce::Time::getMillisecondCounter() > giveUpAt)
        {
            // After the kill the pipes close, so the loop still ends by draining them.
            kill (pid, SIGKILL);
            killed = true;
        }

        // The one-second timeout lets the guard above run even while the child prints nothing.
        auto ready = poll (fds, 2, 1000);

        if (ready == 0)
            continue;

        if (ready < 0)
        {
            if (errno == EINTR)
                continue;

            break;
        }

        for (int i = 0; i < 2; ++i)
        {
            // A closed pipe has fd set to -1, which poll ignores.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;

            char buffer[4096];
            auto n = read (fds[i].fd, buffer, sizeof (buffer));

            if (n > 0)
            {
                (i == 0 ? outText : errText).append (buffer, (size_t) n);
            }
            else if (n == 0 || errno != EINTR)
            {
                close (fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }

    int status = 0;

    // The child is reaped only after both pipes have closed, retrying when a signal interrupts
    // waitpid.
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    // A child ended by a signal, including the guard's SIGKILL, gives -1.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.out = juce::String::fromUTF8 (outText.data(), (int) outText.size());
    run.err = juce::String::fromUTF8 (errText.data(), (int) errText.size());

    if (killed)
        run.err << "\n(pelio-cli did not end and was killed)";

    return run;
}

} // namespace test
