#include "products/LibraryFolderRules.h"

#include "platform/AccessRights.h"
#include "platform/Locations.h"
#include "platform/RealPath.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace
{
/** The path's names, or nothing when it is not a plain absolute path (relative,
    "~", "." or ".." among its names).
*/
std::optional<juce::StringArray> splitAbsolutePath (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return std::nullopt;

    juce::StringArray names;
    names.addTokens (path, "/", {});
    names.removeEmptyStrings (false);

    for (auto& name : names)
        if (name == "." || name == "..")
            return std::nullopt;

    return names;
}

/** The real path of an absolute path: the part that exists with every link
    resolved, then the names that do not exist yet. Nothing when something there
    cannot be resolved (a link that leads nowhere, a folder that cannot be
    entered).
*/
std::optional<juce::String> realPathOf (const juce::String& path)
{
    auto names = splitAbsolutePath (path);

    if (! names.has_value())
        return std::nullopt;

    juce::StringArray missing;

    for (;;)
    {
        auto existing = "/" + names->joinIntoString ("/");

        if (auto* resolved = ::realpath (existing.toRawUTF8(), nullptr))
        {
            auto result = juce::String::fromUTF8 (resolved);
            std::free (resolved);

            for (int i = missing.size(); --i >= 0;)
                result = (result == "/" ? "" : result) + "/" + missing[i];

            return result;
        }

        struct stat info;

        if (names->isEmpty() || ::lstat (existing.toRawUTF8(), &info) == 0)
            return std::nullopt;

        missing.add (names->strings.getLast());
        names->remove (names->size() - 1);
    }
}

/** A folder a library may not be (or, with insideToo, lie in), with the words that say what it is. */
struct Rule
{
    juce::String folder;
    juce::String what;
    bool insideToo = false;
    bool aroundToo = false; // nor hold it
};

void addRule (std::vector<Rule>& rules, const juce::File& folder, const juce::String& what, bool insideToo, bool aroundToo)
{
    if (folder == juce::File())
        return;

    if (auto real = realPathOf (folder.getFullPathName()))
        rules.push_back ({ *real, what, insideToo, aroundToo });
}

std::vector<Rule> getRules()
{
    std::vector<Rule> rules;
    const bool exact = false, inside = true, around = true;

    addRule (rules, Locations::getHomeFolder(), "the home folder itself", exact, ! around);

    for (auto& userFolder : Locations::getUserFolders())
        addRule (rules, userFolder, "the user folder", userFolder == Locations::getDesktopFolder(), ! around);

    addRule (rules, Locations::getUserApplicationDataFolder(), "the folder of the applications' settings", exact, ! around);
    addRule (rules, Locations::getCommonApplicationDataFolder(), "the folder of the applications' data", exact, ! around);
    addRule (rules, Locations::getCommonDocumentsFolder(), "the public documents folder", exact, ! around);

    addRule (rules, Locations::getTemporaryFolder(), "the temporary folder", inside, around);

    // The application's own files: what a library holds is the server's to name.
    for (auto& own : { Locations::getApplicationDataFolder(),
                       Locations::getMakerDataFolder(),
                       Locations::getCommonApplicationDataFolder().getChildFile ("Orvo"),
                       Locations::getSharedDocumentsFolder(),
                       Locations::getRuntimeFolder(),
                       Locations::getVst2PluginFolder(),
                       Locations::getVst3PluginFolder(),
                       Locations::getGlobalApplicationsFolder(),
                       Locations::getCommonProgramFilesFolder() })
        addRule (rules, own, "the application's own folder", inside, around);

    addRule (rules, juce::File ("/"), "the top of the file system", exact, ! around);

    for (auto* top : { "/home", "/media", "/mnt" })
        addRule (rules, juce::File (top), "a system folder", exact, ! around);

    // A sandbox has a temporary folder of its own (above), and sandboxes live in the machine's.
    if (Locations::getSandboxRoot() == juce::File())
        addRule (rules, juce::File ("/tmp"), "the temporary folder", inside, ! around);

    for (auto* system : { "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/proc", "/run", "/sbin", "/sys", "/usr", "/var" })
        addRule (rules, juce::File (system), "a system folder", inside, ! around);

    return rules;
}
} // namespace

//==============================================================================
juce::String LibraryFolderRules::whyRefused (const juce::String& folder, bool mustBeWritable)
{
    const juce::String unsuitable = "Not a suitable location for content: ";

    if (folder.trim().isEmpty())
        return unsuitable + "no folder is given.";

    auto real = realPathOf (folder);

    if (! real.has_value())
    {
        if (! splitAbsolutePath (folder).has_value())
            return unsuitable + "it is not a full path without \".\" or \"..\".";

        return unsuitable + "it can not be looked into (a link that leads nowhere, or no right to enter a folder on the way).";
    }

    // What the folder is says the most; then what it lies in, then what it holds.
    auto rules = getRules();

    for (auto& rule : rules)
        if (*real == rule.folder)
            return unsuitable + "it is " + rule.what + (rule.what.endsWith ("itself") ? "." : " \"" + rule.folder + "\".");

    for (auto& rule : rules)
        if (rule.insideToo && RealPath::isSameOrInside (juce::File (*real), juce::File (rule.folder)))
            return unsuitable + "it lies inside " + rule.what + " \"" + rule.folder + "\".";

    for (auto& rule : rules)
        if (rule.aroundToo && RealPath::isSameOrInside (juce::File (rule.folder), juce::File (*real)))
            return unsuitable + "it holds " + rule.what + " \"" + rule.folder + "\".";

    juce::File candidate (*real);

    if (candidate.exists())
    {
        if (! candidate.isDirectory())
            return unsuitable + "it is a file, not a folder.";

        if (mustBeWritable && ! AccessRights::isLibraryFolderUsable (candidate))
            return "Unable to write to folder.";
    }

    return {};
}
