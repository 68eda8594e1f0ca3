#pragma once

#include "toolkit/MarkdownStyle.h"

namespace Orvo
{

/** One laid-out piece of a markdown document. The base item is an empty item
    of no height; every document starts with one.

    Message thread only, like the viewer that draws it.
*/
class MarkdownItem
{
public:
    MarkdownItem() = default;
    virtual ~MarkdownItem() = default;

    /** Draws the item into the rectangle it was given. */
    virtual void draw (juce::Graphics&, juce::Rectangle<float>) {}

    virtual int getHeight() const { return 0; }
    virtual int getWidth() const { return 0; }

    /** The item's plain text, for assistive technology. */
    virtual juce::String getText() const { return {}; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownItem)
};

} // namespace Orvo
