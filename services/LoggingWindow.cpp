#include "services/LoggingWindow.h"

namespace Orvo
{

void toggleLogWindow (juce::Component&)
{
}

bool isLogWindowShowing()
{
    return false;
}

} // namespace Orvo
