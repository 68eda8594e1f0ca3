/*
 * Scrolls a laid-out Markdown document vertically. Each change of text, style or size rebuilds the
 * whole item group at the current width and resizes the inner content component. The content
 * paints the group inside the style's margin, and the viewport paints the background behind it.
 */
#include "toolkit/MarkdownViewerComponent.h"

namespace Orvo
{

MarkdownViewerComponent::MarkdownViewerComponent (const juce::String& initialText)
    : text (initialText)
{
    // Only a vertical scroll bar is shown; the content's width follows the view's width.
    setScrollBarsShown (true, false);
    setScrollBarThickness (12);
    setWantsKeyboardFocus (true);
    setColour (MarkdownStyle::backgroundColourId, style.backgroundColour);
    // The content is a member, so the viewport must not delete it.
    setViewedComponent (&content, false);
    // The first layout happens here, so the group exists before anything paints it or reads it
    // through getGroup.
    layoutText();
}

MarkdownViewerComponent::~MarkdownViewerComponent()
{
    // Detaching the content moves the visible area; nobody must hear of it now.
    onScroll = nullptr;
    setViewedComponent (nullptr, false);
}

void MarkdownViewerComponent::setText (const juce::String& newText)
{
    text = newText;
    layoutText();
}

void MarkdownViewerComponent::setStyle (const MarkdownStyle& newStyle)
{
    style = newStyle;
    setColour (MarkdownStyle::backgroundColourId, style.backgroundColour);
    layoutText();
}

int MarkdownViewerComponent::getLayoutWidth() const
{
    // Leaves room for the scroll bar and never lays out narrower than 200 minus both margins. For
    // example, a 100-pixel view with margin 20 gives 160.
    return juce::jmax (200, getWidth() - getScrollBarThickness()) - 2 * style.margin;
}

void MarkdownViewerComponent::layoutText()
{
    const auto width = getLayoutWidth();
    // Carriage returns are removed first so that "\r\n" and "\n" split alike. The empty quote set
    // makes quote marks ordinary text.
    auto lines = juce::StringArray::fromTokens (text.removeCharacters ("\r"), "\n", {});

    group = std::make_unique<MarkdownGroup> (lines, width, style);
    // The content is the laid-out width and height plus a margin on every side, and its height
    // sets how far the view scrolls.
    content.setSize (width + 2 * style.margin, group->getHeight() + 2 * style.margin);
    content.repaint();
}

void MarkdownViewerComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (MarkdownStyle::backgroundColourId));

    // A positive corner radius leaves the corners outside the rounded rectangle unpainted.
    if (style.cornerRadius > 0.0f)
        g.fillRoundedRectangle (getLocalBounds().toFloat(), style.cornerRadius);
    else
        g.fillAll();
}

void MarkdownViewerComponent::resized()
{
    // The viewport places its scroll bar and view first; then the text is laid out again at the
    // new width.
    juce::Viewport::resized();
    layoutText();
}

void MarkdownViewerComponent::visibleAreaChanged (const juce::Rectangle<int>& area)
{
    if (onScroll == nullptr)
        return;

    const auto scrollable = content.getHeight() - getViewHeight();
    // For example, content 1000 high in a 400-high view at y 300 reports 0.5. Content no taller
    // than the view reports 0.
    onScroll (scrollable > 0 ? juce::jlimit (0.0, 1.0, (double) area.getY() / (double) scrollable) : 0.0);
}

void MarkdownViewerComponent::Content::paint (juce::Graphics& g)
{
    auto area = getLocalBounds().reduced (viewer.style.margin);
    // Clipping to the margin keeps items from drawing over the border.
    g.reduceClipRegion (area);
    viewer.group->draw (g, area.toFloat());
}

std::unique_ptr<juce::AccessibilityHandler> MarkdownViewerComponent::createAccessibilityHandler()
{
    struct TextValue : public juce::AccessibilityTextValueInterface
    {
        explicit TextValue (MarkdownViewerComponent& v) : viewer (v) {}
        bool isReadOnly() const override { return true; }
        // The accessible value is the plain text of all items, joined again on each request.
        juce::String getCurrentValueAsString() const override { return viewer.getGroup().getText(); }
        void setValueAsString (const juce::String&) override {}

        MarkdownViewerComponent& viewer;
    };

    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText, juce::AccessibilityActions {}, juce::AccessibilityHandler::Interfaces { std::make_unique<TextValue> (*this) });
}

} // namespace Orvo
