/*
 * Shows one item component per model item, flowing left to right into rows inside a scrolling
 * viewport, and keeps a sparse set of selected indices with lastItemSelected as the anchor.
 * updateContent reads the count from the model and trims the selection. arrangeItems then has the
 * viewport refresh its item components, places them unless the model does, and sizes the scrolled
 * content. Mouse presses on ItemComponent, arrow and page keys, and accessibility actions all end
 * in the selection methods. Those methods report each change through the model's
 * selectedItemsChanged and a rowSelectionChanged accessibility event. A model must be detached
 * with setModel (nullptr) before it is destroyed; checkModelPtrIsValid asserts this through a weak
 * reference.
 */
#include "toolkit/GridView.h"

#include "toolkit/GridViewport.h"

#include <climits>

namespace Orvo
{

namespace
{
    // Tells whether a press from this source would be taken by the viewport as a drag-to-scroll,
    // which makes ItemComponent::mouseDown defer selection to mouse up. A null viewport counts as
    // never scrolling.
    bool viewportWouldScrollOnEvent (const juce::Viewport* viewport, const juce::MouseInputSource& source)
    {
        if (viewport == nullptr)
            return false;

        switch (viewport->getScrollOnDragMode())
        {
            case juce::Viewport::ScrollOnDragMode::all:
                return true;
            case juce::Viewport::ScrollOnDragMode::nonHover:
                // In nonHover mode, only sources that cannot hover scroll on drag.
                return ! source.canHover();
            case juce::Viewport::ScrollOnDragMode::never:
                return false;
        }

        // Reached only for a mode value outside the three cases above.
        return false;
    }

    juce::Point<int> centreOf (juce::Rectangle<int> r)
    {
        // Integer halving truncates, so a rectangle at x 10 with width 5 gives a centre x of 12.
        return { r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2 };
    }

    void sendSelectionEvent (juce::Component& component)
    {
        // Nothing is posted while the component has no accessibility handler.
        if (auto* handler = component.getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::rowSelectionChanged);
    }
} // namespace

//==============================================================================
GridView::GridView (const juce::String& name, GridViewModel* newModel)
    : juce::Component (name),
      viewport (std::make_unique<GridViewport> (*this))
{
    addAndMakeVisible (*viewport);
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    // Called before the model is set, so the grid's and the viewport's opacity match the
    // background colour from the start.
    colourChanged();
    // setModel ignores a null model here because it equals the current one, so updateContent is
    // skipped; paint runs it later through hasDoneInitialUpdate.
    setModel (newModel);
}

GridView::~GridView()
{
    // Destroys the header and then the viewport, which holds the item components that refer back
    // to this grid through owner, while the grid is still whole and before the Component base
    // destructor runs.
    headerComponent.reset();
    viewport.reset();
}

// setModel assigns model and weakModelPtr together, so they disagree only when the model's
// sharedState died while still attached. The check is a jassert and acts in debug builds only.
void GridView::checkModelPtrIsValid() const
{
    // A model destroyed while still attached: detach it (setModel (nullptr)) first.
    jassert ((model == nullptr) == (weakModelPtr.lock() == nullptr));
}

void GridView::setModel (GridViewModel* newModel)
{
    if (model != newModel)
    {
        model = newModel;
        // Holds only a weak reference to the model's marker; the grid never owns the model.
        weakModelPtr = model != nullptr ? model->sharedState : nullptr;
        repaint();
        updateContent();
    }
}

GridViewModel* GridView::getModel() const noexcept
{
    // Checks on every access, so item components that reach the model through their owner trip the
    // assertion on a dangling model.
    checkModelPtrIsValid();
    return model;
}

juce::Viewport* GridView::getViewport() const noexcept
{
    return viewport.get();
}

juce::ScrollBar& GridView::getVerticalScrollBar() const noexcept
{
    return viewport->getVerticalScrollBar();
}

GridView::ItemComponent* GridView::getItemComponent (int index) const
{
    auto& items = viewport->getItems();
    // Any out-of-range index, including -1 for no anchor, gives nullptr.
    return juce::isPositiveAndBelow (index, (int) items.size()) ? items[(size_t) index].get() : nullptr;
}

juce::Component* GridView::getComponentForItem (int index) const
{
    if (auto* item = getItemComponent (index))
        return item->getCustomComponent();

    return nullptr;
}

// Compares pointers with the item wrappers only, so passing a model's custom component returns -1.
int GridView::getIndexOfItemComponent (const juce::Component* component) const
{
    auto& items = viewport->getItems();

    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == component)
            return (int) i;

