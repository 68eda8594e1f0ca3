#pragma once

#include "toolkit/MarkdownGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Orvo
{

/** Shows a small, line-based subset of Markdown in a vertically scrolling view:
    headings, list items with bullets, paragraph lines, rules and blank lines.
    Carriage returns are ignored, so Windows and Unix line endings look alike.

    Message thread only.
*/
class MarkdownViewerComponent : public juce::Viewport
{
public:
    explicit MarkdownViewerComponent (const juce::String& text = {});
    ~MarkdownViewerComponent() override;

    /** Replaces the text and lays it out. */
    void setText (const juce::String& text);
    const juce::String& getText() const noexcept { return text; }

    /** Replaces the style and lays the text out again. */
    void setStyle (const MarkdownStyle& style);
    const MarkdownStyle& getStyle() const noexcept { return style; }

    /** Called on every change of the visible area with the vertical position as
        a fraction of the scrollable distance (0 top, 1 bottom).
    */
    std::function<void (double)> onScroll;

    /** The laid-out document. */
    const MarkdownGroup& getGroup() const noexcept { return *group; }

    /** The width the items are laid out at. */
    int getLayoutWidth() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void visibleAreaChanged (const juce::Rectangle<int>&) override;

private:
    class Content : public juce::Component
    {
    public:
        explicit Content (MarkdownViewerComponent& v) : viewer (v) { setWantsKeyboardFocus (false); }
        void paint (juce::Graphics&) override;

    private:
        MarkdownViewerComponent& viewer;
    };

    void layoutText();

    MarkdownStyle style;
    juce::String text;
    std::unique_ptr<MarkdownGroup> group;
    Content content { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownViewerComponent)
};

} // namespace Orvo
