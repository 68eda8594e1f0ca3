/*
 * Tests GridView, which asks a model for one component per item, holds each in an item component
 * of its own and flows them into rows inside a viewport, and which also handles selection,
 * arrow-key navigation, accessibility and mouse clicks. TestModel sizes each item from its sizes
 * list and records each callback in a vector or counter, so tests compare the calls the grid made.
 * GridFixture sets the model and the grid size in show. After sizes change, updateContent must run
 * before positions or selection reflect it. Positions are read from the item components, which are
 * the parents of the model's boards.
 */
#include "tests/gui/GuiTestSupport.h"
#include "toolkit/GridView.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// The item count is the length of sizes.
struct TestModel : public Orvo::GridViewModel
{
    // Width and height of each item, by index.
    std::vector<juce::Point<int>> sizes;
    // Each index the grid reports, in order, one vector per callback.
    std::vector<int> selectionReports, returns, deletes, clicks;
    int backgroundClicks = 0;
    // Indexes that keyboard navigation must skip.
    std::set<int> blocked;
    // When set, replaces the content size the grid computes.
    std::optional<juce::Point<int>> contentSize;
    // When true, layoutItems reports that the model placed the items, so the grid leaves their
    // positions alone.
    bool placesItself = false;

    int getNumItems() override { return (int) sizes.size(); }

    juce::Component* refreshComponentForItem (int index, bool isSelected, juce::Component* existing) override
    {
        // A component handed back by the grid is reused; the cast holds because this model creates
        // only Boards.
        auto* board = existing != nullptr ? static_cast<test::Board*> (existing) : new test::Board();
        board->setInterceptsMouseClicks (false, false); // clicks go to the item
        // Yellow when selected and blue otherwise; the render check reads this colour.
        board->colour = isSelected ? juce::Colours::yellow : juce::Colours::blue;
        board->setSize (sizes[(size_t) index].x, sizes[(size_t) index].y);
        return board;
    }

    bool canNavigateToItem (int index) override { return blocked.count (index) == 0; }
    void selectedItemsChanged (int last) override { selectionReports.push_back (last); }
    void returnKeyPressed (int index) override { returns.push_back (index); }
    void deleteKeyPressed (int index) override { deletes.push_back (index); }
    void itemClicked (int index, const juce::MouseEvent&) override { clicks.push_back (index); }
    void backgroundClicked (const juce::MouseEvent&) override { ++backgroundClicks; }
    bool layoutItems() override { return placesItself; }
    std::optional<juce::Point<int>> getContentSize() override { return contentSize; }
};

struct GridFixture : public ::testing::Test
{
    TestModel model;
    Orvo::GridView grid { "grid", nullptr };

    GridFixture()
    {
        grid.setColour (Orvo::GridView::backgroundColourId, juce::Colours::red);
    }

    ~GridFixture() override
    {
        // Detaches the model before the members are destroyed, so the grid holds no pointer to it
        // during teardown.
        grid.setModel (nullptr);
    }

    /** The width the items flow into. */
    int available() const { return grid.getViewport()->getWidth() - grid.getLookAndFeel().getDefaultScrollbarWidth(); }

    void show (std::vector<juce::Point<int>> sizes, int width = 400, int height = 300)
    {
        model.sizes = std::move (sizes);
        grid.setSize (width, height);
        grid.setModel (&model);
        grid.updateContent();
    }

    /** The bounds of the scrolled content. */
    juce::Rectangle<int> contentBounds() const
    {
        auto* content = grid.getViewport()->getViewedComponent();
        return content != nullptr ? content->getBounds() : juce::Rectangle<int>();
    }

    juce::Point<int> positionOf (int index) const
    {
        auto* item = grid.getItemComponent (index);
        // (-1, -1) marks an index with no item component.
        return item != nullptr ? item->getPosition() : juce::Point<int> (-1, -1);
    }

    // Sends the key straight to keyPressed; the result says whether the grid handled it.
    bool press (int keyCode, juce::ModifierKeys mods = {}) { return grid.keyPressed (juce::KeyPress (keyCode, mods, 0)); }
};
} // namespace

