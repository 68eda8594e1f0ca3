#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace Orvo
{

/**
    The helper mode of this executable: started elevated as

        executable --elevatedfilecopy "SCRIPT" SHA256

    (the script's absolute path in double quotes as one argument, then the
    SHA-256 digest of the script as written), the process performs the script
    and exits with its result, becoming nothing else.

    The helper reads the script once, checks the digest of what it read, and
    runs exactly those bytes from memory, so nothing the user changes after
    asking ever runs with administrator rights.

    The application's main calls runIfRequested() before anything else. Any
    thread may call these functions.
*/
class ElevatedHelper
{
public:
    //==============================================================================
    /** The command-line switch of the helper mode. */
    static constexpr const char* commandLineSwitch = "--elevatedfilecopy";

    /** What the helper is asked to run. */
    struct Request
    {
        juce::File script;
        juce::String sha256;    // 64 lowercase hexadecimal digits
    };

    /** If the first argument after the program is exactly the switch, performs the
        request and returns the exit code for the process: 0 when the script ran and
        succeeded, 1 otherwise (a malformed command line, a missing or changed script,
        a failing script). Returns nothing when the first argument is anything else.
    */
    static std::optional<int> runIfRequested (int argc, const char* const* argv);

    /** The request of a helper command line (the arguments after the program): exactly
        the switch, the quoted absolute script path and the digest, nothing more.
        Returns nothing for any other command line.
    */
    static std::optional<Request> parseArguments (const juce::StringArray& arguments);

    /** Reads the script once, checks the digest of what was read and runs it from
        memory. Returns 0 when the script ran and succeeded, 1 otherwise.
    */
    static int perform (const Request& request);

    //==============================================================================
    /** The command that starts an executable as the helper for a script. */
    static juce::StringArray makeCommand (const juce::File& executable, const juce::File& script, const juce::String& sha256);

private:
    ElevatedHelper() = delete;
};

} // namespace Orvo