    return -1;
}

void GridView::setHeaderComponent (std::unique_ptr<juce::Component> newHeader)
{
    // Assigning destroys any previous header. resized then trims the viewport's top by the new
    // header's current height.
    headerComponent = std::move (newHeader);

    if (headerComponent != nullptr)
        addAndMakeVisible (*headerComponent);

    resized();
}

//==============================================================================
void GridView::updateContent()
{
    // Marks the update as done so paint does not run it again.
    hasDoneInitialUpdate = true;
    totalItems = model != nullptr ? model->getNumItems() : 0;
    bool selectionChanged = false;

    // Cuts selected indices past the new count. For example, a selection of 3 to 7 with 5 items
    // removes [5, INT_MAX) and keeps 3 and 4, and the anchor falls to 3, the lowest left. jmax
    // keeps the cut's start non-negative.
    if (! selection.isEmpty() && selection.getTotalRange().getEnd() > totalItems)
    {
        selection.removeRange ({ juce::jmax (0, totalItems), INT_MAX });
        lastItemSelected = selection.isEmpty() ? -1 : selection[0];
        selectionChanged = true;
    }

    // The content is sized before the viewport lays itself out against it.
    arrangeItems();
    viewport->resized();

    // Listeners are told only when the trim removed something, and only after layout.
    if (selectionChanged)
    {
        if (model != nullptr)
            model->selectedItemsChanged (lastItemSelected);

        sendSelectionEvent (*this);
    }
}

// Refreshes the item components through the viewport, then places them unless the model's
// layoutItems reports that it did. For example, with 300 pixels available, items 100 wide and
// columnGap 10, items go at x 0, 110 and 220. The fourth would end at 430, so it wraps to x 0
// below the row.
void GridView::arrangeItems()
{
    viewport->updateContents();
    auto& items = viewport->getItems();

    if (model == nullptr || ! model->layoutItems())
    {
        // The scrollbar width is reserved whether or not the bar is shown, so the wrap point does
        // not depend on the bar's visibility.
        const int available = viewport->getWidth() - getLookAndFeel().getDefaultScrollbarWidth();
        int x = 0, y = 0, rowBottom = 0;

        for (auto& item : items)
        {
            if (x + item->getWidth() > available)
            {
                // The next row starts rowGap below the lowest bottom of the previous row, so
                // taller items never overlap it.
                y = rowBottom + rowGap;
                x = 0;
                rowBottom = 0;
            }

            item->setTopLeftPosition (x, y);
            x += item->getWidth() + columnGap;
            rowBottom = juce::jmax (rowBottom, item->getBottom());
        }
    }

    // A fixed size from the model wins. Otherwise the content ends at the furthest right and
    // bottom item edges, so no gap is added after the last column or row.
    std::optional<juce::Point<int>> size;

    if (model != nullptr)
        size = model->getContentSize();

    if (! size.has_value())
    {
        juce::Point<int> extent;

        for (auto& item : items)
            extent = { juce::jmax (extent.x, item->getRight()), juce::jmax (extent.y, item->getBottom()) };

        size = extent;
    }

    viewport->getViewedComponent()->setSize (size->x, size->y);
}

