/*
 * Turns a document's lines into a vertical stack of items, then measures, draws and reads them in
 * order. Each item reports its own height; the group adds these heights up and gives each item its
 * own slice of the drawing area, from top to bottom.
 */
#include "toolkit/MarkdownGroup.h"

#include "toolkit/MarkdownLine.h"
#include "toolkit/MarkdownText.h"
#include "toolkit/MarkdownVSpace.h"

namespace Orvo
{

MarkdownGroup::MarkdownGroup (const juce::StringArray& lines, int width, const MarkdownStyle& style)
    : layoutWidth (width)
{
    // The empty first item gives the first text line a previous item that is not text, so that
    // line starts unindented.
    items.push_back (std::make_unique<MarkdownItem>());

    for (auto& line : lines)
    {
        // Rules are matched on the untrimmed line, so an indented "---" becomes text. items.back()
        // stays valid as the next line's previous item after the vector grows, because only the
        // unique_ptrs move.
        if (line.startsWith ("***") || line.startsWith ("---") || line.startsWith ("___"))
            items.push_back (std::make_unique<MarkdownLine> (style.ruleColour));
        else if (line.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t").isEmpty())
            items.push_back (std::make_unique<MarkdownVSpace>());
        else
            items.push_back (std::make_unique<MarkdownText> (line, items.back().get(), width, style));
    }
}

int MarkdownGroup::getHeight() const
{
    int height = 0;

    for (auto& item : items)
        height += item->getHeight();

    return height;
}

juce::String MarkdownGroup::getText() const
{
    juce::String text;

    for (auto& item : items)
        text << item->getText();

    return text;
}

void MarkdownGroup::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    auto y = area.getY();

    for (auto& item : items)
    {
        // Each slice is clamped to what is left of the area, so items below the bottom get a
        // zero-height slice. For example, with the area's bottom at 100, y at 90 and an item 15
        // high, the slice is 10 high.
        const auto height = juce::jmin ((float) item->getHeight(), juce::jmax (0.0f, area.getBottom() - y));
        item->draw (g, { area.getX(), y, area.getWidth(), height });
        y += height;
    }
}

} // namespace Orvo
