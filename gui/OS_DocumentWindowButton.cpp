/*
 * Draws the minimise, maximise and close buttons of a window's title bar as white stroked paths.
 * The constructor builds each icon inside a unit square and picks the hover colour for that button
 * type. paintButton then strokes the chosen path at its thickness and scales the stroke into a
 * centred square whose side is 0.34 of the button's height.
 */
#include "gui/OS_DocumentWindowButton.h"

OS_DocumentWindowButton::OS_DocumentWindowButton (int type)
    : juce::Button (type == juce::DocumentWindow::closeButton      ? "close"
                    : type == juce::DocumentWindow::maximiseButton ? "maximise"
                                                                   : "minimise")
{
    if (type == juce::DocumentWindow::closeButton)
    {
        icon.startNewSubPath (0.0f, 0.0f);
        icon.lineTo (1.0f, 1.0f);
        icon.startNewSubPath (1.0f, 0.0f);
        icon.lineTo (0.0f, 1.0f);
        hoverColour = juce::Colour (0xffff0000);
    }
    else if (type == juce::DocumentWindow::maximiseButton)
    {
        icon.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
        toggledIcon.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
        // The toggled icon is two overlapping squares, the second shifted right and up outside the
        // unit square; fitting goes by the path's bounds, so the overhang is allowed.
        toggledIcon.addRectangle (0.3f, -0.3f, 1.0f, 1.0f);
        toggledIconThickness = 0.156f;
        hoverColour = juce::Colours::white.withAlpha (0.2f);
    }
    else
    {
        icon.startNewSubPath (0.0f, 0.5f);
        icon.lineTo (1.0f, 0.5f);
        hoverColour = juce::Colours::white.withAlpha (0.2f);
    }

    setWantsKeyboardFocus (false);
}

void OS_DocumentWindowButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // A disabled or pressed button draws both its hover fill and its icon at 60% opacity.
    const float alpha = (! isEnabled() || down) ? 0.6f : 1.0f;

    if (highlighted)
        g.fillAll (hoverColour.withMultipliedAlpha (alpha));

    // Only a button with a toggled icon changes icon when toggled: close and minimise leave it
    // empty.
    const bool toggled = getToggleState() && ! toggledIcon.isEmpty();
    auto path = toggled ? toggledIcon : icon;
    const auto thickness = toggled ? toggledIconThickness : iconThickness;

    // A 30-pixel-high button gets a square of 10.2 pixels per side.
    const auto side = 0.34f * (float) getHeight();
    auto square = juce::Rectangle<float> (side, side).withCentre (getLocalBounds().toFloat().getCentre());

    // The icon is stroked in unit coordinates, then fitted, so the stroke scales with it.
    juce::Path stroked;
    juce::PathStrokeType (thickness).createStrokedPath (stroked, path);
    // Half the stroke width is added on each side so the stroke's outer edge fits the square: the
    // close icon at 0.12 spans -0.06 to 1.06.
    auto outline = path.getBounds().expanded (thickness * 0.5f);
    stroked.applyTransform (juce::RectanglePlacement (juce::RectanglePlacement::centred)
                                .getTransformToFit (outline, square));

    g.setColour (juce::Colours::white.withAlpha (alpha));
    g.fillPath (stroked);
}