// Builds an image of the listed items. The first pass unions their bounds in grid coordinates and
// clips the union to the grid, and imageX and imageY return the image's top-left. Items scrolled
// out of view therefore fall outside the image.
juce::ScaledImage GridView::createSnapshotOfItems (const juce::SparseSet<int>& itemsToDraw, int& imageX, int& imageY)
{
    juce::Rectangle<int> area;

    for (int i = 0; i < totalItems; ++i)
        if (itemsToDraw.contains (i))
            if (auto* item = getItemComponent (i))
                area = area.getUnion (getLocalArea (item, item->getLocalBounds()));

    area = area.getIntersection (getLocalBounds());
    imageX = area.getX();
    imageY = area.getY();

    // jmax keeps the image at least 1 by 1 when no listed item is visible.
    juce::Image snapshot (juce::Image::ARGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);

    for (int i = 0; i < totalItems; ++i)
    {
        if (! itemsToDraw.contains (i))
            continue;

        if (auto* item = getItemComponent (i))
        {
            juce::Graphics g (snapshot);
            // Shifts drawing so each item lands at its offset within the image. For example, an
            // item at (120, 40) with the area starting at (100, 30) paints from (20, 10).
            g.setOrigin (getLocalPoint (item, juce::Point<int>()) - area.getPosition());

            // Skips painting when the item's bounds miss the image's clip entirely.
            if (g.reduceClipRegion (item->getLocalBounds()))
            {
                g.beginTransparencyLayer (0.6f);
                item->paintEntireComponent (g, false);
                g.endTransparencyLayer();
            }
        }
    }

    return { snapshot, 1.0f };
}

void GridView::startDragAndDrop (const juce::MouseEvent& e, const juce::SparseSet<int>& itemsToDrag, const juce::var& description, bool allowOtherWindows)
{
    // Without a DragAndDropContainer ancestor, no drag starts.
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
    {
        int x = 0, y = 0;
        auto image = createSnapshotOfItems (itemsToDrag, x, y);
        // Offset from the pointer to the image's top-left, so the image stays where it was
        // grabbed. For example, an image at (100, 30) with the pointer at (130, 50) gives (-30,
        // -20).
        auto offset = juce::Point<int> (x, y) - e.getEventRelativeTo (this).position.toInt();
        container->startDragging (description, this, image, allowOtherWindows, &offset, &e.source);
    }
}

//==============================================================================
void GridView::notifySelectionChanged (int index)
{
    // Every selection change reaches the model first and then the accessibility handler.
    if (model != nullptr)
        model->selectedItemsChanged (index);

    sendSelectionEvent (*this);
}

void GridView::selectItemInternal (int index, bool dontScroll, bool deselectOthers)
{
    // In single-selection mode, any selection replaces the previous one.
    if (! multipleSelection)
        deselectOthers = true;

    // Returns early when the item is already selected and nothing would change: either others are
    // kept, or it is already the sole selection.
    if (selection.contains (index) && (! deselectOthers || selection.size() < 2))
        return;

    // An index outside the items clears the selection when others are to be dropped, and does
    // nothing otherwise.
    if (juce::isPositiveAndBelow (index, totalItems))
    {
        if (deselectOthers)
            selection.clear();

        selection.addRange ({ index, index + 1 });
        // Layout runs before scrolling, so scrollToEnsureItemIsOnscreen reads current bounds.
        arrangeItems();

        // Scrolling is skipped while the grid has no size yet.
        if (! dontScroll && getWidth() > 0 && getHeight() > 0)
            scrollToEnsureItemIsOnscreen (index);

        lastItemSelected = index;
        notifySelectionChanged (index);
    }
    else if (deselectOthers && ! selection.isEmpty())
    {
        deselectAllItems();
    }
}

void GridView::deselectAllItems()
{
    // Returns on an empty selection, so listeners get no notification when nothing changed.
    if (selection.isEmpty())
        return;

    selection.clear();
    lastItemSelected = -1;
    arrangeItems();
    notifySelectionChanged (-1);
}