TEST_F (GridFixture, EmptyModelHasNoItemsButPaintsItsBackground)
{
    // An empty model gives no item component and an empty content area at the origin.
    show ({});
    EXPECT_EQ (grid.getItemComponent (0), nullptr);
    EXPECT_EQ (contentBounds().getBottomRight(), juce::Point<int>());
    // The grid is opaque and fills itself with its background colour, red here.
    EXPECT_TRUE (grid.isOpaque());
    EXPECT_EQ (test::render (grid).getPixelAt (200, 150), juce::Colours::red);

    // A grid with no model at all has zero items after updateContent.
    Orvo::GridView detached;
    detached.setSize (100, 100);
    detached.updateContent();
    EXPECT_EQ (detached.getNumItems(), 0);
}

TEST_F (GridFixture, ItemsFlowIntoRowsThatWrapAtTheRightEdge)
{
    show ({ { 98, 40 }, { 98, 40 }, { 98, 40 }, { 98, 40 } });
    // 400 px wide, of which 392 remain for items once the scrollbar is taken off; 4 x 98 = 392
    // fills the row exactly.
    ASSERT_EQ (available(), 392);

    // Exactly filling the row keeps every item on it.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (positionOf (i), juce::Point<int> (98 * i, 0));

    // One pixel more wraps the last one.
    model.sizes[3] = { 99, 40 };
    // 98 x 3 + 99 = 393 exceeds 392, so item 3 moves to a new row at y 40.
    grid.updateContent();
    EXPECT_EQ (positionOf (3), juce::Point<int> (0, 40));

    // Gaps between columns and rows.
    grid.columnGap = 10;
    grid.rowGap = 35;
    // With a 10 px column gap the items sit at 0, 110 and 220. The fourth would end at 330 + 100 =
    // 430 > 392, so it starts row two at 40 + 35 = 75.
    model.sizes = { { 100, 40 }, { 100, 40 }, { 100, 40 }, { 100, 40 } };
    grid.updateContent();
    EXPECT_EQ (positionOf (1), juce::Point<int> (110, 0));
    EXPECT_EQ (positionOf (2), juce::Point<int> (220, 0));
    EXPECT_EQ (positionOf (3), juce::Point<int> (0, 75));
    // The content is 320 wide, three items and two gaps with no gap after the last, and 75 + 40 =
    // 115 high.
    EXPECT_EQ (contentBounds().getBottomRight(), juce::Point<int> (320, 115));
}

TEST_F (GridFixture, NextRowStartsBelowTheLowestItemPlusTheGap)
{
    grid.rowGap = 35;
    // The first row holds two 150 px items; a third would need 450 px.
    show ({ { 150, 50 }, { 150, 80 }, { 150, 30 }, { 150, 30 } });

    EXPECT_EQ (positionOf (0), juce::Point<int> (0, 0));
    EXPECT_EQ (positionOf (1), juce::Point<int> (150, 0));
    // The second row starts below the tallest item of the first: 80 + 35 = 115.
    EXPECT_EQ (positionOf (2), juce::Point<int> (0, 115));
    EXPECT_EQ (positionOf (3), juce::Point<int> (150, 115));

    // An item wider than the whole row opens a new row even when it comes first.
    model.sizes = { { 500, 20 }, { 100, 20 } };
    grid.updateContent();
    // The 500 px item exceeds 392 and still opens a new row, so it starts at y 35, one row gap
    // below an empty first row. The next item goes to 35 + 20 + 35 = 90.
    EXPECT_EQ (positionOf (0), juce::Point<int> (0, 35));
    EXPECT_EQ (positionOf (1), juce::Point<int> (0, 90));
}

TEST_F (GridFixture, ModelMayFixTheContentSizeAndPlaceItems)
{
    model.contentSize = juce::Point<int> (1000, 2000);
    show ({ { 50, 50 } });
    // The model's content size replaces the computed one.
    EXPECT_EQ (contentBounds().getWidth(), 1000);
    EXPECT_EQ (contentBounds().getHeight(), 2000);

    model.placesItself = true;
    // Moves the item component, the parent of the model's board; with placesItself true,
    // updateContent keeps that position.
    grid.getComponentForItem (0)->getParentComponent()->setTopLeftPosition (300, 700);
    grid.updateContent();
    EXPECT_EQ (positionOf (0), juce::Point<int> (300, 700));
}

