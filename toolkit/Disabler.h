#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvo
{

/** A container for a group of controls that is dimmed as a whole: while it is
    disabled, the toolkit's controls inside it keep their own alpha at 1 and
    leave the dimming to it.

    Message thread only.
*/
class Disabler : public juce::Component
{
public:
    Disabler() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Disabler)
};

} // namespace Orvo