void GridView::deselectItem (int index)
{
    if (! selection.contains (index))
        return;

    selection.removeRange ({ index, index + 1 });

    // Removing the anchor moves it to the lowest remaining index, or to -1.
    if (index == lastItemSelected)
        lastItemSelected = selection.isEmpty() ? -1 : selection[0];

    arrangeItems();
    notifySelectionChanged (lastItemSelected);
}

void GridView::flipItemSelection (int index)
{
    if (isItemSelected (index))
        deselectItem (index);
    else
        selectItemInternal (index, false, false);
}

// Clamps both ends to the item indices and adds the inclusive range. It then removes last again,
// so that selectItemInternal adds it back and does the scroll, anchor and notification for it. For
// example, first 2 and last 6 adds 2 to 6, removes 6, and reselects 6. In single-selection mode,
// or when first equals last, only last is selected.
void GridView::selectRangeOfItems (int first, int last)
{
    if (multipleSelection && first != last)
    {
        const int highest = juce::jmax (0, totalItems - 1);
        first = juce::jlimit (0, highest, first);
        last = juce::jlimit (0, highest, last);

        selection.addRange ({ juce::jmin (first, last), juce::jmax (first, last) + 1 });
        selection.removeRange ({ last, last + 1 });
    }

    selectItemInternal (last, false, false);
}

void GridView::selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys mods, bool isMouseUpEvent)
{
    // Checks run in order: command or alwaysFlipSelection toggles the item, then shift with an
    // anchor extends a range, and anything else selects the item. A popup-menu click on a selected
    // item changes nothing.
    if (multipleSelection && (mods.isCommandDown() || alwaysFlipSelection))
    {
        flipItemSelection (index);
    }
    else if (multipleSelection && mods.isShiftDown() && lastItemSelected >= 0)
    {
        selectRangeOfItems (lastItemSelected, index);
    }
    else if (! (mods.isPopupMenu() && isItemSelected (index)))
    {
        // Other items are kept only in multi-selection on a mouse down over an already selected
        // item; a mouse up narrows to this item.
        selectItemInternal (index, false, ! (multipleSelection && ! isMouseUpEvent && isItemSelected (index)));
    }
}

// Scrolls vertically only and keeps the horizontal view position.
void GridView::scrollToEnsureItemIsOnscreen (int index)
{
    auto* item = getItemComponent (index);

    if (item == nullptr)
        return;

    auto bounds = item->getBounds();
    auto visible = viewport->getViewArea();

    if (visible.contains (bounds))
        return;

    // An item above the view is aligned to the view's top, and one below to its bottom. For
    // example, with a view starting at y 100 and 200 high, an item ending at 350 moves the view to
    // y 150.
    if (bounds.getY() < visible.getY())
        viewport->setViewPosition (visible.getX(), bounds.getY());
    else if (bounds.getBottom() > visible.getBottom())
        viewport->setViewPosition (visible.getX(), bounds.getBottom() - visible.getHeight());
}

// Compares item centres in grid coordinates and takes only candidates strictly beyond the start's
// centre in that direction, skipping items the model will not navigate to. The nearest by
// truncated straight-line distance wins, and ties keep the lower index. For example, from (50, 50)
// going up, a centre at (50, 10), distance 40, beats one at (150, 30), about 101.
int GridView::findNeighbour (int index, Direction direction) const
{
    auto* current = getItemComponent (index);

    if (current == nullptr)
        return -1;

    const auto from = centreOf (getLocalArea (current, current->getLocalBounds()));
    int best = -1, bestDistance = INT_MAX;

    for (int i = 0; i < totalItems; ++i)
    {
        if (i == index || (model != nullptr && ! model->canNavigateToItem (i)))
            continue;

        auto* item = getItemComponent (i);

        if (item == nullptr)
            continue;

        const auto to = centreOf (getLocalArea (item, item->getLocalBounds()));
        const bool inDirection = (direction == Direction::up && to.y < from.y)
                                 || (direction == Direction::down && to.y > from.y)
                                 || (direction == Direction::left && to.x < from.x)
                                 || (direction == Direction::right && to.x > from.x);

        if (! inDirection)
            continue;

        const auto distance = (int) from.getDistanceFrom (to);

        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }

    return best;
}

