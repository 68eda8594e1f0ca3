/*
 * Animates a switch's knob position toward its toggle state. buttonStateChanged starts a 60 Hz
 * timer while the toggle is showing and snaps position at once while it is hidden; timerCallback
 * moves position one step per tick and stops the timer at either end. Keyboard focus follows
 * Orvo::LookAndFeel::controlsWantKeyboardFocus whenever the parent hierarchy or the look-and-feel
 * changes.
 */
#include "toolkit/IOSToggle.h"

#include "toolkit/LookAndFeel.h"

namespace Orvo
{

IOSToggle::IOSToggle (const juce::String& buttonName)
    : juce::ToggleButton (buttonName)
{
    // Stays off until updateKeyboardFocus finds an Orvo::LookAndFeel.
    setWantsKeyboardFocus (false);
}

IOSToggle::~IOSToggle() = default;

void IOSToggle::buttonStateChanged()
{
    juce::ToggleButton::buttonStateChanged();

    const float target = getToggleState() ? 1.0f : 0.0f;

    if (position == target)
        return;

    if (isShowing())
    {
        // A running timer is left alone. Each tick reads the current state, so a toggle that is
        // flipped back mid-way simply reverses: 0.2, 0.4, then back to 0.2 and 0.0.
        if (! isTimerRunning())
            startTimerHz (60);
    }
    else
    {
        stopTimer();
        position = target;
        repaint();
    }
}

void IOSToggle::timerCallback()
{
    const float target = getToggleState() ? 1.0f : 0.0f;
    position = juce::jlimit (0.0f, 1.0f, position + (target > position ? step : -step));

    // Steps of 0.2 do not add up exactly in floating point.
    if (std::abs (position - target) < 0.001f)
        position = target;

    // The timer stops only at an end value, which the snap above makes exact.
    if (position == 0.0f || position == 1.0f)
        stopTimer();

    repaint();
}

void IOSToggle::parentHierarchyChanged()
{
    juce::ToggleButton::parentHierarchyChanged();
    updateKeyboardFocus();
}

void IOSToggle::lookAndFeelChanged()
{
    juce::ToggleButton::lookAndFeelChanged();
    updateKeyboardFocus();
}

void IOSToggle::updateKeyboardFocus()
{
    if (auto* lf = dynamic_cast<Orvo::LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (lf->controlsWantKeyboardFocus());
}

} // namespace Orvo
