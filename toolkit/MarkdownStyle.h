#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Orvo
{

/** How the markdown viewer draws a document. A plain record. */
struct MarkdownStyle
{
    /** The colour id of the viewer's background. */
    static constexpr int backgroundColourId = 0x51000102;

    juce::Colour textColour { juce::Colours::white };
    juce::Colour heading1Colour { juce::Colours::white };
    juce::Colour heading2Colour { juce::Colours::white };
    juce::Colour heading3Colour { juce::Colours::white };
    juce::Colour ruleColour { juce::Colours::white };

    /** The typeface of every text; the framework's default (Inter through the look-and-feel). */
    juce::Font font;

    float textHeight = 14.0f, heading1Height = 30.0f, heading2Height = 18.0f, heading3Height = 16.0f;

    /** Space above and below "# " headings, and "## " and "### " headings. */
    float heading1SpaceBefore = 15.0f, heading1SpaceAfter = 15.0f;
    float headingSpaceBefore = 10.0f, headingSpaceAfter = 10.0f;

    float lineSpacing = 0.0f;

    /** The margin around the document. */
    int margin = 20;

    juce::Colour backgroundColour { juce::Colours::black.withAlpha (0.5f) };

    /** A positive radius paints a rounded background instead of filling the view. */
    float cornerRadius = 0.0f;
};

} // namespace Orvo
