/*
 * Checks the application's look and feel: which embedded typeface each weight resolves to and the
 * metrics fonts carry, how framework default fonts map onto it, the colour palette compared with
 * the toolkit's, the custom title bar and the background's corner colours. renderText and
 * sameImages turn font checks into pixel comparisons.
 */
#include "gui/GUI_Background.h"
#include "gui/GUI_LookAndFeel.h"
#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Draws white text, left-aligned and vertically centred, into a transparent 300 × 60 image, so
// that two fonts can be compared by their pixels.
juce::Image renderText (const juce::Font& font, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 300, 60, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (text, image.getBounds(), juce::Justification::centredLeft, false);
    return image;
}

// Walks the size of a only; both images here come from renderText, so the sizes match.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
} // namespace

TEST (Theme, EveryWeightIsEmbeddedAndUnknownWeightsFallBackToRegular)
{
    GUI_LookAndFeel lf;

    // Weights 300 to 700 each have a cut; 800 and 0 have none and fall back to Regular.
    const std::pair<int, const char*> cuts[] = { { 300, "Light" }, { 400, "Regular" }, { 500, "Medium" }, { 600, "Semi Bold" }, { 700, "Bold" }, { 800, "Regular" }, { 0, "Regular" } };

    for (auto& [weight, style] : cuts)
    {
        auto typeface = lf.getFont (weight, 14.0f).getTypefacePtr();
        ASSERT_NE (typeface, nullptr) << weight;
        EXPECT_EQ (typeface->getName(), "Inter") << weight;
        EXPECT_EQ (typeface->getStyle(), style) << weight;
    }

    // The fallback returns the very typeface object used for 400, and a font asked for by size
    // alone gets the 500 weight.
    EXPECT_EQ (lf.getFont (800, 14.0f).getTypefacePtr(), lf.getTypefaceForWeight (400));
    EXPECT_EQ (lf.getFont (14.0f).getTypefacePtr(), lf.getTypefaceForWeight (500));
}

TEST (Theme, FontsCarryTheTypefaceMetrics)
{
    GUI_LookAndFeel lf;
    // Height is scaled by the factor the test expects, so 20 becomes 20 × 1.10315; kerning is
    // tightened by 0.02, and horizontal scale is left untouched.
    auto font = lf.getFont (600, 20.0f);

    EXPECT_FLOAT_EQ (font.getHeight(), 20.0f * 1.10315f);
    EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), -0.02f);
}

TEST (Theme, DefaultSansSerifResolvesToInterByBoldness)
{
    // While the application look and feel is set, framework fonts resolve by boldness only: bold
    // goes to 700, and anything else, even the default serif name, goes to 400.
    test::ScopedApplicationLookAndFeel lf;

    EXPECT_EQ (juce::Font (14.0f, juce::Font::bold).getTypefacePtr(), lf->getTypefaceForWeight (700));
    EXPECT_EQ (juce::Font (14.0f).getTypefacePtr(), lf->getTypefaceForWeight (400));
    EXPECT_EQ (juce::Font (juce::Font::getDefaultSerifFontName(), 14.0f, juce::Font::plain).getTypefacePtr(),
               lf->getTypefaceForWeight (400));

    // What the framework draws with its default bold font is Inter Bold, pixel for pixel.
    auto framework = renderText (juce::Font (20.0f, juce::Font::bold), "Framework text");
    auto interBold = renderText (juce::Font (lf->getTypefaceForWeight (700)).withHeight (20.0f), "Framework text");
    auto interRegular = renderText (juce::Font (lf->getTypefaceForWeight (400)).withHeight (20.0f), "Framework text");

    // The rendering must match the bold cut exactly and differ from the regular one, so the
    // mapping shows in drawn pixels, not only in pointers.
    EXPECT_TRUE (sameImages (framework, interBold));
    EXPECT_FALSE (sameImages (framework, interRegular));
}

