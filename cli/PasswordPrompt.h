#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Reads the account password: on a terminal from a prompt that does not echo
    what is typed, otherwise as one line of standard input (for scripts that
    pipe it in).

    Threads: the main thread, before the message loop runs.
*/
class PasswordPrompt
{
public:
    /** The password, without its line ending. False when standard input ended
        before a line arrived or could not be read.
    */
    static bool read (const juce::String& prompt, juce::String& password);

private:
    PasswordPrompt() = delete;
};
