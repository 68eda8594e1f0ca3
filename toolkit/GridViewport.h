#pragma once

#include "toolkit/GridView.h"

#include <memory>
#include <vector>

namespace Orvo
{

/** The scrolling part of a GridView: one item component per item inside a
    content component that assistive technology ignores.

    Message thread only.
*/
class GridViewport : public juce::Viewport,
                     private juce::Timer
{
public:
    explicit GridViewport (GridView&);
    ~GridViewport() override;

    /** Keeps one item component per item and refreshes each through the model. */
    void updateContents();

    /** The item components, index i showing item i. */
    const std::vector<std::unique_ptr<GridView::ItemComponent>>& getItems() const noexcept { return items; }

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void visibleAreaChanged (const juce::Rectangle<int>&) override;

private:
    void timerCallback() override;

    GridView& grid;
    std::vector<std::unique_ptr<GridView::ItemComponent>> items;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GridViewport)
};

} // namespace Orvo