//==============================================================================
void GridView::moveToItem (int target, bool extendSelection)
{
    // Extending builds a range from the anchor; otherwise the target becomes the sole selection.
    if (extendSelection)
        selectRangeOfItems (lastItemSelected, target);
    else
        selectItemInternal (target, false, true);
}

bool GridView::keyPressed (const juce::KeyPress& key)
{
    // Shift extends only in multi-selection and only when an anchor exists.
    const bool extend = key.getModifiers().isShiftDown() && multipleSelection && lastItemSelected >= 0;
    const auto code = key.getKeyCode();
    auto* current = getItemComponent (lastItemSelected);

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        if (lastItemSelected >= 0)
        {
            auto target = findNeighbour (lastItemSelected, code == juce::KeyPress::upKey ? Direction::up : Direction::down);

            if (target >= 0)
                moveToItem (target, extend);
        }

        // Navigation keys return true even when nothing moves, so they are consumed instead of
        // reaching parents.
        return true;
    }

    if (code == juce::KeyPress::leftKey)
    {
        // Moves to the previous index only when that item lies wholly left of the current one. At
        // the start of a wrapped row, the previous item sits at the far right of the row above, so
        // nothing moves.
        if (current != nullptr)
            if (auto* previous = getItemComponent (lastItemSelected - 1); previous != nullptr && previous->getRight() <= current->getX())
                moveToItem (lastItemSelected - 1, extend);

        return true;
    }

    if (code == juce::KeyPress::rightKey)
    {
        if (current != nullptr)
            if (auto* next = getItemComponent (lastItemSelected + 1); next != nullptr && next->getX() >= current->getRight())
                moveToItem (lastItemSelected + 1, extend);

        return true;
    }

    if (code == juce::KeyPress::pageUpKey)
    {
        // Page keys step 10 indices and clamp to the ends.
        moveToItem (juce::jmax (lastItemSelected - 10, 0), extend);
        return true;
    }
    if (code == juce::KeyPress::pageDownKey)
    {
        // With no anchor (-1), Page Down starts counting from 0 and goes to index 10. With no
        // items, the target is -1, which selectItemInternal treats as out of range.
        moveToItem (juce::jmin (totalItems - 1, juce::jmax (lastItemSelected, 0) + 10), extend);
        return true;
    }
    if (code == juce::KeyPress::homeKey)
    {
        moveToItem (0, extend);
        return true;
    }
    if (code == juce::KeyPress::endKey)
    {
        moveToItem (totalItems - 1, extend);
        return true;
    }

    if (code == juce::KeyPress::returnKey)
    {
        // Return and delete reach the model only while the anchor is still selected.
        if (isItemSelected (lastItemSelected) && model != nullptr)
            model->returnKeyPressed (lastItemSelected);

        return true;
    }

    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        if (isItemSelected (lastItemSelected) && model != nullptr)
            model->deleteKeyPressed (lastItemSelected);

        return true;
    }

    if (multipleSelection && key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
    {
        // INT_MAX is clamped to the last index, which becomes the anchor.
        selectRangeOfItems (0, INT_MAX);
        return true;
    }

    return false;
}

bool GridView::keyStateChanged (bool)
{
    using K = juce::KeyPress;

    // Key state changes are consumed while any of these navigation keys is held.
    for (auto code : { K::upKey, K::pageUpKey, K::downKey, K::pageDownKey, K::leftKey, K::rightKey, K::homeKey, K::endKey, K::returnKey })
        if (K::isKeyCurrentlyDown (code))
            return true;

    return false;
}

