#pragma once

#include <juce_core/juce_core.h>

/**
    Starts programs with administrator rights and waits for them: the stand-in for
    starting a process with the "runas" verb.

    The program is started through pkexec, which asks the user to authorise it.
    When the environment variable PELIO_ELEVATE names a program, that program
    is the launcher instead, started the same way: with the command to run as
    its arguments. A launcher ends with the command's exit code, with 126 when
    the user declined, or with 127 when it could not run the command.

    Any thread may call these functions; each call blocks until its process ends.
*/
class ElevatedProcess
{
public:
    //==============================================================================
    enum class Outcome
    {
        finished,       // the command ran; see the exit code
        declined,       // the user declined to authorise it
        couldNotStart   // there is no launcher, or it could not run the command
    };

    /** Runs a command (the program's absolute path, then its arguments) elevated and
        waits without a time limit. exitCode receives the command's exit code when the
        outcome is finished.
    */
    static Outcome run (const juce::StringArray& command, int& exitCode);

    /** Runs a command with this process's own rights and waits without a time limit.
        Returns its exit code, or -1 when it could not be started.
    */
    static int runAndWait (const juce::StringArray& command);

    /** Runs the text of a shell script with the system shell and waits; returns the exit
        code or -1. The shell reads the text from this process's memory, never from a file
        that somebody could change while it runs.
    */
    static int runScriptText (const std::string& text);

    /** A command for run() that has the system shell read the script file once, check that
        what it read has the SHA-256 digest (64 lowercase hexadecimal digits), and run that
        text; a script changed since the digest was taken fails without running.
    */
    static juce::StringArray getScriptCommand (const juce::File& script, const juce::String& sha256);

    /** Creates a new folder inside parent that only this user may enter, for files that an
        elevated process will read: nobody else can replace them in between. Returns an
        empty File on failure.
    */
    static juce::File createPrivateFolder (const juce::File& parent);

private:
    ElevatedProcess() = delete;
};
