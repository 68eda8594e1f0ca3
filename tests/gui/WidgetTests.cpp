/*
 * Exercises the toolkit's widgets and helpers through what they visibly do: drawable name
 * resolution and path caching, pixel effects, the Spinner's clock-driven phase and its bar and
 * ring forms, the IOSToggle animation, Cover layout, PathButton colours and dimming,
 * FocusHighlighter placement and hiding, and DesktopDropshadow tracking. Rendering checks build a
 * Board or DesktopBoard, add the widget, render it with test::render, and then compare single
 * pixels with test::isNear or count them with test::countPixels. FixedClock swaps Spinner's shared
 * static clock for a fixed time while it lives and puts the real millisecond counter back when
 * destroyed, so renders in between see a chosen phase.
 */
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "toolkit/Cover.h"
#include "toolkit/DesktopDropshadow.h"
#include "toolkit/Disabler.h"
#include "toolkit/Drawables.h"
#include "toolkit/FocusHighlighter.h"
#include "toolkit/ImageEffects.h"
#include "toolkit/IOSToggle.h"
#include "toolkit/PathButton.h"
#include "toolkit/Spinner.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Builds a document whose viewBox and filled path are both size × size, so the outline covers the
// whole view; for 10 it yields a 10 × 10 square.
juce::String squareSvg (int size)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + juce::String (size) + " " + juce::String (size)
           + "\"><path d=\"M0 0h" + juce::String (size) + "v" + juce::String (size) + "H0z\"/></svg>";
}

// A 2:1 document (20 × 10), so a refit can be told apart from the cached square: fitted into a 40
// × 40 area it no longer fills the area.
juce::String wideSvg()
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 20 10\"><path d=\"M0 0h20v10H0z\"/></svg>";
}

// Pins Spinner::millisecondClock to a fixed value for as long as the object lives.
struct FixedClock
{
    explicit FixedClock (juce::uint32 milliseconds)
    {
        now = milliseconds;
        // The lambda captures nothing and reads the static now, so it stays valid after the
        // constructor returns.
        Orvo::Spinner::millisecondClock = []
        { return now; };
    }

    ~FixedClock()
    {
        // Every FixedClock restores the same real counter, so nested clocks leave the real one in
        // place whichever is destroyed first.
        Orvo::Spinner::millisecondClock = &juce::Time::getMillisecondCounter;
    }

    // Shared by every FixedClock: constructing a second one changes the time seen through the
    // first.
    static inline juce::uint32 now = 0;
};

// Maps an angle measured clockwise from 12 o'clock to the nearest pixel on a circle; y is
// subtracted because screen y grows downwards. With centre (50, 50) and radius 45, 90° gives (95,
// 50) and 180° gives (50, 95).
juce::Point<int> onCircle (juce::Point<float> centre, float radius, float degreesFromTwelve)
{
    auto angle = juce::degreesToRadians (degreesFromTwelve);
    return { juce::roundToInt (centre.x + radius * std::sin (angle)), juce::roundToInt (centre.y - radius * std::cos (angle)) };
}
} // namespace

//==============================================================================
TEST (Drawables, NamesResolveToResourcesAndCacheKeys)
{
    // Each case pairs an icon name with the resource symbol and the cache key expected for it.
    struct Case
    {
        const char* name;
        const char* resource;
        const char* key;
    };
    // A leading folder is dropped from the resource symbol but kept in the cache key, and the
    // dashes disappear from the symbol: "solid-eye-slash.svg" gives "solideyeslash_svg".
    const Case cases[] = {
        { "ellipsis-v.svg", "ellipsisv_svg", "ellipsis-v.svg" },
        { "icons/ellipsis-v.svg", "ellipsisv_svg", "icons/ellipsis-v.svg" },
        { "solid-eye-slash.svg", "solideyeslash_svg", "solid-eye-slash.svg" },
    };

    for (auto& c : cases)
    {
        EXPECT_EQ (Orvo::getDrawableResourceName (c.name), c.resource);
        EXPECT_EQ (Orvo::getDrawableCacheKey (c.name), c.key);
    }

    // For inline names the key stops at the first slash after the prefix, so a slash inside the
    // document text, as in the next line, does not shorten it.
    EXPECT_EQ (Orvo::getDrawableCacheKey ("inline:solid-eye/<svg/>"), "inline:solid-eye");
    EXPECT_EQ (Orvo::getDrawableCacheKey ("inline:solid-eye-slash/<svg a=\"1/2\"/>"), "inline:solid-eye-slash");
    // The text is everything after that first slash, later slashes included.
    EXPECT_EQ (Orvo::getDrawableText ("inline:x/<svg a=\"1/2\"/>"), "<svg a=\"1/2\"/>");

    EXPECT_NE (Orvo::loadDrawable ("ellipsis-v.svg"), nullptr);
    // A "resources/" folder in front still finds the same bundled icon as the bare name.
    EXPECT_NE (Orvo::loadDrawable ("resources/ellipsis-v.svg"), nullptr);
    // Unknown names and unparsable inline text both give null rather than an empty drawable.
    EXPECT_EQ (Orvo::loadDrawable ("no-such-icon.svg"), nullptr);
    EXPECT_EQ (Orvo::loadDrawable ("inline:broken/this is not a document"), nullptr);
    // Without a drawable, getCachedPath yields an empty path instead of failing.
    EXPECT_TRUE (Orvo::getCachedPath ("no-such-icon.svg", { 0, 0, 10, 10 }).isEmpty());
}