//==============================================================================
void GridView::mouseUp (const juce::MouseEvent& e)
{
    // Only clicks on the grid's own area count here, not drags; items handle their own mouse ups.
    if (e.mouseWasClicked() && model != nullptr)
        model->backgroundClicked (e);
}

void GridView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    bool used = false;

    // Each axis goes to its scroll bar only when that bar is shown. If neither takes the wheel,
    // the base behaviour runs.
    if (wheel.deltaX != 0.0f && viewport->getHorizontalScrollBar().isVisible())
    {
        used = true;
        viewport->getHorizontalScrollBar().mouseWheelMove (e, wheel);
    }

    if (wheel.deltaY != 0.0f && viewport->getVerticalScrollBar().isVisible())
    {
        used = true;
        viewport->getVerticalScrollBar().mouseWheelMove (e, wheel);
    }

    if (! used)
        juce::Component::mouseWheelMove (e, wheel);
}

void GridView::visibilityChanged()
{
    arrangeItems();
}

void GridView::parentHierarchyChanged()
{
    // The colour lookup can change with the new parent hierarchy, so opacity is worked out again.
    colourChanged();
}

void GridView::paint (juce::Graphics& g)
{
    // The first paint fills the item content when no update has run yet, for example after
    // construction with no model.
    if (! hasDoneInitialUpdate)
        updateContent();

    g.fillAll (findColour (backgroundColourId));
}

void GridView::paintOverChildren (juce::Graphics& g)
{
    // Drawn over children, so items scrolled under the edge cannot hide it; resized insets the
    // viewport by the same thickness.
    if (outlineThickness > 0)
    {
        g.setColour (findColour (outlineColourId));
        g.drawRect (getLocalBounds(), outlineThickness);
    }
}

void GridView::resized()
{
    const int headerHeight = headerComponent != nullptr ? headerComponent->getHeight() : 0;
    // The header is not positioned here; only its height is taken from the viewport's top.
    viewport->setBounds (getLocalBounds().reduced (outlineThickness).withTrimmedTop (headerHeight));
    viewport->setSingleStepSizes (20, 20);
    arrangeItems();
}

void GridView::colourChanged()
{
    // Both the grid and the viewport are marked opaque only when the background colour is fully
    // opaque.
    const bool opaque = findColour (backgroundColourId).isOpaque();
    setOpaque (opaque);
    viewport->setOpaque (opaque);
    repaint();
}

//==============================================================================
std::unique_ptr<juce::AccessibilityHandler> GridView::createAccessibilityHandler()
{
    // Presents the grid as a one-column table whose rows are the item components, while the
    // handler's role is list.
    class TableInterface : public juce::AccessibilityTableInterface
    {
    public:
        explicit TableInterface (GridView& g) : grid (g) {}

        int getNumRows() const override
        {
            auto* m = grid.getModel();
            // The row count is read straight from the model, not from totalItems.
            return m != nullptr ? m->getNumItems() : 0;
        }

        int getNumColumns() const override { return 1; }

        const juce::AccessibilityHandler* getRowHandler (int row) const override
        {
            if (auto* item = grid.getItemComponent (row))
                return item->getAccessibilityHandler();

            return nullptr;
        }

        const juce::AccessibilityHandler* getCellHandler (int, int) const override { return nullptr; }

        const juce::AccessibilityHandler* getHeaderHandler() const override
        {
            if (auto* header = grid.headerComponent.get())
                return header->getAccessibilityHandler();

            return nullptr;
        }

        juce::Optional<Span> getRowSpan (const juce::AccessibilityHandler& handler) const override
        {
            // A row is found by pointer identity with the item components, so handlers of custom
            // components have none.
            const auto row = grid.getIndexOfItemComponent (&handler.getComponent());
            return row != -1 ? juce::makeOptional (Span { row, 1 }) : juce::nullopt;
        }

        juce::Optional<Span> getColumnSpan (const juce::AccessibilityHandler&) const override
        {
            return Span { 0, 1 };
        }

        void showCell (const juce::AccessibilityHandler& handler) const override
        {
            // Showing a row scrolls its item into view without changing the selection.
            if (const auto row = getRowSpan (handler))
                grid.scrollToEnsureItemIsOnscreen (row->begin);
        }

    private:
        GridView& grid;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::list, juce::AccessibilityActions {}, juce::AccessibilityHandler::Interfaces { std::make_unique<TableInterface> (*this) });
}

