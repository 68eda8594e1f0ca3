#pragma once

#include "toolkit/MarkdownItem.h"

namespace Orvo
{

/** A blank line: 15 pixels of nothing. */
class MarkdownVSpace : public MarkdownItem
{
public:
    MarkdownVSpace() = default;

    int getHeight() const override { return 15; }
    juce::String getText() const override { return "\n\n"; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkdownVSpace)
};

} // namespace Orvo
