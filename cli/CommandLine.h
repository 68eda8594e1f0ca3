#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    What pelio-cli was asked to do, read from its arguments.

    The password of "login" is never an argument: a command line is visible to
    every user of the machine, so the client asks for it instead.

    Threads: any; a plain value.
*/
struct CommandLine
{
    enum class Command
    {
        none,
        help,
        login,
        logout,
        list,
        download,
        verify,
        uninstall,
        update,
        status,
        library
    };

    Command command = Command::none;
    juce::String email; // login
    juce::Array<juce::int32> productIds; // download, verify, uninstall
    juce::String family, folder; // library FAMILY FOLDER; both empty for the list
    bool json = false; // list --json
    bool withExpansions = false; // download --with-expansions
    bool fullCheck = false; // verify --full
    bool verbose = false; // --verbose: the log's lines on standard error
    juce::String error; // why the arguments are not usable; empty when they are

    /** Reads the arguments (without the program name). */
    static CommandLine parse (const juce::StringArray& arguments);

    /** What --help prints. */
    static juce::String getHelpText();
};
