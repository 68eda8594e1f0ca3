/*
 * Tests how the markdown viewer turns text into items and lays them out. Each input line becomes a
 * rule, a vertical space or a text item with a heading level, bullet, indent and bullet width, and
 * a blank line ends a list item's continuation. Heights, margins and the layout width follow fixed
 * sizes, and CR LF input must match LF input pixel for pixel. Rendering, the accessibility handler
 * and the scroll fraction reported through onScroll are checked on the viewer itself.
 */
#include "tests/gui/GuiTestSupport.h"
#include "toolkit/MarkdownLine.h"
#include "toolkit/MarkdownText.h"
#include "toolkit/MarkdownViewerComponent.h"
#include "toolkit/MarkdownVSpace.h"

#include <gtest/gtest.h>

namespace
{
// The viewport's content bounds, or an empty rectangle while no content is set.
juce::Rectangle<int> contentBounds (const juce::Viewport& viewer)
{
    auto* content = viewer.getViewedComponent();
    return content != nullptr ? content->getBounds() : juce::Rectangle<int>();
}

// Unchecked index into the viewer's items. In these tests, line n of the text is item n + 1,
// because one item comes before the first line.
const Orvo::MarkdownItem& itemOf (const Orvo::MarkdownViewerComponent& viewer, size_t index)
{
    return *viewer.getGroup().getItems()[index];
}

} // namespace

TEST (Markdown, EachLineBecomesTheRightItem)
{
    enum Kind
    {
        rule,
        blank,
        text
    };
    struct Case
    {
        const char* line;
        Kind kind;
        int heading;
        const char* bulletText;
        const char* plain;
        int indent;
        int bulletWidth;
    };

    // Three of -, * or _ start a rule even with trailing text, and a whitespace-only line is
    // blank. # to ### set the heading level and a trailing # is dropped, but # without a space
    // stays text. * and - share one bullet string, while + and numbers keep their own text, and
    // any leading run of digits such as 2024 counts as a number. A tab indents 28 and a list item
    // 14, so a tab plus a dash gives 42; two spaces give 14 with no bullet width. Inline emphasis
    // and links stay verbatim.
    const Case cases[] = {
        { "---", rule, 0, "", "", 0, 0 },
        { "***", rule, 0, "", "", 0, 0 },
        { "___ trailing", rule, 0, "", "", 0, 0 },
        { " \t ", blank, 0, "", "", 0, 0 },
        { "# Title #", text, 1, "", "Title", 0, 0 },
        { "## Section", text, 2, "", "Section", 0, 0 },
        { "### Detail", text, 3, "", "Detail", 0, 0 },
        { "#hashtag stays", text, 0, "", "#hashtag stays", 0, 0 },
        { "* starred", text, 0, "\xe2\x80\xa2", "starred", 14, 14 },
        { "- dashed", text, 0, "\xe2\x80\xa2", "dashed", 14, 14 },
        { "+ plus", text, 0, "+", "plus", 14, 14 },
        { "1. numbered", text, 0, "1.", "numbered", 14, 14 },
        { "2024 was a good year", text, 0, "2024", "was a good year", 14, 14 },
        { "  two spaces", text, 0, "", "two spaces", 14, 0 },
        { "\ttabbed", text, 0, "", "tabbed", 28, 0 },
        { "\t- nested item", text, 0, "\xe2\x80\xa2", "nested item", 42, 14 },
        { "*not a list* [link](x)", text, 0, "", "*not a list* [link](x)", 0, 0 },
    };

    for (auto& c : cases)
    {
        // A blank line first, so that no line continues a list above it.
        Orvo::MarkdownViewerComponent viewer (juce::String ("\n") + juce::String (juce::CharPointer_UTF8 (c.line)));
        // Three items: the leading item, the blank line and the line under test, which is item 2.
        ASSERT_EQ (viewer.getGroup().getItems().size(), 3u) << c.line;
        auto& item = itemOf (viewer, 2);

        switch (c.kind)
        {
            case rule:
                EXPECT_NE (dynamic_cast<const Orvo::MarkdownLine*> (&item), nullptr) << c.line;
                break;
            case blank:
                EXPECT_NE (dynamic_cast<const Orvo::MarkdownVSpace*> (&item), nullptr) << c.line;
                break;
            case text:
            {
                auto* textItem = dynamic_cast<const Orvo::MarkdownText*> (&item);
                ASSERT_NE (textItem, nullptr) << c.line;
                EXPECT_EQ (textItem->getHeadingLevel(), c.heading) << c.line;
                EXPECT_EQ (textItem->getBulletText(), juce::String (juce::CharPointer_UTF8 (c.bulletText))) << c.line;
                EXPECT_EQ (textItem->getPlainText(), juce::String (juce::CharPointer_UTF8 (c.plain))) << c.line;
                EXPECT_EQ (textItem->getIndent(), c.indent) << c.line;
                EXPECT_EQ (textItem->getBulletWidth(), c.bulletWidth) << c.line;
                break;
            }
        }
    }
}

