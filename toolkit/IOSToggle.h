#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvo
{

/** A toggle button drawn as a switch whose knob slides between off and on.

    position follows the toggle state in five steps of 0.2 at 60 Hz while the
    toggle is showing, and jumps to its end at once while it is not. The
    look-and-feel reads position when it draws the switch.

    Message thread only.
*/
class IOSToggle : public juce::ToggleButton,
                  private juce::Timer
{
public:
    explicit IOSToggle (const juce::String& buttonName = {});
    ~IOSToggle() override;

    /** The switch's animated position: 0 off, 1 on. */
    float position = 0.0f;

    /** The position change of one animation step. */
    static constexpr float step = 0.2f;

    /** True while the switch is moving. */
    bool isAnimating() const { return isTimerRunning(); }

protected:
    void buttonStateChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;

    /** One animation step. */
    void timerCallback() override;

private:
    void updateKeyboardFocus();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOSToggle)
};

} // namespace Orvo
