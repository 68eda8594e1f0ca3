/*
 * Test helpers that pump the message loop for a time or until a condition holds, and make folders
 * and files under the sandbox home folder.
 */
#include "tests/support/TestSupport.h"
#include "platform/Locations.h"

namespace test
{

bool runMessagesUntil (std::function<bool()> condition, int limitMilliseconds)
{
    auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMilliseconds;

    while (! condition())
    {
        // The condition is checked once more after the deadline, so a result that arrived during
        // the last dispatch still counts.
        if (juce::Time::getMillisecondCounter() > end)
            return condition();

        // Dispatching in 5 ms slices keeps the condition checked often while pending messages
        // still run.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void runMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::File makeFolder (const juce::String& name)
{
    // Asking for an unused name means a second call with the same name gets a new, empty folder
    // instead of the first one.
    auto folder = Locations::getHomeFolder().getChildFile ("test-folders").getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

void writeFile (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
}

juce::StringArray getChildNames (const juce::File& folder)
{
    juce::StringArray names;

    for (auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (child.getFileName());

    // false means case is not ignored, which gives a fixed order to compare against.
    names.sort (false);
    return names;
}

} // namespace test
