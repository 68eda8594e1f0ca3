#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace Orvo
{

/** The model of a GridView: the number of items, a component for each, and
    the callbacks of selection, clicks, keys and dragging.

    refreshComponentForItem follows the framework's list-box contract: update
    and return the existing component (ownership passes to the model and back),
    or delete it and return a new one, or return nullptr.

    Message thread only. The model must outlive its grid or be detached first.
*/
class GridViewModel
{
public:
    /** A marker the model owns; the grid keeps a weak reference to it to notice
        a model destroyed while still attached.
    */
    struct Empty
    {
    };

    GridViewModel() = default;
    virtual ~GridViewModel() = default;

    virtual int getNumItems() = 0;
    virtual juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existingComponent) = 0;

    /** "Item " and the 1-based number by default. */
    virtual juce::String getNameForItem (int index) { return "Item " + juce::String (index + 1); }
    virtual bool canNavigateToItem (int) { return true; }
    virtual void itemClicked (int, const juce::MouseEvent&) {}
    virtual void itemDoubleClicked (int, const juce::MouseEvent&) {}
    virtual void backgroundClicked (const juce::MouseEvent&) {}
    virtual void selectedItemsChanged (int /*lastSelectedIndex*/) {}
    virtual void deleteKeyPressed (int /*lastSelectedIndex*/) {}
    virtual void returnKeyPressed (int /*lastSelectedIndex*/) {}
    virtual void gridWasScrolled() {}

    /** A description that starts a drag of these items; void for no drag. */
    virtual juce::var getDragSourceDescription (const juce::SparseSet<int>&) { return {}; }
    virtual bool mayDragToExternalWindows() const { return true; }
    virtual juce::String getTooltipForItem (int) { return {}; }
    virtual juce::MouseCursor getMouseCursorForItem (int) { return juce::MouseCursor::NormalCursor; }

    /** True when the model has placed every item component itself. */
    virtual bool layoutItems() { return false; }

    /** A fixed size of the scrolled content, or nothing to fit the items. */
    virtual std::optional<juce::Point<int>> getContentSize() { return {}; }

    /** The marker the grid refers to weakly. */
    std::shared_ptr<Empty> sharedState { std::make_shared<Empty>() };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridViewModel)
};

} // namespace Orvo
