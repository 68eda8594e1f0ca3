/*
 * Paints a translucent panel with rounded bottom corners, a message near its bottom and a large
 * ring spinner centred in the area above it. The spinner child reads the cover's foreground colour
 * on each paint and takes its phase from a clock, so the owner's timer only has to trigger
 * repaints. The spinner lets mouse clicks pass through.
 */
#include "toolkit/Cover.h"

#include "toolkit/LookAndFeel.h"
#include "toolkit/Spinner.h"

namespace Orvo
{

Cover::Spinner::Spinner (Cover& owner)
    : cover (owner)
{
    setInterceptsMouseClicks (false, false);
}

void Cover::Spinner::paint (juce::Graphics& g)
{
    auto bounds = getLocalBounds().toFloat();
    // The 15 px inset on each side is half of the 30 px stroke, so the ring stays inside the
    // child's bounds; jmax keeps a small child from getting a negative size.
    juce::Rectangle<float> area (bounds.getX() + 15.0f, bounds.getY() + 15.0f, juce::jmax (0.0f, bounds.getWidth() - 30.0f), juce::jmax (0.0f, bounds.getHeight() - 30.0f));

    const auto phase = Orvo::Spinner::getPhase (Orvo::Spinner::millisecondClock());
    g.setColour (cover.foregroundColour);
    g.strokePath (Orvo::Spinner::createRingIndicator (area, phase),
                  juce::PathStrokeType (30.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
Cover::Cover()
{
    addAndMakeVisible (spinner);
}

Cover::~Cover() = default;

void Cover::paint (juce::Graphics& g)
{
    juce::Path shape;
    // Of the four corner flags, the top two are off and the bottom two are on, so only the bottom
    // corners are rounded.
    shape.addRoundedRectangle (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), cornerRadius, cornerRadius, false, false, true, true);
    g.setColour (backgroundColour);
    g.fillPath (shape);

    if (text.isEmpty())
        return;

    auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    // Falls back to a plain 24 pt font when the look and feel is not the toolkit's own.
    auto font = lf != nullptr ? lf->getFont (500, 24.0f) : juce::Font (24.0f);

    juce::GlyphArrangement lines;
    // The text starts 80 px above the bottom edge, with 80 px margins on both sides; a 400 px wide
    // cover wraps it within 240 px.
    lines.addJustifiedText (font, text, 80.0f, (float) getHeight() - 80.0f, (float) juce::jmax (0, getWidth() - 160), juce::Justification::horizontallyCentred);
    g.setColour (foregroundColour);
    lines.draw (g);
}

void Cover::resized()
{
    // The spinner is the largest square that fits between 120 px side margins, 80 px above and 160
    // px below; for 600×400, a = 360, b = 160 and s = 160, placed at (220, 80).
    const int a = juce::jmax (0, getWidth() - 240);
    const int b = juce::jmax (0, getHeight() - 240);
    const int s = juce::jmin (a, b);
    spinner.setBounds (120 + a / 2 - s / 2, 80 + b / 2 - s / 2, s, s);
}

void Cover::timerCallback()
{
    spinner.repaint();
}

} // namespace Orvo
