#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Orvo
{

/** An icon button: a named vector image (or a path in unit coordinates) on an
    optional rounded background, with its colours taken from the toolkit's
    path-button colour ids for the toggled and highlighted states.

    While disabled every colour is desaturated and darkened, and the button is
    drawn at the look-and-feel's disabled alpha unless a disabled Disabler
    around it dims the whole group.

    Message thread only.
*/
class PathButton : public juce::Button
{
public:
    /** Makes a button showing the named image, inset by a fraction of its height;
        a square button draws in a square of its height at its left edge.
    */
    PathButton (const juce::String& iconName, float iconInset, bool square);
    ~PathButton() override;

    /** Called on every click. */
    std::function<void()> onClicked;

    /** The drawable name of the icon, and of the icon while toggled on (may be empty). */
    juce::String iconName, toggledIconName;

    /** The icon's inset as a fraction of the button's height. */
    float iconInset = 0.0f;

    /** Background corner: negative is its absolute value in pixels, else height × 0.5 × factor. */
    float cornerFactor = 1.0f;

    /** The icon in unit coordinates, used when both names are empty. */
    juce::Path path;

    /** Draw in a square of the button's height at its left edge. */
    bool square = false;

    /** Stroke the icon instead of filling it. */
    bool strokeIcon = false;
    float strokeThickness = 1.0f;

    /** Applied to every colour while the button is disabled. */
    float disabledBrightness = 0.375f, disabledSaturation = 0.0f;

    /** Placement flags for fitting drawable icons (0 = centred, proportions kept). */
    int placement = 0;

    /** The colour used for an id in the current state: disabled colours are adjusted. */
    juce::Colour getStateColour (int colourId) const;

    //==============================================================================
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void clicked() override;
    void enablementChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

private:
    void updateKeyboardFocus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathButton)
};

} // namespace Orvo
