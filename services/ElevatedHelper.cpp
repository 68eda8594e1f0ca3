#include "services/ElevatedHelper.h"
#include "platform/ElevatedProcess.h"

namespace Orvo
{

std::optional<int> ElevatedHelper::runIfRequested (const juce::String& commandLine)
{
    if (! commandLine.contains (commandLineSwitch))
        return std::nullopt;

    auto path = getScriptPath (commandLine);

    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return 1;

    auto exitCode = ElevatedProcess::runScript (juce::File (path));
    return exitCode == 0 ? 0 : 1;
}

std::optional<int> ElevatedHelper::runIfRequested (int argc, const char* const* argv)
{
    juce::String commandLine;

    for (int i = 1; i < argc; ++i)
    {
        auto argument = juce::String::fromUTF8 (argv[i]);

        if (argument.containsChar (' ') && ! argument.isQuotedString())
            argument = argument.quoted (argument.containsChar ('"') ? '\'' : '"');

        commandLine << argument << ' ';
    }

    return runIfRequested (commandLine.trimEnd());
}

juce::String ElevatedHelper::getScriptPath (const juce::String& commandLine)
{
    auto afterSwitch = commandLine.fromFirstOccurrenceOf (commandLineSwitch, false, false);

    if (! afterSwitch.startsWith (" \""))
        return {};

    auto rest = afterSwitch.substring (2);

    if (! rest.containsChar ('"'))
        return {};

    return rest.upToFirstOccurrenceOf ("\"", false, false);
}

juce::StringArray ElevatedHelper::makeCommand (const juce::File& executable, const juce::File& script)
{
    // The quotes are part of the argument: the helper finds the path between them.
    return { executable.getFullPathName(), commandLineSwitch, script.getFullPathName().quoted() };
}

} // namespace Orvo
