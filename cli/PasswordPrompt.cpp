/*
 * Reads a password from standard input, turning off the terminal's echo while it is typed when
 * standard input is a terminal. readLine takes bytes one at a time up to a line feed, retries
 * reads interrupted by a signal and drops a trailing carriage return. PasswordPrompt::read writes
 * the prompt to standard error, saves the terminal settings, reads, restores them, then converts
 * the bytes as UTF-8 and zeroes its local buffer.
 */
#include "cli/PasswordPrompt.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace
{
/** Reads up to a line feed; false when nothing at all could be read. */
bool readLine (std::string& line)
{
    line.clear();
    char c = 0;
    bool gotAny = false;

    for (;;)
    {
        // One byte per read, so nothing after the line feed is taken from the descriptor.
        auto n = ::read (STDIN_FILENO, &c, 1);

        if (n < 0 && errno == EINTR)
            continue;

        // End of input or a read error: a last line without a line feed still counts if any byte
        // arrived.
        if (n <= 0)
            return gotAny;

        gotAny = true;

        if (c == '\n')
            break;

        line.push_back (c);
    }

    if (! line.empty() && line.back() == '\r')
        line.pop_back();

    return true;
}
} // namespace

bool PasswordPrompt::read (const juce::String& prompt, juce::String& password)
{
    std::string line;
    bool ok = false;

    if (isatty (STDIN_FILENO))
    {
        std::fputs (prompt.toRawUTF8(), stderr);
        std::fflush (stderr);

        termios previous {};
        auto canRestore = tcgetattr (STDIN_FILENO, &previous) == 0;

        if (canRestore)
        {
            auto silent = previous;
            silent.c_lflag &= (tcflag_t) ~ECHO;
            // ECHONL still echoes the Enter key, so later output starts below the prompt.
            silent.c_lflag |= ECHONL;
            tcsetattr (STDIN_FILENO, TCSAFLUSH, &silent);
        }

        ok = readLine (line);

        if (canRestore)
            tcsetattr (STDIN_FILENO, TCSAFLUSH, &previous);
        else
            std::fputs ("\n", stderr);
    }
    else
    {
        ok = readLine (line);
    }

    password = juce::String::fromUTF8 (line.data(), (int) line.size());
    // Overwrites the raw password bytes before the local string releases them.
    std::fill (line.begin(), line.end(), '\0');
    return ok;
}
