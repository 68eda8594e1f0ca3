/*
 * Writes the command-line tool's output. show redraws one progress line in place and records that
 * it is on screen. clear, print, printError and the destructor erase that line first, so later
 * text starts at column zero.
 */
#include "cli/ProgressLine.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

ProgressLine::ProgressLine (bool shouldDrawProgress)
    : drawProgress (shouldDrawProgress)
{
}

ProgressLine::~ProgressLine()
{
    clear();
}

bool ProgressLine::isStandardOutputTerminal()
{
    return isatty (STDOUT_FILENO) != 0;
}

int ProgressLine::getWidth() const
{
    winsize size {};

    // Falls back to 80 when standard output is no terminal or reports 10 columns or fewer.
    if (ioctl (STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10)
        return size.ws_col;

    return 80;
}

void ProgressLine::show (const juce::String& text)
{
    if (! drawProgress)
        return;

    // One column stays free, so that the cursor never wraps onto a new line.
    auto line = text.substring (0, getWidth() - 1);
    // "\r" returns to column zero and "\x1b[K" erases whatever was left of a longer earlier line;
    // at 80 columns at most 79 characters are drawn.
    std::fputs (("\r" + line + "\x1b[K").toRawUTF8(), stdout);
    std::fflush (stdout);
    progressShown = true;
}

void ProgressLine::clear()
{
    if (! progressShown)
        return;

    std::fputs ("\r\x1b[K", stdout);
    std::fflush (stdout);
    progressShown = false;
}

void ProgressLine::print (const juce::String& text)
{
    clear();
    std::fputs ((text + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

void ProgressLine::printError (const juce::String& text)
{
    clear();
    std::fputs (("pelio-cli: " + text + "\n").toRawUTF8(), stderr);
    std::fflush (stderr);
}