//==============================================================================
GridView::ItemComponent::ItemComponent (GridView& grid)
    : owner (grid)
{
}

GridView::ItemComponent::~ItemComponent() = default;

void GridView::ItemComponent::update (int newIndex, bool nowSelected)
{
    // Repaints only when the index or selection state changes.
    if (index != newIndex || isSelected != nowSelected)
    {
        repaint();
        index = newIndex;
        isSelected = nowSelected;
    }

    auto* model = owner.getModel();

    if (model == nullptr)
        return;

    setMouseCursor (model->getMouseCursorForItem (index));
    // Hands the current component to the model, as its contract requires. The model returns it
    // updated, returns a new one, or returns nullptr, and reset takes ownership of the result. The
    // cursor is set even when no component comes back.
    customComponent.reset (model->refreshComponentForItem (index, isSelected, customComponent.release()));

    if (customComponent != nullptr)
    {
        addAndMakeVisible (*customComponent);
        // The item takes its custom component's size, so arrangeItems flows by the sizes the model
        // chose.
        setSize (customComponent->getWidth(), customComponent->getHeight());
        customComponent->setTopLeftPosition (0, 0);
        setFocusContainerType (FocusContainerType::focusContainer);
    }
    else
    {
        setFocusContainerType (FocusContainerType::none);
    }
}

juce::String GridView::ItemComponent::getTooltip()
{
    if (auto* model = owner.getModel())
        return model->getTooltipForItem (index);

    return {};
}

void GridView::ItemComponent::performSelection (const juce::MouseEvent& e, bool isMouseUp)
{
    // The selection changes before itemClicked, so the model sees the updated selection.
    owner.selectItemsBasedOnModifierKeys (index, e.mods, isMouseUp);

    if (auto* model = owner.getModel())
        model->itemClicked (index, e);
}

void GridView::ItemComponent::mouseDown (const juce::MouseEvent& e)
{
    // Drag and deferred-selection flags start fresh on each press.
    isDragging = false;
    isDraggingToScroll = false;
    selectOnMouseUp = false;

    if (! isEnabled())
        return;

    // Selects at once only when selecting on mouse down, the item is not already selected, and the
    // viewport would not scroll on this drag. Otherwise mouseUp selects, unless the press turns
    // into a drag or a scroll.
    if (owner.selectOnMouseDown && ! isSelected && ! viewportWouldScrollOnEvent (owner.getViewport(), e.source))
        performSelection (e, false);
    else
        selectOnMouseUp = true;
}

void GridView::ItemComponent::mouseUp (const juce::MouseEvent& e)
{
    if (isEnabled() && selectOnMouseUp && ! (isDragging || isDraggingToScroll))
        performSelection (e, true);
}

void GridView::ItemComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (isEnabled())
        if (auto* model = owner.getModel())
            model->itemDoubleClicked (index, e);
}

