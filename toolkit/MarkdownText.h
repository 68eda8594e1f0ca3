#pragma once

#include "toolkit/MarkdownItem.h"

namespace Orvo
{

/** A line of text: a paragraph line, a heading ("# ", "## ", "### ") or a list
    item ("* ", "- ", "+ " or a leading digit) with its bullet. A paragraph line
    right after another text item is indented like it, continuing a list entry.
*/
class MarkdownText : public MarkdownItem
{
public:
    /** Lays out a line at the layout width, after the previous item. */
    MarkdownText (const juce::String& line, const MarkdownItem* previous, int layoutWidth, const MarkdownStyle&);

    void draw (juce::Graphics&, juce::Rectangle<float>) override;
    int getHeight() const override;
    int getWidth() const override { return layoutWidth; }
    juce::String getText() const override { return text + "\n"; }

    /** 0 for body text, else the heading level 1…3. */
    int getHeadingLevel() const noexcept { return headingLevel; }

    /** The bullet's text ("•", "1.", "+"), empty for lines that are not list items. */
    juce::String getBulletText() const { return bulletText; }

    /** The text without its markup. */
    const juce::String& getPlainText() const noexcept { return text; }

    int getIndent() const noexcept { return indent; }
    int getBulletWidth() const noexcept { return bulletWidth; }
    float getSpaceBefore() const noexcept { return spaceBefore; }
    float getSpaceAfter() const noexcept { return spaceAfter; }

    /** Whether a trimmed line is a list item. */
    static bool isListItem (const juce::String& trimmedLine);

private:
    const MarkdownItem* previousItem;
    juce::TextLayout bulletLayout, textLayout;
    juce::String text, bulletText;
    int layoutWidth = 0;
    float spaceBefore = 0.0f, spaceAfter = 0.0f;
    int bulletWidth = 0, indent = 0, headingLevel = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownText)
};

} // namespace Orvo
