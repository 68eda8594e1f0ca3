/*
 * Fills the scrolling area of a GridView with one item component per item and keeps them in step
 * with the grid. updateContents grows or shrinks the items vector to match grid.totalItems,
 * refreshes every component with its index and selection state, and stretches the grid's header to
 * the content width. Each scroll tells the model at once and, through a 50 ms one-shot timer,
 * tells the grid's accessibility handler that its structure changed. Navigation keys without
 * foreign modifiers are handed back to the grid instead of scrolling the viewport.
 */
#include "toolkit/GridViewport.h"

namespace Orvo
{

namespace
{
    /** The viewed component: not focusable, invisible to assistive technology,
        and letting clicks on its empty parts reach the grid.
    */
    struct IgnoredComponent : public juce::Component
    {
        IgnoredComponent()
        {
            setWantsKeyboardFocus (false);
            setInterceptsMouseClicks (false, true);
        }

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return createIgnoredAccessibilityHandler (*this);
        }
    };
} // namespace

GridViewport::GridViewport (GridView& owner)
    : grid (owner)
{
    setWantsKeyboardFocus (false);
    setInterceptsMouseClicks (false, true);
    // The viewport owns the content component (the true argument) and deletes it when it is
    // replaced or the viewport goes away.
    setViewedComponent (new IgnoredComponent(), true);
}

GridViewport::~GridViewport()
{
    // The item components are destroyed here, while the content component that holds them still
    // exists.
    items.clear();
}

void GridViewport::updateContents()
{
    auto& content = *getViewedComponent();
    // A negative item count is treated as zero, so the cast to size_t cannot wrap around.
    const auto total = (size_t) juce::jmax (0, grid.totalItems);

    // Shrinking destroys the trailing components, which also removes them from the content
    // component.
    if (items.size() > total)
        items.resize (total);

    while (items.size() < total)
    {
        items.push_back (std::make_unique<GridView::ItemComponent> (grid));
        content.addAndMakeVisible (*items.back());
    }

    // Kept components are refreshed as well as new ones, because an index may now show a different
    // item or selection state.
    for (size_t i = 0; i < items.size(); ++i)
        items[i]->update ((int) i, grid.isItemSelected ((int) i));

    // The header's x follows content.getX(), which goes negative as the content scrolls left, so
    // the header scrolls with it. Its width is at least the grid's inner width: a 300 px grid with
    // a 1 px outline and 250 px of content gives a 298 px header.
    if (auto* header = grid.headerComponent.get())
        header->setBounds (grid.outlineThickness + content.getX(),
                           grid.outlineThickness,
                           juce::jmax (grid.getWidth() - grid.outlineThickness * 2, content.getWidth()),
                           header->getHeight());
}

void GridViewport::paint (juce::Graphics& g)
{
    // A non-opaque viewport paints nothing and lets the grid show through.
    if (isOpaque())
        g.fillAll (grid.findColour (GridView::backgroundColourId));
}

bool GridViewport::keyPressed (const juce::KeyPress& key)
{
    if (juce::Viewport::respondsToKey (key))
    {
        // With multipleSelection, Shift combinations also go to the grid. Any other modifier, or
        // Shift without multiple selection, fails the mask test and the viewport scrolls:
        // Shift+Down with allowedModifiers 0 leaves the Shift bit set.
        const int allowedModifiers = grid.multipleSelection ? juce::ModifierKeys::shiftModifier : 0;

        // Navigation keys go up to the grid instead of scrolling.
        if ((key.getModifiers().getRawFlags() & ~allowedModifiers) == 0)
            return false;
    }

    return juce::Viewport::keyPressed (key);
}

std::unique_ptr<juce::AccessibilityHandler> GridViewport::createAccessibilityHandler()
{
    return createIgnoredAccessibilityHandler (*this);
}

void GridViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (auto* model = grid.getModel())
        model->gridWasScrolled();

    // Each scroll restarts the timer, so continuous scrolling sends a single structureChanged
    // event 50 ms after it stops.
    startTimer (50);
}

void GridViewport::timerCallback()
{
    // Stopping first makes the timer one-shot.
    stopTimer();

    if (auto* handler = grid.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
}

} // namespace Orvo