TEST_F (GridFixture, ShrinkingTheCountDropsSelectedItemsAndReportsOnce)
{
    show ({ { 50, 50 }, { 50, 50 }, { 50, 50 }, { 50, 50 }, { 50, 50 } });
    grid.selectItemInternal (4, false, true);
    EXPECT_EQ (grid.getLastItemSelected(), 4);
    // Earlier reports are cleared, so only the report caused by shrinking is counted.
    model.selectionReports.clear();

    model.sizes.resize (3);
    grid.updateContent();
    EXPECT_EQ (grid.getItemComponent (3), nullptr);
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
    EXPECT_EQ (grid.getLastItemSelected(), -1);
    // Dropping the selected item gives a single report of -1.
    EXPECT_EQ (model.selectionReports, std::vector<int> { -1 });

    // With several selected, the smallest remaining one becomes the last selected.
    grid.multipleSelection = true;
    model.sizes.resize (5, { 50, 50 });
    grid.updateContent();
    grid.selectItemInternal (1, false, false);
    grid.selectItemInternal (4, false, false);
    model.selectionReports.clear();
    model.sizes.resize (3);
    grid.updateContent();
    // Item 4 is dropped, and the smallest remaining selected index, 1, becomes the last selected
    // and is reported once.
    EXPECT_EQ (grid.getLastItemSelected(), 1);
    EXPECT_EQ (model.selectionReports, std::vector<int> { 1 });

    // Nothing selected beyond the end: no report.
    model.selectionReports.clear();
    model.sizes.resize (2);
    grid.updateContent();
    // Index 1 still fits within two items, so nothing changes and nothing is reported.
    EXPECT_TRUE (model.selectionReports.empty());
}

TEST_F (GridFixture, SelectionRules)
{
    // At 50 px wide, seven items fit a 392 px row, so all six share the first row.
    show (std::vector<juce::Point<int>> (6, { 50, 50 }));

    grid.selectItemInternal (2, false, false);
    grid.selectItemInternal (3, false, false);
    EXPECT_FALSE (grid.isItemSelected (2)) << "without multiple selection the others are deselected";
    // Item 3 spans x 150 to 200 in that row, so (175, 25) lies on it.
    EXPECT_TRUE (test::isNear (test::render (grid).getPixelAt (175, 25), juce::Colours::yellow)) << "the model paints the selected item";

    grid.multipleSelection = true;
    // Shift selects the range from the last selected item, 3, through 5: three items.
    grid.selectItemsBasedOnModifierKeys (5, juce::ModifierKeys::shiftModifier, true);
    EXPECT_EQ (grid.getSelectedItems().size(), 3);
    EXPECT_EQ (grid.getLastItemSelected(), 5);

    // Command toggles item 4 off, leaving 3 and 5.
    grid.selectItemsBasedOnModifierKeys (4, juce::ModifierKeys::commandModifier, true);
    EXPECT_FALSE (grid.isItemSelected (4));
    EXPECT_EQ (grid.getSelectedItems().size(), 2);

    grid.deselectItem (5);
    // Deselecting the last selected item makes 3, the one left, the last selected.
    EXPECT_EQ (grid.getLastItemSelected(), 3);

    // An index past the items clears the selection.
    grid.selectItemInternal (99, false, true);
    EXPECT_TRUE (grid.getSelectedItems().isEmpty());
    EXPECT_EQ (grid.getLastItemSelected(), -1);

    // Command-A selects every item and counts as handled.
    EXPECT_TRUE (press ('a', juce::ModifierKeys::commandModifier));
    EXPECT_EQ (grid.getSelectedItems().size(), 6);
}

