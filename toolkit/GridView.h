#pragma once

#include "toolkit/GridViewModel.h"

#include <memory>

namespace Orvo
{

class GridViewport;

/** A scrolling view of items that flow left to right into rows: a grid when
    the item components are narrow, a list when they are as wide as the view.

    It keeps one item component per item (each holding the model's component),
    a selection, mouse and two-dimensional keyboard navigation, drag-and-drop,
    and presents itself to assistive technology as a list.

    Message thread only.
*/
class GridView : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x1002800,
        outlineColourId = 0x1002810
    };

    enum class Direction
    {
        up,
        down,
        left,
        right
    };

    class ItemComponent;

    GridView (const juce::String& name = {}, GridViewModel* model = nullptr);
    ~GridView() override;

    //==============================================================================
    void setModel (GridViewModel*);
    GridViewModel* getModel() const noexcept;

    /** Re-reads the item count and refreshes and arranges every item. */
    virtual void updateContent();

    /** The items painted into one image at 0.6 opacity, for dragging. */
    virtual juce::ScaledImage createSnapshotOfItems (const juce::SparseSet<int>& items, int& imageX, int& imageY);

    //==============================================================================
    void selectItemInternal (int index, bool dontScroll, bool deselectOthers);
    void selectItemsBasedOnModifierKeys (int index, juce::ModifierKeys, bool isMouseUpEvent);
    void selectRangeOfItems (int first, int last);
    void deselectItem (int index);
    void flipItemSelection (int index);
    void deselectAllItems();

    bool isItemSelected (int index) const { return selection.contains (index); }
    const juce::SparseSet<int>& getSelectedItems() const noexcept { return selection; }
    int getLastItemSelected() const noexcept { return lastItemSelected; }
    int getNumItems() const noexcept { return totalItems; }

    /** The nearest item in a direction, by the distance of the centres; -1 for none. */
    int findNeighbour (int index, Direction) const;

    /** Scrolls vertically until the item is wholly visible. */
    void scrollToEnsureItemIsOnscreen (int index);

    //==============================================================================
    juce::Viewport* getViewport() const noexcept;
    juce::ScrollBar& getVerticalScrollBar() const noexcept;

    /** The model's component now shown for an item, or nullptr. */
    juce::Component* getComponentForItem (int index) const;

    /** The item component of an index, or nullptr. */
    ItemComponent* getItemComponent (int index) const;

    /** The index of an item component, or -1. */
    int getIndexOfItemComponent (const juce::Component*) const;

    /** Sets a component shown above the viewport (owned). */
    void setHeaderComponent (std::unique_ptr<juce::Component>);
    juce::Component* getHeaderComponent() const noexcept { return headerComponent.get(); }

    //==============================================================================
    int columnGap = 0, rowGap = 0;
    int outlineThickness = 0;
    bool multipleSelection = false, alwaysFlipSelection = false, selectOnMouseDown = true;

    //==============================================================================
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void colourChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    friend class GridViewport;
    friend class ItemComponent;

    void arrangeItems();
    void checkModelPtrIsValid() const;
    void notifySelectionChanged (int index);
    void startDragAndDrop (const juce::MouseEvent&, const juce::SparseSet<int>& items, const juce::var& description, bool allowOtherWindows);
    void moveToItem (int target, bool extendSelection);

    GridViewModel* model = nullptr;
    std::weak_ptr<GridViewModel::Empty> weakModelPtr;
    std::unique_ptr<GridViewport> viewport;
    std::unique_ptr<juce::Component> headerComponent;
    juce::SparseSet<int> selection;
    int totalItems = 0, lastItemSelected = -1;
    bool hasDoneInitialUpdate = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridView)
};

//==============================================================================
/** Holds the model's component of one item and carries the list-item mouse
    behaviour: selection on mouse down or up, double clicks and drags.
*/
class GridView::ItemComponent : public juce::Component,
                                public juce::TooltipClient
{
public:
    explicit ItemComponent (GridView&);
    ~ItemComponent() override;

    /** Refreshes the item for an index and selection through the model. */
    void update (int newIndex, bool nowSelected);

    int getIndex() const noexcept { return index; }
    bool isItemSelected() const noexcept { return isSelected; }
    juce::Component* getCustomComponent() const noexcept { return customComponent.get(); }

    juce::String getTooltip() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    GridView& owner;

private:
    void performSelection (const juce::MouseEvent&, bool isMouseUp);

    std::unique_ptr<juce::Component> customComponent;
    int index = -1;
    bool isSelected = false, isDragging = false, isDraggingToScroll = false, selectOnMouseUp = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ItemComponent)
};

} // namespace Orvo
