#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A decorative opaque panel: the content colour with a radial glow from its
    top-left corner that fades out at a distance equal to its height.

    Message thread only.
*/
class GUI_Background : public juce::Component
{
public:
    GUI_Background();

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Background)
};
