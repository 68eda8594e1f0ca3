#include "services/ElevatedScript.h"

namespace Orvo
{

namespace
{
    juce::String quotePath (const juce::File& path)
    {
        return ElevatedScript::quote (path.getFullPathName());
    }

    juce::String makeParent (const juce::File& destination)
    {
        return "mkdir -p -- " + quotePath (destination.getParentDirectory()) + " && ";
    }
}

//==============================================================================
juce::String ElevatedScript::quote (const juce::String& text)
{
    // Inside single quotes only the single quote itself is special; it is closed,
    // written escaped and reopened.
    return "'" + text.replace ("'", "'\\''") + "'";
}

void ElevatedScript::addDeletion (const juce::File& path)
{
    commands.add ("rm -rf -- " + quotePath (path));
}

void ElevatedScript::addFolderCreation (const juce::File& folder)
{
    commands.add ("mkdir -p -- " + quotePath (folder));
}

void ElevatedScript::addCopy (const juce::File& source, const juce::File& destination)
{
    // A link at the destination is replaced, never written through: a link in its place
    // goes first, and every file that the copy replaces is removed before it is written
    // (cp refuses to merge a folder into a link further down).
    auto target = quotePath (destination);
    commands.add (makeParent (destination) + "{ [ ! -L " + target + " ] || rm -f -- " + target + "; } && "
                  + "cp -R -f -T --remove-destination -- " + quotePath (source) + " " + target);
}

void ElevatedScript::addMove (const juce::File& source, const juce::File& destination)
{
    commands.add (makeParent (destination) + "mv -f -T -- " + quotePath (source) + " " + quotePath (destination));
}

juce::String ElevatedScript::getDigest (const std::string& bytes)
{
    return juce::SHA256 (bytes.data(), bytes.size()).toHexString();
}

juce::String ElevatedScript::getText() const
{
    juce::String text;
    text << "#!/bin/sh\n"
         << "# File operations that needed administrator rights, written by Orvo Pelio.\n"
         << "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
         << "export PATH\n"
         << "status=0\n";

    for (auto& command : commands)
        text << command << " || status=1\n";

    text << "exit $status\n";
    return text;
}

} // namespace Orvo
