#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvo
{

/** A busy indicator: a bar that fills from the left when the component is at
    least twice as wide as high, otherwise an arc that runs round a ring,
    growing and shrinking. One cycle takes 3.6 seconds of the system's
    millisecond clock, however often it is repainted; it repaints at 60 Hz
    while visible.

    Message thread only.
*/
class Spinner : public juce::Component,
                private juce::Timer
{
public:
    enum ColourIds
    {
        indicatorColourId = 0x3005400,
        trackColourId = 0x3005401
    };

    Spinner();
    ~Spinner() override;

    /** The stroke thickness of the track and the indicator. */
    float thickness = 10.0f;

    /** The clock the animation follows; the system's millisecond counter. */
    static juce::uint32 (*millisecondClock)();

    /** The animation phase 0…359 at a clock reading. */
    static int getPhase (juce::uint32 milliseconds) noexcept;

    /** The indicator arc on the ellipse of an area at a phase, rotated about
        the area's centre as the animation turns.
    */
    static juce::Path createRingIndicator (juce::Rectangle<float> area, int phase);

    /** The area the track runs through: the bounds reduced by half the thickness. */
    juce::Rectangle<float> getTrackArea() const;

    /** True while the repaint timer runs: exactly while the spinner is visible. */
    bool isAnimating() const { return isTimerRunning(); }

    /** True when the spinner draws as a bar rather than a ring. */
    bool isBarForm() const;

    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};

} // namespace Orvo
