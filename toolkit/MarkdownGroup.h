#pragma once

#include "toolkit/MarkdownItem.h"

#include <memory>
#include <vector>

namespace Orvo
{

/** The items of a document in order, built line by line: rules ("***", "---",
    "___"), blank lines and text lines. No other markup is interpreted.
*/
class MarkdownGroup : public MarkdownItem
{
public:
    /** Parses the lines (without line breaks) at the layout width. */
    MarkdownGroup (const juce::StringArray& lines, int layoutWidth, const MarkdownStyle&);

    void draw (juce::Graphics&, juce::Rectangle<float>) override;
    int getHeight() const override;
    int getWidth() const override { return layoutWidth; }
    juce::String getText() const override;

    /** The items, starting with the empty first item. */
    const std::vector<std::unique_ptr<MarkdownItem>>& getItems() const noexcept { return items; }

private:
    std::vector<std::unique_ptr<MarkdownItem>> items;
    int layoutWidth = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownGroup)
};

} // namespace Orvo
