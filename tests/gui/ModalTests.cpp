/*
 * Exercises the modal dialog through its public calls: content is set with setContent, the dialog
 * is shown over a desktop board, answered by clicks or the Return key, and dismissed. Button
 * indices reach the callback only after the message loop runs, so each answer is awaited with
 * runMessagesUntil. The fixture records every reported index in order, which lets one test show
 * the same dialog several times and check the newest entry. Other tests read back the dialog's
 * geometry, the rendered message colours, the backdrop snapshot taken by its wrapper, the list of
 * shown modals and where keyboard focus goes.
 */
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "toolkit/ModalDialog.h"
#include "toolkit/ModalWrapper.h"

#include <gtest/gtest.h>

namespace
{
// Members are built in declaration order, so the look and feel is in place before the 1000 × 700
// board and the dialog exist.
struct DialogFixture : public ::testing::Test
{
    test::ScopedApplicationLookAndFeel lf;
    test::DesktopBoard window { 1000, 700 };
    Orvo::ModalDialog dialog;
    std::vector<int> results;

    // Labels are split on "|" by parseButtonLabels, with surrounding spaces kept as the first test
    // checks; every call appends the clicked index to results rather than replacing earlier ones.
    void showQuestion (const juce::String& labels, const juce::String& message = "Do you really want to go on?")
    {
        dialog.setContent ("Question", message, Orvo::ModalDialog::parseButtonLabels (labels), nullptr);
        dialog.show (&window, [this] (int index)
                     { results.push_back (index); });
    }
};
} // namespace

TEST_F (DialogFixture, LabelsMakeButtonsAndClicksReportTheirIndex)
{
    // Spaces around each label survive parsing, so the button texts keep them.
    showQuestion (" Continue | Stop ");

    ASSERT_TRUE (dialog.isShown());
    ASSERT_EQ (dialog.getButtons().size(), 2);
    EXPECT_EQ (dialog.getDialogButton (0).getButtonText(), " Continue ");
    EXPECT_EQ (dialog.getDialogButton (1).getButtonText(), " Stop ");
    // An index past the last button still yields a button object, one that is not showing.
    EXPECT_FALSE (dialog.getDialogButton (2).isShowing());
    // Only the last button carries the defaultButton property.
    EXPECT_TRUE ((bool) dialog.getDialogButton (1).getProperties()["defaultButton"]);
    EXPECT_FALSE ((bool) dialog.getDialogButton (0).getProperties()["defaultButton"]);

    dialog.getDialogButton (1).triggerClick();
    // The click reports its index asynchronously, so the test pumps messages until results gains
    // an entry.
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return ! results.empty(); }));
    EXPECT_EQ (results, std::vector<int> { 1 });
    EXPECT_FALSE (dialog.isShown()) << "a click dismisses the dialog first";
    // After dismissal the dialog's parent, its wrapper, has itself been detached from the board.
    EXPECT_EQ (dialog.getParentComponent()->getParentComponent(), nullptr);

    // Return clicks the last button.
    showQuestion (" Continue | Stop ");
    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return results.size() == 2; }));
    EXPECT_EQ (results.back(), 1);
    // Keys other than Return are not consumed.
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress ('x')));

    // Without surrounding spaces the labels come through unchanged; clicking the first button
    // reports 0 as the third entry in results.
    showQuestion ("Install required|Install all");
    ASSERT_EQ (dialog.getButtons().size(), 2);
    EXPECT_EQ (dialog.getDialogButton (0).getButtonText(), "Install required");
    dialog.getDialogButton (0).triggerClick();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return results.size() == 3; }));
    EXPECT_EQ (results.back(), 0);
}

// Return is consumed even with no callback, yet the dialog stays shown, so only an explicit
// dismiss closes it and empties the shown-modal list.
TEST_F (DialogFixture, WithoutCallbackReturnStillClicksAndNothingBreaks)
{
    dialog.setContent ("Note", "Nothing to decide.", { "OK" }, nullptr);
    dialog.show (&window);
    EXPECT_TRUE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    test::runMessages (50);
    EXPECT_TRUE (dialog.isShown());
    dialog.dismiss();
    EXPECT_FALSE (dialog.isShown());
    EXPECT_TRUE (Orvo::Modal::getShownModals().isEmpty());
}

