#include "services/LoggingDisplays.h"
#include "services/Logging.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvo
{

juce::StringArray describeDisplays()
{
    juce::StringArray lines;

    for (auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        auto width  = juce::roundToInt (display.totalArea.getWidth() * display.scale);
        auto height = juce::roundToInt (display.totalArea.getHeight() * display.scale);
        auto percent = juce::roundToInt (display.scale * 100.0);

        lines.add (juce::String::formatted ("Display:   %d x %d @ %d%%", width, height, percent));
    }

    return lines;
}

void addDisplaysToLogHeader()
{
    // The header may be built on any thread; the display list belongs to the
    // message thread, so it is read there once, when this is called.
    auto lines = describeDisplays();
    Logging::getInstance()->setDisplayDescriber ([lines] { return lines; });
}

} // namespace Orvo