TEST (Markdown, ParagraphAfterAListItemContinuesIt)
{
    Orvo::MarkdownViewerComponent viewer ("\t* item\ncontinued here\nand more\n\nnew paragraph");
    auto* item = dynamic_cast<const Orvo::MarkdownText*> (&itemOf (viewer, 1));
    auto* continued = dynamic_cast<const Orvo::MarkdownText*> (&itemOf (viewer, 2));
    auto* more = dynamic_cast<const Orvo::MarkdownText*> (&itemOf (viewer, 3));
    auto* fresh = dynamic_cast<const Orvo::MarkdownText*> (&itemOf (viewer, 5));
    ASSERT_TRUE (item != nullptr && continued != nullptr && more != nullptr && fresh != nullptr);

    // Lines after a list item with no blank between them take its indent of 42 and its bullet
    // width of 14, but no bullet text.
    EXPECT_EQ (item->getIndent(), 42);
    EXPECT_EQ (continued->getIndent(), 42);
    EXPECT_EQ (continued->getBulletWidth(), 14);
    EXPECT_TRUE (continued->getBulletText().isEmpty());
    EXPECT_EQ (more->getIndent(), 42);
    EXPECT_EQ (fresh->getIndent(), 0) << "a blank line ends the list entry";
    EXPECT_EQ (fresh->getBulletWidth(), 0);
}

TEST (Markdown, HeightsOfBlanksRulesAndHeadings)
{
    Orvo::MarkdownViewerComponent blanks ("\n\n\n");
    blanks.setSize (400, 300);
    // Each blank is 15 high, and three newlines yield four of them. The content adds 40 to the
    // group height and is 12 narrower than the view: 388 for a 400-wide viewer.
    EXPECT_EQ (blanks.getGroup().getHeight(), 4 * 15);
    EXPECT_EQ (contentBounds (blanks).getHeight(), 4 * 15 + 40);
    EXPECT_EQ (contentBounds (blanks).getWidth(), 400 - 12);

    Orvo::MarkdownViewerComponent rules ("---\n***");
    EXPECT_EQ (rules.getGroup().getHeight(), 30);

    Orvo::MarkdownViewerComponent headings ("# Big\n## Medium\n### Small\nbody");
    headings.setSize (600, 400);
    auto* h1 = dynamic_cast<const Orvo::MarkdownText*> (&itemOf (headings, 1));
    auto* h2 = dynamic_cast<const Orvo::MarkdownText*> (&itemOf (headings, 2));
    auto* h3 = dynamic_cast<const Orvo::MarkdownText*> (&itemOf (headings, 3));
    auto* body = dynamic_cast<const Orvo::MarkdownText*> (&itemOf (headings, 4));
    ASSERT_TRUE (h1 != nullptr && h2 != nullptr && h3 != nullptr && body != nullptr);

    // Heading spacing is 30 for level 1 and 20 for levels 2 and 3. It is part of the heading's
    // height, so h1 is at least 30 of spacing plus 30 of text.
    EXPECT_EQ (h1->getSpaceBefore() + h1->getSpaceAfter(), 30.0f);
    EXPECT_EQ (h2->getSpaceBefore() + h2->getSpaceAfter(), 20.0f);
    EXPECT_EQ (h3->getSpaceBefore() + h3->getSpaceAfter(), 20.0f);
    EXPECT_GE (h1->getHeight(), 30 + 30);
    EXPECT_GT (h1->getHeight() - 30, h2->getHeight() - 20);
    EXPECT_GE (body->getHeight(), 15);
    EXPECT_LT (body->getHeight(), 30);
    // The four line items alone sum to the group height, so the leading item adds no height.
    EXPECT_EQ (headings.getGroup().getHeight(), h1->getHeight() + h2->getHeight() + h3->getHeight() + body->getHeight());
    // The layout width is the view width minus 12 minus 40, so 600 gives 548.
    EXPECT_EQ (headings.getLayoutWidth(), 600 - 12 - 40);

    // Narrow views lay out at no less than 200 - 2 × margin.
    headings.setSize (100, 400);
    // At 100 wide, 100 - 52 would be 48, so the floor of 200 - 40 = 160 applies.
    EXPECT_EQ (headings.getLayoutWidth(), 160);
}

