#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvo
{

class LoggingWindow;

/** The log's window, made on first use with the row height, font and look of the
    component's look-and-feel; later calls return the same window.
    Message thread only.
*/
LoggingWindow& getLogWindow (juce::Component& component);

/** Shows the log window (in front) when it is hidden, hides it when it shows. */
void toggleLogWindow (juce::Component& component);

/** Whether the log window exists and shows. */
bool isLogWindowShowing();

} // namespace Orvo
