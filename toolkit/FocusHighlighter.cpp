/*
 * Keeps one ring component placed around whichever component has keyboard focus. Desktop focus
 * changes call update, which moves the ring into the focused component's nearest Viewport or
 * top-level component, sizes it around the target and decides whether it shows. update also
 * listens to the target and every ancestor, so a move, resize, visibility, enablement or deletion
 * anywhere up that chain recomputes the ring. Weak references let it skip components that are
 * already gone when listeners are removed.
 */
#include "toolkit/FocusHighlighter.h"

#include "toolkit/LookAndFeel.h"

namespace Orvo
{

namespace
{
    void drawRing (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float thickness, float corner)
    {
        // Nothing is drawn for a transparent colour or a thickness below 0.01.
        if (colour.isTransparent() || thickness < 0.01f)
            return;

        auto inner = area.reduced (thickness * 0.5f);
        g.setColour (colour);

        // A corner radius below 0.1 is drawn as a square rectangle.
        if (corner < 0.1f)
            g.drawRect (inner, thickness);
        else
            g.drawRoundedRectangle (inner, corner, thickness);
    }

    bool isColourDefinedFor (const juce::Component& component, int colourId)
    {
        // A colour set on the component, on any ancestor or in the look and feel counts as
        // defined; without one, paint draws no ring at all.
        for (auto* c = &component; c != nullptr; c = c->getParentComponent())
            if (c->isColourSpecified (colourId))
                return true;

        return component.getLookAndFeel().isColourSpecified (colourId);
    }
} // namespace

//==============================================================================
FocusHighlighter::FocusHighlighter()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    setInterceptsMouseClicks (false, false);
    // Because the ring never wants focus, it cannot take focus away from the component it
    // surrounds.
    setWantsKeyboardFocus (false);
}

FocusHighlighter::~FocusHighlighter()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    // Each component in listenedTo that still exists is detached, so none of them calls back into
    // a deleted highlighter.
    stopListening();
}

void FocusHighlighter::stopListening()
{
    for (auto& reference : listenedTo)
        if (auto* component = reference.get())
            component->removeComponentListener (this);

    listenedTo.clear();
}

bool FocusHighlighter::shouldShowFor (juce::Component& k) const
{
    // No ring shows while a drag and drop is active in the component's drag container.
    if (auto* dragContainer = juce::DragAndDropContainer::findParentDragContainerFor (&k))
        if (dragContainer->isDragAndDropActive())
            return false;

    // When k has no parent the ring has just been detached, so its top level is itself and this
    // check hides it.
    return k.isVisible()
           && k.isEnabled()
           && ! k.isOnDesktop()
           && k.getTopLevelComponent() == getTopLevelComponent()
           && k.getName() != "Options"
           && (bool) k.getProperties().getWithDefault ("enableFocusHighlighter", true)
           && dynamic_cast<juce::TextEditor*> (&k) == nullptr;
}

void FocusHighlighter::update (juce::Component* k)
{
    // A disabled ring ignores updates and keeps its listeners and visibility; enablementChanged
    // catches up once it is enabled again.
    if (! isEnabled())
        return;

    if (k != nullptr)
    {
        if (k->getParentComponent() == nullptr)
        {
            if (auto* parent = getParentComponent())
                parent->removeChildComponent (this);
        }
        else
        {
            // Hosting the ring in the nearest Viewport keeps it clipped to that viewport's bounds.
            juce::Component* container = k->findParentComponentOfClass<juce::Viewport>();

            if (container == nullptr)
                container = k->getTopLevelComponent();

            if (getParentComponent() != container)
                container->addChildComponent (this);

            // toFront (false) raises the ring above its siblings without taking focus.
            toFront (false);

            const auto& focusProperties = k->getProperties();
            const int f = focusProperties.getWithDefault ("focus", 3);
            const int l = focusProperties.getWithDefault ("focusLeft", 0);
            const int r = focusProperties.getWithDefault ("focusRight", 0);
            const int t = focusProperties.getWithDefault ("focusTop", 0);
            const int b = focusProperties.getWithDefault ("focusBottom", 0);

            auto area = container->getLocalArea (k, k->getLocalBounds());
            // The margin f and the extra side margins surround the target, and 8 px more is left
            // for the ring's own bands. With default properties, a 100×20 target at (10, 10) gives
            // bounds (-1, -1, 122, 42).
            setBounds (area.getX() - (f + l + 8),
                       area.getY() - (f + t + 8),
                       juce::jmax (0, juce::jmax (0, area.getWidth() + 2 * f + 16 + l) + r),
                       juce::jmax (0, juce::jmax (0, area.getHeight() + 2 * f + 16 + t) + b));
        }
    }

    // This runs for a null k as well, which hides the ring.
    setVisible (k != nullptr && shouldShowFor (*k));

    // Listeners are rebuilt only when the target changes, so repeated updates for the same
    // component add no duplicate listeners.
    if (k != watched.get())
    {
        stopListening();
        watched = k;

        // The whole ancestor chain is watched, because moving any ancestor moves the target within
        // the container.
        for (auto* c = k; c != nullptr; c = c->getParentComponent())
        {
            c->addComponentListener (this);
            listenedTo.add (c);
        }
    }
}

//==============================================================================
void FocusHighlighter::globalFocusChanged (juce::Component* focused)
{
    update (focused);
}

void FocusHighlighter::componentMovedOrResized (juce::Component&, bool, bool)
{
    // Any change to the target or an ancestor reruns update for the same target, which only
    // recomputes the bounds and visibility.
    update (watched.get());
}

void FocusHighlighter::componentVisibilityChanged (juce::Component& component)
{
    // Our own appearance in an ancestor's child list is not a change to follow.
    if (&component != this)
        update (watched.get());
}

void FocusHighlighter::componentEnablementChanged (juce::Component&)
{
    update (watched.get());
}

void FocusHighlighter::componentBeingDeleted (juce::Component& component)
{
    // This listener is removed directly, because when an ancestor is deleted the listener list is
    // not rebuilt.
    component.removeComponentListener (this);

    // When the target itself goes, all listeners are dropped and the ring is hidden; when an
    // ancestor goes, update re-evaluates the same target.
    if (&component == watched.get())
    {
        stopListening();
        watched = nullptr;
        update (nullptr);
    }
    else
    {
        update (watched.get());
    }
}

void FocusHighlighter::enablementChanged()
{
    // On being enabled again, the ring catches up with the focus changes it ignored while
    // disabled.
    if (isEnabled())
        update (juce::Component::getCurrentlyFocusedComponent());
}

//==============================================================================
void FocusHighlighter::paint (juce::Graphics& g)
{
    // The ring paints only under the toolkit's LookAndFeel, while enabled, and when an outer ring
    // colour is defined somewhere.
    if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || ! isEnabled()
        || ! isColourDefinedFor (*this, LookAndFeel::focusOuterRingColourId))
        return;

    auto bounds = getLocalBounds().toFloat();
    // Three concentric bands go from the outer edge inwards: 4 px thick at 4 px in, then 2 px
    // thick at 8 px and at 10 px in, with corner radii shrinking towards the inside.
    drawRing (g, bounds.reduced (4.0f), findColour (LookAndFeel::focusOuterRingColourId, true), 4.0f, 8.5f);
    drawRing (g, bounds.reduced (10.0f), findColour (LookAndFeel::focusInnerRingColourId, true), 2.0f, 3.0f);
    drawRing (g, bounds.reduced (8.0f), findColour (LookAndFeel::focusMiddleRingColourId, true), 2.0f, 5.0f);
}

} // namespace Orvo