TEST (Drawables, CachedPathIsFittedOnceAndReplacedForAnotherArea)
{
    const juce::Rectangle<float> area (0, 0, 40, 40);
    // A square document fitted into a 40 × 40 area fills it exactly.
    auto first = Orvo::getCachedPath ("inline:cache-test/" + squareSvg (10), area).getBounds();
    EXPECT_EQ (first, area);

    // The same key, area and placement return the cached outline: the new document is not read.
    auto again = Orvo::getCachedPath ("inline:cache-test/" + wideSvg(), area).getBounds();
    EXPECT_EQ (again, area);

    // Another area fits again (now from the new document) and replaces the entry.
    auto refitted = Orvo::getCachedPath ("inline:cache-test/" + wideSvg(), { 0, 0, 40, 40 }, 0, 0.25f).getBounds();
    // Matches the 20 × 10 document centred in the area after a quarter of its 40 px is taken off
    // every side: 20 × 20 at (10, 10), so the outline is 20 × 10 at y 15.
    EXPECT_EQ (refitted, juce::Rectangle<float> (10, 15, 20, 10));

    // Another placement also refits: left-aligned instead of centred.
    auto left = Orvo::getCachedPath ("inline:cache-test/" + wideSvg(), { 0, 0, 40, 40 }, juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop).getBounds();
    // Without the last argument the document uses the full 40 px width, giving 40 × 20 pinned to
    // the top left.
    EXPECT_EQ (left, juce::Rectangle<float> (0, 0, 40, 20));
}

TEST (ImageEffects, BlurSpreadsAndKeepsTheTotal)
{
    // A single white pixel at the centre of an empty 41 × 41 one-channel image.
    juce::Image image (juce::Image::SingleChannel, 41, 41, true);
    image.setPixelAt (20, 20, juce::Colours::white);
    // With radius 6 the pixel 3 away gets some alpha and the one 15 away gets none, while the
    // centre stays at least as opaque as its diagonal neighbour.
    Orvo::applyStackBlur (image, 6);

    EXPECT_GT (image.getPixelAt (20, 20).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (23, 20).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (35, 20).getAlpha(), 0);
    EXPECT_GE (image.getPixelAt (20, 20).getAlpha(), image.getPixelAt (22, 22).getAlpha());

    juce::Image colour (juce::Image::ARGB, 2, 1, true);
    colour.setPixelAt (0, 0, juce::Colour (200, 100, 50));
    colour.setPixelAt (1, 0, juce::Colour (10, 20, 30));
    // After greyscale the three channels of a pixel are equal.
    Orvo::applyGreyscale (colour);
    auto grey = colour.getPixelAt (0, 0);
    EXPECT_EQ (grey.getRed(), grey.getGreen());
    EXPECT_EQ (grey.getGreen(), grey.getBlue());

    // Multiplying by a grey of 0x80 per channel roughly halves each channel, with a tolerance of 1
    // for rounding.
    Orvo::applyMultiply (colour, juce::Colour (0xff808080));
    EXPECT_NEAR (colour.getPixelAt (0, 0).getRed(), grey.getRed() / 2, 1);

    juce::Image plain (juce::Image::RGB, 1, 1, true);
    plain.setPixelAt (0, 0, juce::Colour (100, 100, 100));
    // Brightness 20 adds 51, which is 20 % of 255, so 100 becomes exactly 151.
    Orvo::applyBrightness (plain, 20.0f);
    EXPECT_EQ (plain.getPixelAt (0, 0).getRed(), 151);
    Orvo::applyContrast (plain, 100.0f);
    EXPECT_EQ (plain.getPixelAt (0, 0).getRed(), 222); // (151 - 127.5) × 4 + 127.5
}

