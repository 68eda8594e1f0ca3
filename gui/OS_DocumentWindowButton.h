#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A window button of the main window's title bar (minimise, maximise, close):
    a hover background and a white icon drawn from a path in the unit square.

    Message thread only.
*/
class OS_DocumentWindowButton : public juce::Button
{
public:
    /** Makes the button of a framework window-button type (minimise, maximise or close). */
    explicit OS_DocumentWindowButton (int documentWindowButtonType);

    /** The unit-square icon, the icon used while toggled on (may be empty) and their stroke thicknesses. */
    juce::Path icon, toggledIcon;
    float iconThickness = 0.12f, toggledIconThickness = 0.12f;

    /** Fills the button while the mouse is over it. */
    juce::Colour hoverColour;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OS_DocumentWindowButton)
};