TEST (Theme, ApplicationPaletteOverridesTheToolkitColours)
{
    Orvo::LookAndFeel toolkit;
    GUI_LookAndFeel application;

    struct Case
    {
        int id;
        juce::uint32 toolkit, application;
    };
    // Ids written as raw numbers are compared as they stand; the hex form of each id is printed on
    // failure to tell the cases apart.
    const Case cases[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff212a30, 0xff252f3a },
        { juce::Label::textColourId, 0xfff5f5f5, 0xff94aac2 },
        { juce::TextButton::buttonColourId, juce::Colour (0xfff5f5f5).withAlpha (0.5f).getARGB(), 0xff27313c },
        { 0x3000300, juce::Colour (0xfff5f5f5).withAlpha (0.5f).getARGB(), 0xff888888 },
        { 0x3000301, 0xfff5f5f5, 0xffdddddd },
        { 0x2130000, 0xff6495ed, 0xff6495ed },
        { 0x2130002, 0x00000000, 0x00000000 },
        { juce::ScrollBar::backgroundColourId, 0xff000000, 0x66000000 },
        { juce::PopupMenu::backgroundColourId, 0xff212a30, 0xff191f26 },
        { juce::TextEditor::outlineColourId, 0x00000000, 0x00000000 },
    };

    for (auto& c : cases)
    {
        EXPECT_EQ (toolkit.findColour (c.id).getARGB(), c.toolkit) << juce::String::toHexString (c.id);
        EXPECT_EQ (application.findColour (c.id).getARGB(), c.application) << juce::String::toHexString (c.id);
    }

    // The toolkit asks its callback when one is set and otherwise answers false; the application
    // answers true.
    EXPECT_FALSE (toolkit.controlsWantKeyboardFocus());
    toolkit.onControlsWantKeyboardFocus = []
    { return true; };
    EXPECT_TRUE (toolkit.controlsWantKeyboardFocus());
    EXPECT_TRUE (application.controlsWantKeyboardFocus());
}

//==============================================================================
namespace
{
struct TitledWindow : public juce::DocumentWindow
{
    explicit TitledWindow (const juce::String& title)
        : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar (false);
        setSize (600, 300);
    }
};
} // namespace

TEST (Theme, OnlyTheMainWindowGetsTheApplicationTitleBar)
{
    test::ScopedApplicationLookAndFeel lf;

    // The window titled as the main application gets the panel colour across its bar and a grey
    // title within a tolerance of 2, with no near-white title pixels.
    TitledWindow main ("Orvo Pelio");
    auto mainImage = test::render (main);
    const int barHeight = main.getTitleBarHeight();
    ASSERT_GT (barHeight, 10);

    const juce::Colour panel (0xff252f3a);
    auto titleBand = mainImage.getClippedImage ({ 0, 0, 400, barHeight });
    EXPECT_EQ (mainImage.getPixelAt (150, barHeight / 2), panel);
    EXPECT_GT (test::countPixels (titleBand, juce::Colour (0xff9ca0aa), 2), 5) << "the title is drawn in grey";
    EXPECT_EQ (test::countPixels (titleBand, juce::Colours::white, 60), 0);

    // The window buttons: 44 × 30 from the right end: close, maximise, minimise.
    auto* close = main.getCloseButton();
    auto* maximise = main.getMaximiseButton();
    auto* minimise = main.getMinimiseButton();
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (close->getName(), "close");
    // Each window button is 44 wide: close ends 88 past the maximise button's left edge, and
    // maximise starts 44 after minimise.
    EXPECT_EQ (close->getRight(), maximise->getX() + 88);
    EXPECT_EQ (maximise->getX(), minimise->getX() + 44);
    EXPECT_EQ (close->getY(), 0);
    EXPECT_EQ (close->getHeight(), 30);

    // Any other title keeps the framework's title bar, so its middle is not the panel colour and
    // its title is white.
    TitledWindow logs ("Logging window");
    auto logsImage = test::render (logs);
    EXPECT_NE (logsImage.getPixelAt (150, logs.getTitleBarHeight() / 2), panel);
    EXPECT_GT (test::countPixels (logsImage.getClippedImage ({ 0, 0, 400, logs.getTitleBarHeight() }), juce::Colours::white, 60), 5)
        << "the framework draws its title in white";
}

TEST (Theme, BackgroundGlowsFromItsTopLeftCorner)
{
    // The background has fixed bounds and is opaque; its top-left corner holds the glow colour,
    // and both bottom corners shade into the darker one within small tolerances.
    GUI_Background background;
    EXPECT_EQ (background.getBounds(), juce::Rectangle<int> (168, 0, 548, 548));
    EXPECT_TRUE (background.isOpaque());

    auto image = test::render (background);
    EXPECT_TRUE (test::isNear (image.getPixelAt (0, 0), juce::Colour (0xff143646), 2));
    EXPECT_TRUE (test::isNear (image.getPixelAt (547, 547), juce::Colour (0xff191f26), 1));
    EXPECT_TRUE (test::isNear (image.getPixelAt (0, 547), juce::Colour (0xff191f26), 2));
}
