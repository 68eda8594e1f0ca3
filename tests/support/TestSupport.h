#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace test
{

/** Runs the message loop until the condition holds or the time limit passes.
    Returns whether the condition held. The limit only guards against a hang;
    tests never rely on how long something takes.
*/
bool runMessagesUntil (std::function<bool()> condition, int limitMilliseconds = 20000);

/** Runs the message loop for a while, delivering whatever is pending. */
void runMessages (int milliseconds);

/** A fresh, empty folder inside the test's sandbox root. */
juce::File makeFolder (const juce::String& name);

/** Writes text (as raw bytes) to a file, creating its folders. */
void writeFile (const juce::File& file, const std::string& bytes);

/** The names of the files and folders in a folder, hidden ones too, sorted. */
juce::StringArray getChildNames (const juce::File& folder);

} // namespace test