TEST_F (GridFixture, ArrowKeysMoveGeometrically)
{
    // Three per row: 0 1 2 / 3 4 5 / 6
    show (std::vector<juce::Point<int>> (7, { 120, 50 }));

    // With 120 px items, three fit in 360 of the 392 px and a fourth would need 480. The key
    // counts as handled even with nothing selected.
    EXPECT_TRUE (press (juce::KeyPress::downKey));
    EXPECT_EQ (grid.getLastItemSelected(), -1) << "no current item: arrows do nothing";

    grid.selectItemInternal (1, false, true);
    EXPECT_TRUE (press (juce::KeyPress::upKey));
    EXPECT_EQ (grid.getLastItemSelected(), 1) << "up from the top row stays";

    press (juce::KeyPress::downKey);
    // Down from 1 lands on 4, the item straight below it.
    EXPECT_EQ (grid.getLastItemSelected(), 4);
    press (juce::KeyPress::rightKey);
    EXPECT_EQ (grid.getLastItemSelected(), 5);
    EXPECT_TRUE (press (juce::KeyPress::rightKey));
    EXPECT_EQ (grid.getLastItemSelected(), 5) << "right from the end of a row stays";
    press (juce::KeyPress::downKey);
    // Down from 5 goes to 6, the only item in the last row.
    EXPECT_EQ (grid.getLastItemSelected(), 6) << "the nearest item below";
    press (juce::KeyPress::leftKey);
    EXPECT_EQ (grid.getLastItemSelected(), 6) << "left from the start of a row stays";

    press (juce::KeyPress::homeKey);
    EXPECT_EQ (grid.getLastItemSelected(), 0);
    press (juce::KeyPress::endKey);
    EXPECT_EQ (grid.getLastItemSelected(), 6);
    press (juce::KeyPress::pageUpKey);
    EXPECT_EQ (grid.getLastItemSelected(), 0);
    press (juce::KeyPress::pageDownKey);
    EXPECT_EQ (grid.getLastItemSelected(), 6);

    press (juce::KeyPress::returnKey);
    press (juce::KeyPress::deleteKey);
    press (juce::KeyPress::backspaceKey);
    // Return reports the current item once; Delete and Backspace each report a delete.
    EXPECT_EQ (model.returns, std::vector<int> { 6 });
    EXPECT_EQ (model.deletes, (std::vector<int> { 6, 6 }));
    // Keys the grid doesn't use return false.
    EXPECT_FALSE (press ('x'));

    // Items the model does not navigate to are skipped.
    grid.selectItemInternal (1, false, true);
    model.blocked = { 4 };
    // Item 4, straight below 1, is blocked, so down goes to one of its row neighbours.
    press (juce::KeyPress::downKey);
    EXPECT_NE (grid.getLastItemSelected(), 4);
    EXPECT_TRUE (grid.getLastItemSelected() == 3 || grid.getLastItemSelected() == 5);
}