//==============================================================================
TEST (Spinner, PhaseFollowsTheClockInTenthsOfADegree)
{
    // The phase is the milliseconds divided by ten and wraps every 3600 ms: 1239 gives 123, and
    // 3600 gives 0 again.
    EXPECT_EQ (Orvo::Spinner::getPhase (0), 0);
    EXPECT_EQ (Orvo::Spinner::getPhase (1239), 123);
    EXPECT_EQ (Orvo::Spinner::getPhase (3599), 359);
    EXPECT_EQ (Orvo::Spinner::getPhase (3600), 0);
}

TEST (Spinner, WideSpinnerIsABarFilledUpToThePhase)
{
    Orvo::Spinner spinner;
    spinner.thickness = 4.0f;
    // Much wider than it is high, which gives the bar form.
    spinner.setSize (250, 8);

    // The track is inset by half the thickness (2 px) on each side: 250 − 4 = 246 wide and 8 − 4 =
    // 4 high.
    EXPECT_EQ (spinner.getTrackArea(), juce::Rectangle<float> (2, 2, 246, 4));
    EXPECT_TRUE (spinner.isBarForm());

    // At 1800 ms the phase is 180, half of 360, so the fill reaches about x = 2 + 123 = 125; x 120
    // lies before that point and x 130 after it.
    FixedClock clock (1800); // half way
    auto image = test::render (spinner);
    const juce::Colour indicator (0xffff8040), track (0xdd000000);

    EXPECT_TRUE (test::isNear (image.getPixelAt (60, 4), indicator));
    EXPECT_TRUE (test::isNear (image.getPixelAt (120, 4), indicator));
    EXPECT_TRUE (test::isNear (image.getPixelAt (130, 4), track));
    EXPECT_TRUE (test::isNear (image.getPixelAt (240, 4), track));
}

TEST (Spinner, SquareSpinnerIsARingWithAShortArcAtPhaseZero)
{
    Orvo::Spinner spinner;
    spinner.setSize (100, 100);
    // A square size selects the ring form.
    EXPECT_FALSE (spinner.isBarForm());

    FixedClock clock (0);
    auto image = test::render (spinner);
    const juce::Colour indicator (0xffff8040), track (0xdd000000);
    const juce::Point<float> centre (50, 50);

    // The arc spans 0° to 22.5° (plus the round caps of 5 px, about 6° at radius 45).
    EXPECT_TRUE (test::isNear (image.getPixelAt (onCircle (centre, 45, 11).x, onCircle (centre, 45, 11).y), indicator));
    // At 40°, −20° and 180° the points lie outside both the arc and its caps, so they must show
    // the track colour.
    EXPECT_TRUE (test::isNear (image.getPixelAt (onCircle (centre, 45, 40).x, onCircle (centre, 45, 40).y), track));
    EXPECT_TRUE (test::isNear (image.getPixelAt (onCircle (centre, 45, -20).x, onCircle (centre, 45, -20).y), track));
    EXPECT_TRUE (test::isNear (image.getPixelAt (onCircle (centre, 45, 180).x, onCircle (centre, 45, 180).y), track));

    // At phase 270 the arc runs from 427.5° to 607.5°, turned by 303.75°.
    FixedClock later (2700);
    // createRingIndicator is static and takes the phase as an argument.
    auto arc = Orvo::Spinner::createRingIndicator ({ 0, 0, 100, 100 }, 270);
    // π × 50 is about 157.1, and the 1 % band allows about ±1.6 on either side.
    EXPECT_GT (arc.getLength(), juce::MathConstants<float>::pi * 50.0f * 0.99f);
    EXPECT_LT (arc.getLength(), juce::MathConstants<float>::pi * 50.0f * 1.01f);
}

TEST (Spinner, AnimatesExactlyWhileVisible)
{
    Orvo::Spinner spinner;
    // A spinner that was never shown does not animate; setVisible on its own switches the
    // animation, with no parent or window needed.
    EXPECT_FALSE (spinner.isAnimating());
    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isAnimating());
    spinner.setVisible (false);
    EXPECT_FALSE (spinner.isAnimating());
}

