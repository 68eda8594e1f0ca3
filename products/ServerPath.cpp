/*
 * Resolves a name from the server through ContentPath, then refuses any result that OwnFiles
 * reports as one of the application's own files. Every refusal is logged with its reason. getRoot
 * returns the absolute folder mapped to the name's leading token.
 */
#include "products/ServerPath.h"
#include "products/OwnFiles.h"
#include "services/Logging.h"

juce::File ServerPath::resolve (const juce::String& name, const ContentPath::FolderMap& folders, const juce::String& purpose)
{
    juce::String error;
    auto file = ContentPath::resolve (name, folders, error);

    // Whatever folder its token stands for, and wherever links there lead.
    if (file != juce::File() && OwnFiles::contains (file))
    {
        error = "one of the application's own files";
        file = juce::File();
    }

    // This covers both a ContentPath failure, which gives its own error, and the own-file refusal.
    if (file == juce::File())
        Orvo::log (purpose + ": refused \"" + name + "\" (" + error + ")", Orvo::logError);

    return file;
}

juce::File ServerPath::getRoot (const juce::String& name, const ContentPath::FolderMap& folders)
{
    auto token = ContentPath::getToken (name);

    if (token.isEmpty())
        return {};

    for (auto& [knownToken, folder] : folders)
        if (knownToken.equalsIgnoreCase (token) && juce::File::isAbsolutePath (folder) && ! folder.startsWithChar ('~'))
            return juce::File (folder);

    return {};
}
