/*
 * Draws a blurred shadow in a separate desktop window that follows a target window through
 * ComponentListener callbacks. The constructor puts the shadow on the desktop, gives it the
 * target's scale and bounds, and places it behind the target. Later moves, resizes, raises and
 * visibility changes of the target are mirrored. When the target is deleted the shadow deletes
 * itself, so whoever created it must not delete it.
 */
#include "toolkit/DesktopDropshadow.h"

#include "toolkit/ImageEffects.h"

namespace Orvo
{

DesktopDropshadow::DesktopDropshadow (juce::Component& targetWindow)
    : target (&targetWindow)
{
    setLookAndFeel (&targetWindow.getLookAndFeel());
    setInterceptsMouseClicks (false, false);
    setOpaque (false);

    addToDesktop (juce::ComponentPeer::windowIsTemporary
                  | juce::ComponentPeer::windowIgnoresMouseClicks
                  | juce::ComponentPeer::windowIgnoresKeyPresses);
    setAlwaysOnTop (true);

    // The shadow's own window takes the target's scale, so bounds copied from the target line up
    // with it on screen.
    auto scale = juce::Component::getApproximateScaleFactorForComponent (&targetWindow);
    setTransform (juce::AffineTransform::scale (scale));

    targetWindow.addComponentListener (this);
    followTarget();
    setVisible (true);
    toBehind (&targetWindow);
}

DesktopDropshadow::~DesktopDropshadow()
{
    if (auto* t = target.getComponent())
        t->removeComponentListener (this);

    setLookAndFeel (nullptr);
}

void DesktopDropshadow::followTarget()
{
    if (auto* t = target.getComponent())
        setBounds (t->getBounds().expanded (shadowMargin));
}

void DesktopDropshadow::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    juce::Image image (juce::Image::ARGB, getWidth(), getHeight(), true);

    {
        juce::Graphics ig (image);
        ig.setColour (juce::Colours::black.withAlpha (0.5f));
        // The dark shape sits 10 px inside the image, which leaves room for the 10 px blur to
        // spread out towards the edges.
        ig.fillRoundedRectangle (10.0f, 10.0f, (float) getWidth() - 20.0f, (float) getHeight() - 20.0f, 4.0f);
    }

    applyStackBlur (image, 10);
    // The shadow image is rendered and blurred again on every paint.
    g.drawImage (image, getLocalBounds().toFloat());
}

void DesktopDropshadow::componentMovedOrResized (juce::Component&, bool, bool)
{
    followTarget();
}

void DesktopDropshadow::componentBroughtToFront (juce::Component& component)
{
    // Whenever the target comes forward, the shadow goes back directly behind it.
    toBehind (&component);
}

void DesktopDropshadow::componentVisibilityChanged (juce::Component& component)
{
    setVisible (component.isVisible());
}

void DesktopDropshadow::componentBeingDeleted (juce::Component& component)
{
    component.removeComponentListener (this);
    // Clearing the target first means the destructor does not try to remove the listener a second
    // time. delete this has to be the last statement, because the object may not be touched after
    // it.
    target = nullptr;
    delete this;
}

} // namespace Orvo
