/*
 * Draws a busy indicator whose frame depends only on the clock reading. paint() turns
 * millisecondClock() into a phase from 0 to 359. It then draws either a bar filled to that
 * fraction or the ring arc from createRingIndicator(), over a full track stroked the same way. The
 * timer only triggers repaints and runs only while the spinner is visible.
 */
#include "toolkit/Spinner.h"

namespace Orvo
{

juce::uint32 (*Spinner::millisecondClock)() = &juce::Time::getMillisecondCounter;

Spinner::Spinner()
{
    setColour (indicatorColourId, juce::Colour (0xffff8040));
    setColour (trackColourId, juce::Colour (0xdd000000));
    setInterceptsMouseClicks (false, false);
}

Spinner::~Spinner() = default;

int Spinner::getPhase (juce::uint32 milliseconds) noexcept
{
    // For 12345 ms this gives 1234 % 360 = 154; the phase moves one step every 10 ms, so a cycle
    // takes 3600 ms.
    return (int) ((milliseconds / 10) % 360);
}

juce::Path Spinner::createRingIndicator (juce::Rectangle<float> area, int phase)
{
    const auto p = (float) phase;
    const auto f = p / 360.0f;
    float from, to;

    // The three pieces meet. At phase 90 both pieces give 90°–112.5°, and at 180 both give
    // 180°–517.5°. At 359 the arc is 24.25° long. The rotation of 1.125° per step brings phase
    // 360's start (675° + 405°) back onto phase 0's.
    if (f < 0.25f)
    {
        from = p;
        to = p + 22.5f;
    }
    else if (f < 0.5f)
    {
        from = p;
        to = 4.5f * p - 292.5f;
    }
    else
    {
        from = 2.75f * p - 315.0f;
        to = p + 337.5f;
    }

    juce::Path arc;
    arc.addCentredArc (area.getCentreX(), area.getCentreY(), area.getWidth() * 0.5f, area.getHeight() * 0.5f, 0.0f, juce::degreesToRadians (from), juce::degreesToRadians (to), true);
    arc.applyTransform (juce::AffineTransform::rotation (p * juce::MathConstants<float>::pi / 160.0f,
                                                         area.getCentreX(),
                                                         area.getCentreY()));
    return arc;
}

juce::Rectangle<float> Spinner::getTrackArea() const
{
    auto bounds = getLocalBounds().toFloat();
    const auto half = thickness * 0.5f;
    // Strokes are centred on the path, so insetting by half the thickness keeps them inside the
    // bounds: 40×40 bounds with thickness 10 give (5, 5, 30, 30).
    return { bounds.getX() + half, bounds.getY() + half, juce::jmax (0.0f, bounds.getWidth() - thickness), juce::jmax (0.0f, bounds.getHeight() - thickness) };
}

bool Spinner::isBarForm() const
{
    auto area = getTrackArea();
    // With zero height the spinner counts as a bar whenever any width is left; 100×20 gives ratio
    // 5, a bar.
    return area.getHeight() > 0.0f ? area.getWidth() / area.getHeight() >= 2.0f : area.getWidth() > 0.0f;
}

void Spinner::paint (juce::Graphics& g)
{
    const auto area = getTrackArea();
    const auto phase = getPhase (millisecondClock());
    const auto f = (float) phase / 360.0f;

    juce::Path track, indicator;

    if (isBarForm())
    {
        track.startNewSubPath (area.getX(), area.getCentreY());
        track.lineTo (area.getRight(), area.getCentreY());
        indicator.startNewSubPath (area.getX(), area.getCentreY());
        // The bar's filled length is the phase fraction of the width, so it restarts from empty at
        // each new cycle.
        indicator.lineTo (area.getX() + f * area.getWidth(), area.getCentreY());
    }
    else
    {
        track.addEllipse (area);
        indicator = createRingIndicator (area, phase);
    }

    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (findColour (trackColourId));
    g.strokePath (track, stroke);
    g.setColour (findColour (indicatorColourId));
    g.strokePath (indicator, stroke);
}

void Spinner::visibilityChanged()
{
    if (isVisible())
        startTimerHz (60);
    else
        stopTimer();
}

void Spinner::timerCallback()
{
    repaint();
}

} // namespace Orvo