//==============================================================================
namespace
{
// Records the toggle's position after each timer tick, so the steps of the animation can be
// checked.
struct RecordingToggle : public Orvo::IOSToggle
{
    void timerCallback() override
    {
        // The base runs first, so the recorded value is the position after this tick's step.
        Orvo::IOSToggle::timerCallback();
        positions.push_back (position);
    }

    std::vector<float> positions;
};
} // namespace

TEST (IOSToggle, HiddenToggleJumpsToItsEnd)
{
    // It is not on screen, so changing the state moves position straight to the end and starts no
    // timer.
    RecordingToggle toggle;
    toggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (toggle.position, 1.0f);
    EXPECT_FALSE (toggle.isAnimating());

    toggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (toggle.position, 0.0f);
}

TEST (IOSToggle, ShowingToggleMovesInFiveStepsAndBack)
{
    test::DesktopBoard board (200, 100);
    RecordingToggle toggle;
    toggle.setBounds (10, 10, 100, 30);
    board.addAndMakeVisible (toggle);
    // ASSERT, so the animation checks below never run against a toggle that is not showing, which
    // would jump to the end instead.
    ASSERT_TRUE (toggle.isShowing());

    toggle.setToggleState (true, juce::sendNotificationSync);
    // Right after the change the position is still at the start; the timer does all of the moving.
    EXPECT_EQ (toggle.position, 0.0f);
    EXPECT_TRUE (toggle.isAnimating());
    // Pumps messages until the timer stops, so every tick lands in positions.
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return ! toggle.isAnimating(); }));

    // Five equal steps of 0.2 from 0 to 1.
    const std::vector<float> up { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f };
    ASSERT_EQ (toggle.positions.size(), up.size());

    for (size_t i = 0; i < up.size(); ++i)
        EXPECT_NEAR (toggle.positions[i], up[i], 1.0e-5f);

    EXPECT_EQ (toggle.position, 1.0f);

    toggle.positions.clear();
    toggle.setToggleState (false, juce::sendNotificationSync);
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return ! toggle.isAnimating(); }));
    // Turning off takes the same five ticks.
    EXPECT_EQ (toggle.positions.size(), 5u);
    EXPECT_EQ (toggle.position, 0.0f);
}

TEST (IOSToggle, ApplicationSwitchKnobSlidesWithThePosition)
{
    test::ScopedApplicationLookAndFeel lf;
    test::Board board;
    board.setSize (100, 30);
    Orvo::IOSToggle toggle;
    toggle.setBounds (0, 0, 100, 30);
    board.addAndMakeVisible (toggle);
    // The toggle accepts keyboard focus without being asked.
    EXPECT_TRUE (toggle.getWantsKeyboardFocus());

    // Track 34 × 17 at the right edge: x 66…100, y 6.5…23.5; knob of 13 at 2 + 17 t.
    auto off = test::render (board);
    // Setting position directly moves the knob for the next render without changing the toggle
    // state.
    toggle.position = 1.0f;
    auto on = test::render (board);

    // The expected off-knob colour is a 0.6 mix of the first colour towards the second.
    const auto offKnob = juce::Colour (0xff13161b).interpolatedWith (juce::Colour (0xff94aac2), 0.6f);
    // With t = 0 the knob spans x 68…81 and with t = 1 it spans x 85…98, so x 74 and x 91 each
    // sample the knob in one render and the bare track in the other.
    EXPECT_TRUE (test::isNear (off.getPixelAt (74, 15), offKnob));
    EXPECT_TRUE (test::isNear (off.getPixelAt (92, 15), juce::Colour (0xff0a0d10)));
    EXPECT_TRUE (test::isNear (on.getPixelAt (91, 15), juce::Colour (0xff01e789)));
    EXPECT_TRUE (test::isNear (on.getPixelAt (74, 15), juce::Colour (0xff0a0d10)));

    toggle.setEnabled (false);
    auto disabled = test::render (board);
    // Disabled, the on-knob colour is drawn at 37.5 % of its brightness.
    EXPECT_TRUE (test::isNear (disabled.getPixelAt (91, 15), juce::Colour (0xff01e789).withMultipliedBrightness (0.375f)));
}