// With the asterisks stripped, "Can not connect to " fills characters 0 to 18, so the emphasised
// domain starts at 19 and its 20 characters end at 39, followed by a normal piece for the full
// stop: three attributes in all.
TEST (ModalDialogMessage, AsterisksSwitchToTheEmphasisColour)
{
    juce::Font font (20.0f);
    const juce::Colour normal (0xfff5f5f5), emphasis (0xff1ab188);

    auto text = Orvo::ModalDialog::createMessageText ("Can not connect to *content.orvo.example*.", font);
    EXPECT_EQ (text.getText(), "Can not connect to content.orvo.example.");
    ASSERT_EQ (text.getNumAttributes(), 3);
    EXPECT_EQ (text.getAttribute (0).colour, normal);
    EXPECT_EQ (text.getAttribute (1).colour, emphasis);
    EXPECT_EQ (text.getAttribute (1).range, juce::Range<int> (19, 39));
    EXPECT_EQ (text.getAttribute (2).colour, normal);

    // A leading asterisk starts with an empty normal piece: the first word is emphasised.
    auto leading = Orvo::ModalDialog::createMessageText ("*Warning* ahead", font);
    EXPECT_EQ (leading.getText(), "Warning ahead");
    // The empty leading piece adds no attribute, so only two come out, emphasis first.
    ASSERT_EQ (leading.getNumAttributes(), 2);
    EXPECT_EQ (leading.getAttribute (0).colour, emphasis);
    EXPECT_EQ (leading.getAttribute (1).colour, normal);
}

// Pixels within a tolerance of 30 of each colour are counted inside the message area only, so
// button and title pixels do not count.
TEST_F (DialogFixture, EmphasisIsDrawnGreenWithoutAsterisks)
{
    showQuestion ("OK", "Plain *green* plain");
    auto image = test::render (dialog);
    auto area = dialog.getMessageArea().toNearestInt();
    auto messagePixels = image.getClippedImage (area);

    EXPECT_GT (test::countPixels (messagePixels, juce::Colour (0xff1ab188), 30), 20);
    EXPECT_GT (test::countPixels (messagePixels, juce::Colour (0xfff5f5f5), 30), 20);
}

// Width is 160 plus the rounded-up message width; height is 160, plus 95, plus the rounded-up
// message height, so a 300.2 × 40.5 message gives 461 × 296.
TEST_F (DialogFixture, SizeFollowsMessageButtonsAndExtras)
{
    showQuestion ("Yes|No", "A message of moderate length");
    const auto message = dialog.getMessageArea();
    const auto withButtons = dialog.getBounds();

    EXPECT_EQ (withButtons.getWidth(), 160 + juce::roundToInt (std::ceil (message.getWidth())));
    EXPECT_EQ (withButtons.getHeight(), 160 + 95 + juce::roundToInt (std::ceil (message.getHeight())));

    // The row: 2 × 166 + 11 wide, centred, 35 high, 36 above the bottom.
    auto& first = dialog.getDialogButton (0);
    auto& second = dialog.getDialogButton (1);
    EXPECT_EQ (second.getRight() - first.getX(), 343);
    // The row is centred but never starts closer than 36 pixels to the left edge: a 461 wide
    // dialog gives (461 - 343) / 2 = 59.
    EXPECT_EQ (first.getX(), juce::jmax (36, (withButtons.getWidth() - 343) / 2));
    EXPECT_EQ (first.getHeight(), 35);
    EXPECT_EQ (first.getBottom(), withButtons.getHeight() - 36);
    EXPECT_EQ (first.getWidth(), 166);

    // No buttons: 35 pixels shorter.
    dialog.setContent ("Question", "A message of moderate length", {}, nullptr);
    dialog.show (&window);
    EXPECT_EQ (dialog.getHeight(), withButtons.getHeight() - 35);
    // With no buttons there is nothing for Return to click, so the key is not consumed.
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));

    // Extras add their heights and may widen the dialog; they are centred below the message.
    dialog.setContent ("Question", "Hi", { "OK" }, nullptr);
    auto* spacer = dialog.addSpacer (50);
    auto* box = dialog.addComboBox ("choice", { "One", "Two" }, 400, 30);
    dialog.show (&window);
    // The 400 wide combo box is wider than the short message, so it sets the width to 160 + 400 =
    // 560; the spacer's 50 and the box's 30 add 80 to the height.
    EXPECT_EQ (dialog.getWidth(), 160 + 400);
    EXPECT_EQ (dialog.getHeight(), 160 + 95 + juce::roundToInt (std::ceil (dialog.getMessageArea().getHeight())) + 80);
    EXPECT_EQ (box->getNumItems(), 2);
    EXPECT_EQ (spacer->getWidth(), 268);
    // The spacer is centred in the 560 wide dialog: (560 - 268) / 2 = 146.
    EXPECT_EQ (spacer->getX(), (560 - 268) / 2);
    // Extras start 40 pixels below the message, which ends 120 plus its rounded-up height from the
    // top; the box follows directly under the spacer.
    EXPECT_EQ (spacer->getY(), 120 + juce::roundToInt (std::ceil (dialog.getMessageArea().getHeight())) + 40);
    EXPECT_EQ (box->getY(), spacer->getBottom());
    EXPECT_TRUE (box->hasKeyboardFocus (true)) << "the first extra that wants focus gets it";

    // removeComponent drops one extra and clearComponents drops the rest, as getExtraComponents
    // shows.
    dialog.removeComponent (spacer);
    EXPECT_EQ (dialog.getExtraComponents().size(), 1);
    dialog.clearComponents();
    EXPECT_TRUE (dialog.getExtraComponents().isEmpty());
}