void GridView::ItemComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (auto* model = owner.getModel())
    {
        // Starts at most one drag per press, through isDragging.
        if (isEnabled() && e.mouseWasDraggedSinceMouseDown() && ! isDragging)
        {
            juce::SparseSet<int> itemsToDrag;

            // Drags the whole selection when selectOnMouseDown is set or the pressed item is
            // selected; otherwise only the pressed item.
            if (owner.selectOnMouseDown || owner.isItemSelected (index))
                itemsToDrag = owner.getSelectedItems();
            else
                itemsToDrag.addRange ({ index, index + 1 });

            if (! itemsToDrag.isEmpty())
            {
                auto description = model->getDragSourceDescription (itemsToDrag);

                // A void or empty-string description starts no drag.
                if (! (description.isVoid() || (description.isString() && description.toString().isEmpty())))
                {
                    isDragging = true;
                    owner.startDragAndDrop (e, itemsToDrag, description, model->mayDragToExternalWindows());
                }
            }
        }
    }

    // Once the viewport scrolls on this drag, the flag stays set for the rest of the press, so
    // mouseUp does not select.
    if (! isDraggingToScroll)
        if (auto* viewport = owner.getViewport())
            isDraggingToScroll = viewport->isCurrentlyScrollingOnDrag();
}

void GridView::ItemComponent::resized()
{
    if (customComponent != nullptr)
        customComponent->setBounds (getLocalBounds());
}

std::unique_ptr<juce::AccessibilityHandler> GridView::ItemComponent::createAccessibilityHandler()
{
    class ItemAccessibilityHandler : public juce::AccessibilityHandler
    {
    public:
        explicit ItemAccessibilityHandler (ItemComponent& itemToWrap)
            : juce::AccessibilityHandler (itemToWrap, juce::AccessibilityRole::listItem, getActions (itemToWrap), { std::make_unique<ItemCellInterface> (*this) }),
              item (itemToWrap)
        {
        }

        juce::String getTitle() const override
        {
            if (auto* model = item.owner.getModel())
                return model->getNameForItem (item.index);

            return {};
        }

        juce::String getHelp() const override { return item.getTooltip(); }

        // Item components left with an index past the model's count are reported as ignored.
        juce::AccessibleState getCurrentState() const override
        {
            if (auto* model = item.owner.getModel())
                if (item.index >= model->getNumItems())
                    return juce::AccessibleState().withIgnored();

            auto state = juce::AccessibilityHandler::getCurrentState().withAccessibleOffscreen();
            state = item.owner.multipleSelection ? state.withMultiSelectable() : state.withSelectable();

            if (item.isSelected)
                state = state.withSelected();

            return state;
        }

    private:
        // Focus scrolls the item into view and makes it the sole selection. Press does the same
        // and then sends a synthetic return key through the grid's keyPressed, which can reach the
        // model's returnKeyPressed. Toggle flips only this item. The lambdas hold item by
        // reference, and item owns this handler.
        static juce::AccessibilityActions getActions (ItemComponent& item)
        {
            auto onFocus = [&item]
            {
                item.owner.scrollToEnsureItemIsOnscreen (item.index);
                item.owner.selectItemInternal (item.index, false, true);
            };

            auto onPress = [&item, onFocus]
            {
                onFocus();
                item.owner.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            };

            auto onToggle = [&item]
            { item.owner.flipItemSelection (item.index); };

            return juce::AccessibilityActions().addAction (juce::AccessibilityActionType::focus, std::move (onFocus)).addAction (juce::AccessibilityActionType::press, std::move (onPress)).addAction (juce::AccessibilityActionType::toggle, std::move (onToggle));
        }

        class ItemCellInterface : public juce::AccessibilityCellInterface
        {
        public:
            explicit ItemCellInterface (ItemAccessibilityHandler& h) : handler (h) {}
            int getDisclosureLevel() const override { return 0; }

            // Every item's cell reports the grid's handler as its table.
            const juce::AccessibilityHandler* getTableHandler() const override
            {
                return handler.item.owner.getAccessibilityHandler();
            }

        private:
            ItemAccessibilityHandler& handler;
        };

        ItemComponent& item;
    };

    return std::make_unique<ItemAccessibilityHandler> (*this);
}

} // namespace Orvo
