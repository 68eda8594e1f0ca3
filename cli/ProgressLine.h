#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    pelio-cli's output. On a terminal one progress line is redrawn in place
    (carriage return, then the line cleared to its end); printed lines and
    errors first clear it. Without a terminal nothing is redrawn and only whole
    lines are written, so logs and pipes stay readable.

    Lines go to standard output, errors to standard error.

    Threads: the message thread.
*/
class ProgressLine
{
public:
    /** Draws progress only when drawProgress is true (standard output is a terminal). */
    explicit ProgressLine (bool drawProgress);
    ~ProgressLine();

    /** Whether standard output is a terminal. */
    static bool isStandardOutputTerminal();

    /** Whether progress is redrawn in place. */
    bool isDrawingProgress() const noexcept { return drawProgress; }

    /** Replaces the progress line (cut to the terminal's width); nothing without a terminal. */
    void show (const juce::String& text);

    /** Removes the progress line. */
    void clear();

    /** A line on standard output. */
    void print (const juce::String& text);

    /** A line on standard error, prefixed by "pelio-cli: ". */
    void printError (const juce::String& text);

private:
    int getWidth() const;

    const bool drawProgress;
    bool progressShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressLine)
};