TEST (Markdown, WindowsLineEndingsLayOutLikeUnixOnes)
{
    const juce::String unix ("# Notes\n\n* one\n  wrapped line that is long enough to wrap somewhere in the middle of the view\n---\n2. two\n");
    // The same text with LF and with CR LF line ends must give the same group text, heights,
    // content bounds and pixels.
    Orvo::MarkdownViewerComponent a (unix), b (unix.replace ("\n", "\r\n"));
    a.setSize (300, 200);
    b.setSize (300, 200);

    EXPECT_EQ (a.getGroup().getText(), b.getGroup().getText());
    EXPECT_EQ (a.getGroup().getHeight(), b.getGroup().getHeight());
    EXPECT_EQ (contentBounds (a), contentBounds (b));
    EXPECT_FALSE (b.getGroup().getText().containsChar ('\r'));

    auto imageA = test::render (a), imageB = test::render (b);

    // ASSERT stops at the first differing pixel instead of reporting every one.
    for (int y = 0; y < imageA.getHeight(); ++y)
        for (int x = 0; x < imageA.getWidth(); ++x)
            ASSERT_EQ (imageA.getPixelAt (x, y), imageB.getPixelAt (x, y)) << x << ", " << y;
}

TEST (Markdown, DrawsRulesTextAndBackground)
{
    Orvo::MarkdownViewerComponent viewer ("---\nHello");
    viewer.setSize (300, 200);
    auto image = test::render (viewer);

    // Background: black at half alpha; the rule at the margin + half its height.
    EXPECT_EQ (image.getPixelAt (5, 150).getAlpha(), 128);
    // The rule is white at y 28 but not at y 24, and not at x 10 inside the margin; the text below
    // it must put white pixels between y 35 and 55.
    EXPECT_EQ (image.getPixelAt (100, 28), juce::Colours::white);
    EXPECT_NE (image.getPixelAt (100, 24), juce::Colours::white);
    EXPECT_NE (image.getPixelAt (10, 28), juce::Colours::white) << "the margin stays empty";
    EXPECT_GT (test::countPixels (image.getClippedImage ({ 20, 35, 100, 20 }), juce::Colours::white, 40), 10);

    // The group text has one line per item, so the leading item and the rule each add an empty
    // line before Hello.
    EXPECT_EQ (viewer.getGroup().getText(), "\n\nHello\n");

    test::DesktopBoard window (300, 200);
    // The viewer sits in a window on the desktop before its handler is read; the handler exposes
    // the group text as read-only static text.
    window.addAndMakeVisible (viewer);
    auto* handler = viewer.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_TRUE (handler->getValueInterface()->isReadOnly());
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "\n\nHello\n");
}

TEST (Markdown, ReportsTheScrollPositionAsAFraction)
{
    juce::String text;

    for (int i = 0; i < 100; ++i)
        text << "Line " << i << "\n";

    Orvo::MarkdownViewerComponent viewer (text);
    viewer.setSize (300, 200);
    std::vector<double> positions;
    // onScroll reports the view position as a fraction of the scrollable range, which is the
    // content height minus the view height.
    viewer.onScroll = [&] (double position)
    { positions.push_back (position); };

    // A request past the end is clamped to the bottom, which is reported as 1.0.
    viewer.setViewPosition (0, contentBounds (viewer).getHeight());
    ASSERT_FALSE (positions.empty());
    EXPECT_DOUBLE_EQ (positions.back(), 1.0);

    // Half the scrollable range gives about 0.5; integer division is why 0.01 of slack is allowed.
    viewer.setViewPosition (0, (contentBounds (viewer).getHeight() - viewer.getViewHeight()) / 2);
    EXPECT_NEAR (positions.back(), 0.5, 0.01);

    viewer.setViewPosition (0, 0);
    EXPECT_DOUBLE_EQ (positions.back(), 0.0);
}
