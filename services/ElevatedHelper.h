#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace Orvo
{

/**
    The helper mode of this executable: started elevated with "--elevatedfilecopy"
    and the quoted path of a script, the process performs the script and exits
    with its result, becoming nothing else.

    The application's main calls runIfRequested() before anything else. Any
    thread may call these functions.
*/
class ElevatedHelper
{
public:
    //==============================================================================
    /** The command-line switch of the helper mode. */
    static constexpr const char* commandLineSwitch = "--elevatedfilecopy";

    /** If the command line contains the switch, performs the script it names and
        returns the exit code for the process: the script's (0 when everything was
        done), or 1 when there is no script to perform. Returns nothing otherwise.
    */
    static std::optional<int> runIfRequested (const juce::String& commandLine);

    /** The same for the arguments of main(), joined as the framework joins them. */
    static std::optional<int> runIfRequested (int argc, const char* const* argv);

    //==============================================================================
    /** The script path of a helper command line: the text after the first switch, a blank
        and a double quote, up to the next double quote. Empty when there is none.
    */
    static juce::String getScriptPath (const juce::String& commandLine);

    /** The command that starts an executable as the helper for a script. */
    static juce::StringArray makeCommand (const juce::File& executable, const juce::File& script);

private:
    ElevatedHelper() = delete;
};

} // namespace Orvo