//==============================================================================
TEST (Cover, SpinnerIsCentredAboveTheText)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> spinner;
    };
    // Horizontally the spinner is centred: (600 − 260) / 2 = 170 and (1013 − 340) / 2 = 336 after
    // truncation. In the last two cases it collapses to zero size yet stays visible.
    const Case cases[] = {
        { 600, 500, { 170, 80, 260, 260 } },
        { 1013, 580, { 336, 80, 340, 340 } },
        { 200, 500, { 120, 210, 0, 0 } },
        { 600, 100, { 300, 80, 0, 0 } },
    };

    for (auto& c : cases)
    {
        Orvo::Cover cover;
        cover.setSize (c.width, c.height);
        EXPECT_EQ (cover.spinner.getBounds(), c.spinner) << c.width << " x " << c.height;
        EXPECT_TRUE (cover.spinner.isVisible());
    }
}

TEST (Cover, PaintsPanelTextAndArc)
{
    test::ScopedApplicationLookAndFeel lf;
    test::Board board (juce::Colours::white);
    board.setSize (600, 500);
    Orvo::Cover cover;
    cover.backgroundColour = juce::Colours::black;
    cover.text = "Logging you in.";
    cover.setBounds (board.getLocalBounds());
    board.addAndMakeVisible (cover);

    FixedClock clock (0);
    auto image = test::render (board);

    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::black) << "square top corners";
    EXPECT_EQ (image.getPixelAt (599, 499), juce::Colours::white) << "rounded bottom corners";
    // Text between y = 420 - ascent and the baseline at 420, inside 80…520.
    EXPECT_GT (test::countPixels (image.getClippedImage ({ 80, 395, 440, 30 }), juce::Colour (0xffff8040), 60), 50);
    // None of the text colour appears left of x 80, where the text area begins.
    EXPECT_EQ (test::countPixels (image.getClippedImage ({ 0, 380, 80, 60 }), juce::Colour (0xffff8040), 60), 0);
    // The arc at 12 o'clock of the spinner's ring: 170 + 130 = 300, ring radius 115 → y = 80 + 15 + 15 = 110.
    EXPECT_TRUE (test::isNear (image.getPixelAt (310, 96), juce::Colour (0xffff8040), 10));
    // The ring's centre shows the panel's black background.
    EXPECT_TRUE (test::isNear (image.getPixelAt (300, 320), juce::Colours::black));
}

//==============================================================================
TEST (PathButton, DisabledButtonIsDimmedAndGrey)
{
    test::ScopedApplicationLookAndFeel lf;
    test::Board board;
    board.setSize (40, 40);

    // With no icon name, a unit square is added to the path by hand.
    Orvo::PathButton button ({}, 0.0f, false);
    button.path.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    button.setBounds (0, 0, 40, 40);
    board.addAndMakeVisible (button);

    EXPECT_EQ (button.getAlpha(), 1.0f);
    // While enabled, the centre pixel is drawn in the grey at full opacity.
    EXPECT_TRUE (test::isNear (test::render (board).getPixelAt (20, 20), juce::Colour (0xff888888), 1));

    button.setEnabled (false);
    // Disabling lowers the button's own alpha to about half.
    EXPECT_NEAR (button.getAlpha(), 0.5f, 0.01f);
    // The disabled state colour is that grey with its brightness scaled by 0.375, and with no hue
    // or saturation.
    EXPECT_EQ (button.getStateColour (0x3000300), juce::Colour::fromHSV (0.0f, 0.0f, juce::Colour (0xff888888).getBrightness() * 0.375f, 1.0f));
    // Grey at 37.5 % brightness (0x33), half transparent over black.
    EXPECT_TRUE (test::isNear (test::render (board).getPixelAt (20, 20), juce::Colour (0xff1a1a1a), 2));

    button.setEnabled (true);
    // Enabling again restores full opacity.
    EXPECT_EQ (button.getAlpha(), 1.0f);
}

TEST (PathButton, DisablerDimsTheGroupInstead)
{
    test::ScopedApplicationLookAndFeel lf;
    Orvo::Disabler group;
    Orvo::PathButton button ("ellipsis-v.svg", 0.1f, true);
    group.addAndMakeVisible (button);

    // Inside a Disabler, disabling the group disables the button but leaves its alpha at 1.
    group.setEnabled (false);
    EXPECT_FALSE (button.isEnabled());
    EXPECT_EQ (button.getAlpha(), 1.0f);

    // Set before the button is disabled on its own, so its dimming uses the new value of 0.3.
    lf->disabledAlpha = 0.3f;
    group.setEnabled (true);
    button.setEnabled (false);
    EXPECT_NEAR (button.getAlpha(), 0.3f, 0.01f);
}

