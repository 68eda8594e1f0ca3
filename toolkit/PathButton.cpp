/*
 * Draws an icon button. paintButton() takes a cached named drawable (the toggled one while on) or
 * scales the unit path into the inset area. It then fills an optional rounded background and fills
 * or strokes the icon, with both colours looked up by state through getStateColour().
 * enablementChanged() sets the alpha while disabled. Whether the button wants keyboard focus
 * follows the toolkit look-and-feel each time the parent or the look-and-feel changes.
 */
#include "toolkit/PathButton.h"

#include "toolkit/Disabler.h"
#include "toolkit/Drawables.h"
#include "toolkit/LookAndFeel.h"

namespace Orvo
{

PathButton::PathButton (const juce::String& icon, float inset, bool isSquare)
    : juce::Button ({}),
      iconName (icon),
      iconInset (inset),
      square (isSquare)
{
    setWantsKeyboardFocus (false);
}

PathButton::~PathButton() = default;

juce::Colour PathButton::getStateColour (int colourId) const
{
    auto colour = findColour (colourId, true);

    if (isEnabled() || colour.isTransparent())
        return colour;

    // Disabled colours keep their hue and alpha; with the defaults (saturation × 0, brightness ×
    // 0.375) any colour turns a dark grey.
    return juce::Colour::fromHSV (colour.getHue(), colour.getSaturation() * disabledSaturation, colour.getBrightness() * disabledBrightness, colour.getFloatAlpha());
}

void PathButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto h = (float) getHeight();
    const auto w = square ? h : (float) getWidth();
    const int t = getToggleState() ? 1 : 0;
    const int i = highlighted ? 1 : 0;

    const auto offset = h * iconInset;
    // The inset is a fraction of the height on both axes and is clamped so the area never has a
    // negative size.
    const juce::Rectangle<float> iconArea (offset, offset, juce::jmax (0.0f, w - 2.0f * offset), juce::jmax (0.0f, h - 2.0f * offset));

    juce::Path icon;

    if (t == 1 && toggledIconName.isNotEmpty())
        icon = getCachedPath (toggledIconName, iconArea, placement, 0.0f);
    else if (iconName.isNotEmpty())
        icon = getCachedPath (iconName, iconArea, placement, 0.0f);
    else
    {
        icon = path;
        // With inset 0.25 on a 40×20 button, the unit path is scaled to 20×10 and moved to (10,
        // 5).
        icon.applyTransform (juce::AffineTransform::scale ((1.0f - 2.0f * iconInset) * w, (1.0f - 2.0f * iconInset) * h)
                                 .translated (iconInset * w, iconInset * h));
    }

    // Ids come in groups of four: +4 when toggled on and +1 when highlighted, so a toggled,
    // highlighted button uses base + 5.
    auto background = getStateColour (LookAndFeel::pathButtonBackgroundColourId + 4 * t + i);

    if (! background.isTransparent())
    {
        // A cornerFactor of −6 gives 6 px; 1.0 on a 24 px high button gives 12 px, a pill shape.
        const auto corner = cornerFactor < 0.0f ? -cornerFactor : 0.5f * h * cornerFactor;
        juce::Path shape;
        // A corner stays square when either edge it touches is connected to a neighbouring button.
        shape.addRoundedRectangle (0.0f, 0.0f, w, h, corner, corner, ! (isConnectedOnLeft() || isConnectedOnTop()), ! (isConnectedOnRight() || isConnectedOnTop()), ! (isConnectedOnLeft() || isConnectedOnBottom()), ! (isConnectedOnRight() || isConnectedOnBottom()));
        g.setColour (background);
        g.fillPath (shape);
    }

    g.setColour (getStateColour (LookAndFeel::pathButtonIconColourId + 4 * t + i));

    if (strokeIcon)
        g.strokePath (icon, juce::PathStrokeType (strokeThickness));
    else
        g.fillPath (icon);
}

void PathButton::clicked()
{
    if (onClicked != nullptr)
        onClicked();
}

void PathButton::enablementChanged()
{
    juce::Button::enablementChanged();

    if (isEnabled())
    {
        setAlpha (1.0f);
        return;
    }

    // A disabled Disabler around the button dims the whole group itself.
    for (auto* parent = getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
    {
        if (auto* disabler = dynamic_cast<Disabler*> (parent); disabler != nullptr && ! disabler->isEnabled())
        {
            setAlpha (1.0f);
            return;
        }
    }

    auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    // Without the toolkit look-and-feel, the disabled alpha falls back to 0.5.
    setAlpha (lf != nullptr ? lf->disabledAlpha : 0.5f);
}

void PathButton::parentHierarchyChanged()
{
    juce::Button::parentHierarchyChanged();
    updateKeyboardFocus();
}

void PathButton::lookAndFeelChanged()
{
    juce::Button::lookAndFeelChanged();
    updateKeyboardFocus();
}

void PathButton::updateKeyboardFocus()
{
    // Under any other look-and-feel the current focus setting is left as it is.
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (lf->controlsWantKeyboardFocus());
}

} // namespace Orvo
