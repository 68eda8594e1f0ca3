/*
 * A rule item of fixed height 15, drawn as one horizontal line across the given width. Its text is
 * two line breaks, the same as a blank line.
 */
#pragma once

#include "toolkit/MarkdownItem.h"

namespace Orvo
{

/** A horizontal rule, 15 pixels high, drawn across at half its height. */
class MarkdownLine : public MarkdownItem
{
public:
    explicit MarkdownLine (juce::Colour ruleColour) : colour (ruleColour) {}

    void draw (juce::Graphics& g, juce::Rectangle<float> area) override
    {
        g.setColour (colour);
        // The line sits 7.5 pixels below the top of the area, rounded to a whole row.
        g.drawHorizontalLine (juce::roundToInt (area.getY() + (float) getHeight() * 0.5f), area.getX(), area.getRight());
    }

    int getHeight() const override { return 15; }
    juce::String getText() const override { return "\n\n"; }

private:
    juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownLine)
};

} // namespace Orvo
