/*
 * Parses one Markdown line into a heading, a list item or a paragraph line, and lays it out as up
 * to two text layouts: a bullet and the wrapped text. The constructor fixes the indent and the
 * bullet width. draw and getHeight use them, and so does the next line, which reads them through
 * its previous-item pointer.
 */
#include "toolkit/MarkdownText.h"

namespace Orvo
{

namespace
{
    juce::String trimSpacesAndTabs (const juce::String& s)
    {
        return s.trimCharactersAtStart (" \t").trimCharactersAtEnd (" \t");
    }

    // A tab counts as four spaces, and counting stops at the first other character; for example, "
    // \tx" gives 5.
    int countLeadingWhiteSpace (const juce::String& line)
    {
        int count = 0;

        for (auto c : line)
        {
            if (c == ' ')
                count += 1;
            else if (c == '\t')
                count += 4;
            else
                break;
        }

        return count;
    }
} // namespace

bool MarkdownText::isListItem (const juce::String& trimmedLine)
{
    if (trimmedLine.startsWith ("* ") || trimmedLine.startsWith ("- ") || trimmedLine.startsWith ("+ "))
        return true;

    // Besides the three bullet marks, any line whose first character is a digit counts as a list
    // item.
    return trimmedLine.isNotEmpty() && juce::CharacterFunctions::isDigit (trimmedLine[0]);
}

MarkdownText::MarkdownText (const juce::String& line, const MarkdownItem* previous, int width, const MarkdownStyle& style)
    : previousItem (previous), layoutWidth (width)
{
    const auto trimmed = trimSpacesAndTabs (line);
    const bool listItem = isListItem (trimmed);

    // Any line that is not a list item, headings included, takes the indent and bullet width of a
    // text item right before it. This lines continuation lines up with the list text above.
    if (auto* previousText = dynamic_cast<const MarkdownText*> (previousItem); previousText != nullptr && ! listItem)
    {
        bulletWidth = previousText->bulletWidth;
        indent = previousText->indent;
    }
    else
    {
        bulletWidth = listItem ? 14 : 0;
        // Leading whitespace is counted on the untrimmed line at 7 pixels per space. For example,
        // "\t- item" gives 14 + 7 × 4 = 42 and a 14-pixel bullet column.
        indent = (listItem ? 14 : 0) + 7 * countLeadingWhiteSpace (line);
    }

    auto height = style.textHeight;
    auto colour = style.textColour;

    // Headings are matched on the untrimmed line, so an indented "# " line stays body text.
    if (line.startsWith ("# "))
    {
        headingLevel = 1;
        height = style.heading1Height;
        colour = style.heading1Colour;
        spaceBefore = style.heading1SpaceBefore;
        spaceAfter = style.heading1SpaceAfter;
    }
    else if (line.startsWith ("## ") || line.startsWith ("### "))
    {
        headingLevel = line.startsWith ("## ") ? 2 : 3;
        height = headingLevel == 2 ? style.heading2Height : style.heading3Height;
        colour = headingLevel == 2 ? style.heading2Colour : style.heading3Colour;
        spaceBefore = style.headingSpaceBefore;
        spaceAfter = style.headingSpaceAfter;
    }

    if (listItem)
    {
        // "*" and "-" get the bullet glyph. "+" and numbered lines keep their own first word, for
        // example "12." for "12. twelve".
        bulletText = (trimmed.startsWith ("*") || trimmed.startsWith ("-")) ? juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa2"))
                                                                            : trimmed.upToFirstOccurrenceOf (" ", false, false);
        juce::AttributedString bullet;
        bullet.append (bulletText, style.font.withHeight (style.textHeight), style.textColour);
        bulletLayout.createLayout (bullet, (float) juce::jmax (1, bulletWidth));
    }

    if (headingLevel > 0)
        text = line.trimCharactersAtStart ("# ").trimCharactersAtEnd ("# ");
    else
        text = trimmed;

    if (listItem)
        text = text.fromFirstOccurrenceOf (" ", false, false);

    juce::AttributedString attributed;
    attributed.setLineSpacing (style.lineSpacing);
    attributed.setJustification (juce::Justification::horizontallyJustified);
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.append (text, style.font.withHeight (height), colour);
    // The text wraps inside the width left after the indent and the bullet column, never less than
    // 1 pixel.
    textLayout.createLayout (attributed, (float) juce::jmax (1, layoutWidth - indent - bulletWidth));
}

int MarkdownText::getHeight() const
{
    // A body line shorter than 15 pixels still takes 15. Headings add their space before and after
    // on top of their layout height.
    return juce::roundToInt (juce::jmax (15.0f, textLayout.getHeight()) + spaceBefore + spaceAfter);
}

void MarkdownText::draw (juce::Graphics& g, juce::Rectangle<float> area)
{
    area.removeFromTop (spaceBefore);
    area.removeFromLeft ((float) indent);

    // The bullet and the text share the same top, so the bullet lines up with the first wrapped
    // line.
    if (bulletWidth > 0)
        bulletLayout.draw (g, area.removeFromLeft ((float) bulletWidth).withHeight (bulletLayout.getHeight()));
    else
        area.removeFromLeft ((float) bulletWidth);

    textLayout.draw (g, area.withHeight (textLayout.getHeight()));
}

} // namespace Orvo