// The wrapper and its backdrop cover the whole board, and the dialog sits at its centre within a
// pixel; after a resize to 1200 × 800 all three follow, with the centre moving to (600, 400).
TEST_F (DialogFixture, StaysCentredWhenTheParentIsResized)
{
    showQuestion (" Continue | Stop ");
    auto& wrapper = dialog.getWrapper();
    EXPECT_EQ (wrapper.getBounds(), window.getLocalBounds());
    EXPECT_LE (dialog.getBounds().getCentre().getDistanceFrom (window.getLocalBounds().getCentre()), 1);
    EXPECT_EQ (wrapper.getBackdrop().getBounds(), window.getLocalBounds());

    // The board's colour is changed before the resize so that the refreshed backdrop can be told
    // apart from the first snapshot by its corner pixel.
    window.colour = juce::Colours::white;
    window.setSize (1200, 800);

    EXPECT_EQ (wrapper.getBounds(), window.getLocalBounds());
    EXPECT_LE (dialog.getBounds().getCentre().getDistanceFrom ({ 600, 400 }), 1);
    ASSERT_EQ (wrapper.getBackdrop().getBounds(), window.getLocalBounds());

    // The backdrop shows the new (white) contents under the overlay.
    auto corner = wrapper.getBackdrop().getPixelAt (5, 5);
    EXPECT_GT (corner.getRed(), 120);
}

// The second dialog's backdrop is captured while the first is hidden, so the pixel at the first
// dialog's centre comes from the white window, bright in red and green, rather than from the first
// panel.
TEST_F (DialogFixture, ASecondModalDoesNotBlurTheFirstIntoItsBackdrop)
{
    window.colour = juce::Colours::white;

    Orvo::ModalDialog first;
    first.setContent ("First", "Underneath", { "OK" }, nullptr);
    first.show (&window);
    ASSERT_TRUE (first.isShown());

    juce::TextButton focusTarget ("target");
    focusTarget.setWantsKeyboardFocus (true);

    showQuestion ("Yes|No");
    // Shown modals are listed oldest first, so the newer dialog is at index 1.
    ASSERT_EQ (Orvo::Modal::getShownModals().size(), 2);
    EXPECT_EQ (Orvo::Modal::getShownModals()[1], &dialog);

    // Under the first dialog's panel, the second backdrop holds only the blurred white window.
    auto centre = first.getBounds().getCentre();
    auto pixel = dialog.getWrapper().getBackdrop().getPixelAt (centre.x, centre.y);
    EXPECT_GT (pixel.getRed(), 130);
    EXPECT_GT (pixel.getGreen(), 130);
    EXPECT_TRUE (first.getWrapper().isVisible()) << "the first dialog is shown again after the snapshot";
    EXPECT_TRUE (dialog.hasKeyboardFocus (true));

    // Dismissing the second gives the focus back to the first.
    dialog.dismiss();
    EXPECT_TRUE (first.hasKeyboardFocus (true));
    first.dismiss();
    EXPECT_TRUE (Orvo::Modal::getShownModals().isEmpty());
}

// The dialog takes keyboard focus while shown, marks itself so that no focus highlighter is drawn,
// and on dismissal hands focus back to the component that held it before.
TEST_F (DialogFixture, FocusReturnsToWhatHadItBefore)
{
    juce::TextButton before ("before");
    before.setWantsKeyboardFocus (true);
    before.setBounds (10, 10, 80, 30);
    window.addAndMakeVisible (before);
    before.grabKeyboardFocus();
    ASSERT_TRUE (before.hasKeyboardFocus (false));

    showQuestion ("OK");
    EXPECT_TRUE (dialog.hasKeyboardFocus (true));
    EXPECT_FALSE ((bool) dialog.getProperties().getWithDefault ("enableFocusHighlighter", true));

    // Showing a shown dialog again re-centres it without a second entry.
    showQuestion ("OK");
    EXPECT_EQ (Orvo::Modal::getShownModals().size(), 1);

    dialog.dismiss();
    EXPECT_TRUE (before.hasKeyboardFocus (false));
}
