#pragma once

#include <juce_core/juce_core.h>

namespace Orvo
{

/** One "Display:" line per connected display for the log's report header:
    the total area in physical pixels and the scale in percent. Empty when no
    display is connected. Message thread only.
*/
juce::StringArray describeDisplays();

/** Makes the process-wide log describe the displays in its report header. */
void addDisplaysToLogHeader();

} // namespace Orvo