TEST_F (GridFixture, EqualDistancesChooseTheLowerIndex)
{
    // Row one: a wide item; row two: two items whose centres are equally far from it.
    show ({ { 200, 50 }, { 100, 50 }, { 100, 50 } }, 208 + 8);
    // Width 216 leaves 208 for items: the 200 px item fills row one, and the two 100 px items
    // share row two.
    ASSERT_EQ (positionOf (1), juce::Point<int> (0, 50));
    ASSERT_EQ (positionOf (2), juce::Point<int> (100, 50));

    // Item 0's centre is at x 100, and the centres of items 1 and 2, at x 50 and 150, are each 50
    // px away; the tie goes to the lower index, 1.
    EXPECT_EQ (grid.findNeighbour (0, Orvo::GridView::Direction::down), 1);
    EXPECT_EQ (grid.findNeighbour (2, Orvo::GridView::Direction::up), 0);
    // From item 1's centre (50, 75), item 0's centre (100, 25) is about 70.7 px away and item 2's
    // (150, 75) is 100 px away, so item 0 wins.
    EXPECT_EQ (grid.findNeighbour (1, Orvo::GridView::Direction::right), 0) << "the wide item's centre is nearer than item 2's";
    // No item's centre lies to the left of x 50.
    EXPECT_EQ (grid.findNeighbour (1, Orvo::GridView::Direction::left), -1);
    // From item 2, item 0 at about 70.7 px beats item 1 at 100 px.
    EXPECT_EQ (grid.findNeighbour (2, Orvo::GridView::Direction::left), 0);
    EXPECT_EQ (grid.findNeighbour (0, Orvo::GridView::Direction::up), -1);

    // Shift extends the selection with multiple selection.
    grid.multipleSelection = true;
    grid.selectItemInternal (0, false, true);
    // Shift with an arrow adds the target to the selection instead of replacing it.
    press (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (grid.getSelectedItems().size(), 2);
    EXPECT_EQ (grid.getLastItemSelected(), 1);
}

TEST_F (GridFixture, SelectingScrollsVerticallyOnly)
{
    // Forty 100 px items, three to a row, in a view 250 px high; item 30 is in row ten, at y 1000.
    show (std::vector<juce::Point<int>> (40, { 100, 100 }), 400, 250);
    grid.selectItemInternal (30, false, true);
    auto visible = grid.getViewport()->getViewArea();
    EXPECT_TRUE (visible.contains (grid.getItemComponent (30)->getBounds()));
    // Scrolling brings the item's bottom to the bottom edge of the view and leaves x at 0.
    EXPECT_EQ (visible.getBottom(), grid.getItemComponent (30)->getBottom());
    EXPECT_EQ (visible.getX(), 0);

    grid.selectItemInternal (0, false, true);
    EXPECT_EQ (grid.getViewport()->getViewPositionY(), 0);

    grid.selectItemInternal (30, true, true);
    EXPECT_EQ (grid.getViewport()->getViewPositionY(), 0) << "don't-scroll";
}

TEST_F (GridFixture, AccessibilityPresentsAListOfItems)
{
    test::DesktopBoard window (400, 300);
    show ({ { 100, 50 }, { 100, 50 }, { 100, 50 } });
    window.addAndMakeVisible (grid);

    auto* handler = grid.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::list);

    auto* table = handler->getTableInterface();
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->getNumRows(), 3);
    // Items are the rows of a table with one column.
    EXPECT_EQ (table->getNumColumns(), 1);

    auto* itemHandler = table->getRowHandler (1);
    ASSERT_NE (itemHandler, nullptr);
    EXPECT_EQ (itemHandler->getRole(), juce::AccessibilityRole::listItem);
    // Titles number items from 1, so index 1 is "Item 2".
    EXPECT_EQ (itemHandler->getTitle(), "Item 2");
    EXPECT_EQ (table->getRowSpan (*itemHandler)->begin, 1);
    EXPECT_EQ (table->getColumnSpan (*itemHandler)->num, 1);
    ASSERT_NE (itemHandler->getCellInterface(), nullptr);
    EXPECT_EQ (itemHandler->getCellInterface()->getTableHandler(), handler);

    auto state = itemHandler->getCurrentState();
    EXPECT_TRUE (state.isSelectable());
    // Without multiple selection an item isn't multi-selectable.
    EXPECT_FALSE (state.isMultiSelectable());
    EXPECT_FALSE (state.isSelected());

    // The focus action selects the item alone; press also acts as Return.
    itemHandler->getActions().invoke (juce::AccessibilityActionType::focus);
    // Focus selects the item alone; press on row 2 then reports that row as a Return.
    EXPECT_EQ (grid.getLastItemSelected(), 1);
    EXPECT_TRUE (table->getRowHandler (1)->getCurrentState().isSelected());
    table->getRowHandler (2)->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_EQ (model.returns, std::vector<int> { 2 });

    grid.multipleSelection = true;
    // With multiple selection, toggle adds row 0 to the selection, and a second toggle removes it
    // again.
    table->getRowHandler (0)->getActions().invoke (juce::AccessibilityActionType::toggle);
    EXPECT_EQ (grid.getSelectedItems().size(), 2);
    EXPECT_TRUE (table->getRowHandler (0)->getCurrentState().isMultiSelectable());
    table->getRowHandler (0)->getActions().invoke (juce::AccessibilityActionType::toggle);
    EXPECT_FALSE (grid.isItemSelected (0));

    // The grid outlives this local window, so it is taken out before the window is destroyed.
    window.removeChildComponent (&grid);
}

TEST_F (GridFixture, ClicksSelectItemsAndReachTheBackground)
{
    test::DesktopBoard window (400, 300);
    show ({ { 100, 50 }, { 100, 50 } });
    window.addAndMakeVisible (grid);

    // A move with no buttons, then a press and a release, 5 ms apart and all at the same point.
    auto click = [&window] (juce::Point<float> position)
    {
        auto* peer = window.getPeer();
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time - 5);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 5);
    };

    // Item 1 spans x 100 to 200 of the first row, so (150, 25) must hit it or the board inside it.
    auto* hit = window.getComponentAt (150, 25);
    ASSERT_NE (hit, nullptr);
    EXPECT_TRUE (grid.getItemComponent (1)->isParentOf (hit) || hit == grid.getItemComponent (1)) << typeid (*hit).name();
    click ({ 150, 25 });
    EXPECT_EQ (grid.getLastItemSelected(), 1);
    // A click selects the item and reports it through itemClicked.
    EXPECT_EQ (model.clicks, std::vector<int> { 1 });

    // (200, 250) is below both items, so the click reaches the background.
    click ({ 200, 250 });
    EXPECT_EQ (model.backgroundClicks, 1);

    // The grid outlives this local window here too.
    window.removeChildComponent (&grid);
}