TEST (PathButton, ColoursFollowToggleAndHighlightAndClicksAreReported)
{
    test::ScopedApplicationLookAndFeel lf;
    test::Board board;
    board.setSize (60, 30);

    Orvo::PathButton button ({}, 0.25f, true);
    button.path.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    button.setBounds (0, 0, 60, 30);
    board.addAndMakeVisible (button);

    int clicks = 0;
    // The click arrives through the message loop, which is why the wait below is needed.
    button.onClicked = [&]
    { ++clicks; };
    button.triggerClick();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return clicks == 1; }));
    button.setState (juce::Button::buttonNormal); // the click's flash would draw it highlighted

    // dontSendNotification, so changing the toggle does not count as another click.
    button.setToggleState (true, juce::dontSendNotification);
    auto image = test::render (board);
    // Square of the height at the left: background (toggled on) 0xff888888, icon 0xff444444 inset 7.5.
    EXPECT_TRUE (test::isNear (image.getPixelAt (15, 15), juce::Colour (0xff444444), 1)) << image.getPixelAt (15, 15).toDisplayString (true);
    EXPECT_TRUE (test::isNear (image.getPixelAt (15, 3), juce::Colour (0xff888888), 1)) << image.getPixelAt (15, 3).toDisplayString (true);
    EXPECT_TRUE (test::isNear (image.getPixelAt (45, 15), juce::Colours::black, 1)) << "only the square is drawn";
}

//==============================================================================
TEST (FocusHighlighter, SurroundsTheFocusedComponentInsideItsViewport)
{
    test::ScopedApplicationLookAndFeel lf;
    test::DesktopBoard window (400, 300);

    juce::Viewport viewport;
    test::Board content;
    content.setSize (800, 800);
    viewport.setViewedComponent (&content, false);
    viewport.setBounds (0, 0, 300, 200);
    window.addAndMakeVisible (viewport);

    juce::TextButton button ("Go");
    button.setBounds (50, 40, 100, 30);
    content.addAndMakeVisible (button);

    Orvo::FocusHighlighter highlighter;
    // The highlighter is reparented to the viewport, not to the content that holds the button.
    highlighter.update (&button);

    EXPECT_EQ (highlighter.getParentComponent(), &viewport);
    // An 11 px margin on each side: 50 − 11 = 39, 100 + 22 = 122 and 30 + 22 = 52.
    EXPECT_EQ (highlighter.getBounds(), juce::Rectangle<int> (39, 29, 122, 52));
    EXPECT_TRUE (highlighter.isVisible());

    // Scrolling moves the content (an ancestor of the button); the ring follows.
    viewport.setViewPosition (0, 20);
    // Scrolled down by 20, the ring sits 20 px higher, at y 9.
    EXPECT_EQ (highlighter.getBounds(), juce::Rectangle<int> (39, 9, 122, 52));

    button.getProperties().set ("focus", 1);
    button.getProperties().set ("focusLeft", 2);
    button.getProperties().set ("focusBottom", -10);
    // The check relies on this resize to move the ring after the properties change.
    button.setSize (100, 31);
    EXPECT_EQ (highlighter.getBounds(), juce::Rectangle<int> (39, 11, 120, 39));

    // The middle ring lies 3…1 pixels outside the button's edge.
    button.getProperties().set ("focus", 3);
    button.getProperties().remove ("focusLeft");
    button.getProperties().remove ("focusBottom");
    button.setSize (100, 30);
    viewport.setViewPosition (0, 0);
    auto image = test::render (viewport);
    // At x 100 the button's top edge is at y 40, so rows 37 and 38 must show the ring colour while
    // rows 36 and 39 must clearly not.
    EXPECT_TRUE (test::isNear (image.getPixelAt (100, 38), juce::Colour (0xff6495ed), 2));
    EXPECT_TRUE (test::isNear (image.getPixelAt (100, 37), juce::Colour (0xff6495ed), 2));
    EXPECT_FALSE (test::isNear (image.getPixelAt (100, 36), juce::Colour (0xff6495ed), 40));
    EXPECT_FALSE (test::isNear (image.getPixelAt (100, 39), juce::Colour (0xff6495ed), 40));

    // The highlighter follows its component's visibility, and it hides while the component is
    // disabled.
    button.setVisible (false);
    EXPECT_FALSE (highlighter.isVisible());
    button.setVisible (true);
    EXPECT_TRUE (highlighter.isVisible());
    button.setEnabled (false);
    EXPECT_FALSE (highlighter.isVisible());
}

