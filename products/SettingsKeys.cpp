#include "products/SettingsKeys.h"
#include "platform/Locations.h"
#include "products/ContentPath.h"

juce::String SettingsKeys::getDefaultUserContentRoot()
{
    return Locations::getSharedDocumentsFolder().getChildFile ("User Content").getFullPathName();
}

juce::String SettingsKeys::getDefaultVst2Folder()
{
    // The platform's counterpart of the programs folder's "VSTPlugins".
    return Locations::getVst2PluginFolder().getFullPathName();
}

juce::File SettingsKeys::getFamilySettingsFile (const juce::String& family)
{
    // Family names come from the server: one that is not a plain folder name gets no file.
    if (! ContentPath::isSafeSegment (family.toLowerCase()))
        return {};

    return Locations::getSharedDocumentsFolder()
        .getChildFile (family.toLowerCase())
        .getChildFile (familySettingsFileName);
}