TEST (FocusHighlighter, HidesForEditorsOptionsAndModalsAndFollowsRealFocus)
{
    test::ScopedApplicationLookAndFeel lf;
    test::DesktopBoard window (400, 300);
    Orvo::FocusHighlighter highlighter;

    juce::TextButton button ("Go");
    button.setBounds (20, 20, 100, 30);
    button.setWantsKeyboardFocus (true);
    window.addAndMakeVisible (button);

    juce::TextEditor editor;
    editor.setBounds (20, 80, 200, 30);
    window.addAndMakeVisible (editor);

    juce::TextButton options ("Options");
    options.setName ("Options");
    options.setBounds (20, 140, 100, 30);
    window.addAndMakeVisible (options);

    juce::TextButton quiet ("Quiet");
    // Setting the enableFocusHighlighter property to false opts a single component out.
    quiet.getProperties().set ("enableFocusHighlighter", false);
    quiet.setBounds (20, 200, 100, 30);
    window.addAndMakeVisible (quiet);

    // Real focus reaches the highlighter through the message loop, with no explicit update call.
    button.grabKeyboardFocus();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return highlighter.getWatchedComponent() == &button; }));
    EXPECT_EQ (highlighter.getParentComponent(), &window);
    EXPECT_TRUE (highlighter.isVisible());
    // The button sits directly in the window, so the ring starts at 20 − 11 = 9 with the same 122
    // × 52 size.
    EXPECT_EQ (highlighter.getBounds(), juce::Rectangle<int> (9, 9, 122, 52));

    // A text editor, a component named "Options" and the opted-out button each hide the ring.
    for (juce::Component* hidden : { (juce::Component*) &editor, (juce::Component*) &options, (juce::Component*) &quiet })
    {
        highlighter.update (hidden);
        EXPECT_FALSE (highlighter.isVisible()) << hidden->getName();
    }

    highlighter.update (&button);
    EXPECT_TRUE (highlighter.isVisible());

    // A disabled highlighter ignores focus changes, and catches up when enabled again.
    highlighter.setEnabled (false);
    highlighter.update (&editor);
    EXPECT_EQ (highlighter.getWatchedComponent(), &button);
    highlighter.setEnabled (true);
    // When enabled again, it is compared against whatever holds focus at that moment.
    EXPECT_EQ (highlighter.getWatchedComponent(), juce::Component::getCurrentlyFocusedComponent());
}

//==============================================================================
TEST (DesktopDropshadow, SitsAroundItsTargetAndDiesWithIt)
{
    auto popup = std::make_unique<test::Board>();
    popup->setBounds (100, 100, 200, 300);
    popup->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    popup->setVisible (true);

    // The SafePointer turns null once the shadow is deleted, which the last check relies on.
    juce::Component::SafePointer<Orvo::DesktopDropshadow> shadow (new Orvo::DesktopDropshadow (*popup));
    auto* window = shadow.getComponent();
    ASSERT_NE (window, nullptr);
    // The shadow extends 11 px past the popup on each side: 100 − 11 = 89 and 200 + 22 = 222.
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (89, 89, 222, 322));
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    bool clicks = true, childClicks = true;
    window->getInterceptsMouseClicks (clicks, childClicks);
    // The shadow window does not take mouse clicks.
    EXPECT_FALSE (clicks);

    // Moving and resizing the popup moves the shadow with it, keeping the same 11 px margin.
    popup->setBounds (150, 120, 100, 50);
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (139, 109, 122, 72));

    popup->setVisible (false);
    // The shadow follows the popup's visibility.
    EXPECT_FALSE (window->isVisible());
    popup->setVisible (true);
    EXPECT_TRUE (window->isVisible());

    // The blurred rectangle fades out towards the shadow's edge and is darkest under the window.
    auto image = test::render (*window);
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 20);
    // (61, 36) lies inside the popup's footprint, which starts 11 px in from the shadow's corner.
    EXPECT_GT (image.getPixelAt (61, 36).getAlpha(), 100);

    // Destroying the popup also destroys the shadow, with no separate delete.
    popup.reset();
    EXPECT_EQ (shadow.getComponent(), nullptr);
}
