/*
 * Tests the toolkit's text fields and its modal login dialog. TextEditorEx is checked for a font
 * and indents that scale with its height, and for focus moved by clicks, Return and Escape.
 * IconTextEditor is checked for how it lays out its icon area, its editor and an added trailing
 * child, and for its rounded corners. ModalLogin is checked for its e-mail and password rules, its
 * layout as an error appears and goes, the busy cover during a submit, the password reveal toggle
 * and saving the log to the desktop. Clicks are fed straight into a desktop window's peer.
 */
#include "platform/Locations.h"
#include "services/Logging.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "toolkit/IconTextEditor.h"
#include "toolkit/ModalLogin.h"

#include <gtest/gtest.h>

namespace
{
/** Presses and releases the left mouse button at a point of a desktop window. */
void click (juce::Component& window, juce::Point<int> position)
{
    // Without a peer the window isn't on the desktop; the ASSERT ends only this helper.
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    const auto pos = position.toFloat();
    const auto time = juce::Time::currentTimeMillis();
    // A press with the left button held, then a release with no buttons 10 ms later at the same
    // point.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 10);
}
} // namespace

//==============================================================================
TEST (TextEditorEx, FontAndIndentsFollowTheHeight)
{
    struct Case
    {
        int height;
        float font;
        int left, top;
    };
    // In each case the font height is three quarters of the editor height (40 gives 30, 24 gives
    // 18, 50 gives 37.5); the expected left and top indents are listed beside them.
    const Case cases[] = { { 40, 30.0f, 7, 5 }, { 24, 18.0f, 4, 3 }, { 50, 37.5f, 9, 6 } };

    for (auto& c : cases)
    {
        Orvo::TextEditorEx editor;
        editor.setText ("text");
        editor.setSize (200, c.height);
        EXPECT_FLOAT_EQ (editor.getFont().getHeight(), c.font) << c.height;
        EXPECT_EQ (editor.getLeftIndent(), c.left) << c.height;
        EXPECT_EQ (editor.getTopIndent(), c.top) << c.height;
        // Under the default look-and-feel the editor does not ask for keyboard focus.
        EXPECT_FALSE (editor.getWantsKeyboardFocus());
    }

    // Under the toolkit's look-and-feel the font is Inter Medium.
    test::ScopedApplicationLookAndFeel lf;
    Orvo::TextEditorEx editor;
    test::Board board;
    board.addAndMakeVisible (editor);
    editor.setSize (200, 40);
    // Makes the editor, already sized, pick up the application look-and-feel's font.
    editor.sendLookAndFeelChange();
    // The typeface must be the very object the look-and-feel hands out for weight 500, compared by
    // pointer.
    EXPECT_EQ (editor.getFont().getTypefacePtr(), lf->getTypefaceForWeight (500));
    EXPECT_TRUE (editor.getWantsKeyboardFocus()) << "the application's look-and-feel lets controls take focus";
}

TEST (TextEditorEx, ClickOutsideTakesTheFocusAwayAndAClickInsideGivesIt)
{
    test::ScopedApplicationLookAndFeel lf;
    test::DesktopBoard window (400, 300);

    // An inline SVG icon, so the field has something to draw at its left.
    Orvo::IconTextEditor field ("inline:test-icon/<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"><path d=\"M0 0h1v1H0z\"/></svg>");
    field.setBounds (20, 20, 300, 40);
    window.addAndMakeVisible (field);
    auto& editor = field.getEditor();

    test::Board elsewhere;
    elsewhere.setBounds (20, 200, 100, 50);
    window.addAndMakeVisible (elsewhere);

    // A plain click on the editor focuses it.
    click (window, { 200, 40 });
    // Focus is checked both through the component tree and through the editor's own isFocused.
    EXPECT_TRUE (editor.hasKeyboardFocus (true));
    EXPECT_TRUE (editor.isFocused());

    // A click on the field's icon lies inside the field: the editor keeps the focus.
    click (window, { 30, 40 });
    EXPECT_TRUE (editor.hasKeyboardFocus (true));

    // A click anywhere else takes the focus away.
    click (window, { 60, 220 });
    EXPECT_FALSE (editor.hasKeyboardFocus (true));
    EXPECT_FALSE (editor.isFocused());

    // Clicking the field outside its editor gives the editor the focus.
    click (window, { 30, 40 });
    EXPECT_TRUE (editor.hasKeyboardFocus (true));
}

TEST (TextEditorEx, ReturnMovesTheFocusOnOrDropsIt)
{
    test::ScopedApplicationLookAndFeel lf;
    test::DesktopBoard window (400, 300);

    Orvo::TextEditorEx email, password;
    email.setBounds (10, 10, 200, 30);
    password.setBounds (10, 60, 200, 30);
    window.addAndMakeVisible (email);
    window.addAndMakeVisible (password);
    // Return in email passes the focus to this component.
    email.nextFocusComponent = &password;

    email.grabKeyboardFocus();
    ASSERT_TRUE (email.hasKeyboardFocus (false));
    EXPECT_TRUE (email.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (password.hasKeyboardFocus (false));

    EXPECT_TRUE (password.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // Escape drops the focus altogether, so no component is focused.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);

    // Losing the focus clears the selection.
    email.setText ("someone@example.com");
    email.grabKeyboardFocus();
    email.setHighlightedRegion ({ 0, 7 });
    password.grabKeyboardFocus();
    EXPECT_TRUE (email.getHighlightedRegion().isEmpty());
}

TEST (IconTextEditor, LayoutAndCorners)
{
    test::ScopedApplicationLookAndFeel lf;
    Orvo::IconTextEditor field ({});
    field.setSize (300, 50);
    // At 50 px high the editor starts 50 px in, leaving a square on the left for the icon, and is
    // inset 2 px at top and bottom: 50 - 2 - 2 = 46.
    EXPECT_EQ (field.getEditor().getBounds(), juce::Rectangle<int> (50, 2, 250, 46));

    juce::TextButton trailing;
    field.addAndMakeVisible (trailing);
    // Another child is laid out as a square at the right edge, and the editor narrows by its
    // width.
    EXPECT_EQ (field.getEditor().getBounds(), juce::Rectangle<int> (50, 2, 200, 46));
    EXPECT_EQ (trailing.getBounds(), juce::Rectangle<int> (250, 0, 50, 50));

    field.setSize (300, 4);
    // At 4 px high the two 2 px insets leave the editor no height.
    EXPECT_EQ (field.getEditor().getHeight(), 0);

    // A negative corner factor is a radius in pixels at every height.
    field.removeChildComponent (&trailing);
    // A red editor background makes the drawn shape show up in the alpha channel.
    field.getEditor().setColour (juce::TextEditor::backgroundColourId, juce::Colours::red);
    field.cornerFactor = -6.0f;

    for (int height : { 30, 60 })
    {
        field.setSize (200, height);
        auto image = test::render (field);
        // With a 6 px radius the corner pixel stays mostly transparent, while x 7 on the top row
        // and the middle of the left edge are covered.
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 60) << height;
        EXPECT_GT (image.getPixelAt (7, 0).getAlpha(), 200) << height;
        EXPECT_GT (image.getPixelAt (0, height / 2).getAlpha(), 200) << height;
    }

    field.cornerFactor = 0.5f; // 15 px at height 60
    // The field is still 60 px high from the last pass of the loop.
    auto rounder = test::render (field);
    EXPECT_LT (rounder.getPixelAt (7, 0).getAlpha(), 60);
}

//==============================================================================
namespace
{
struct LoginFixture : public ::testing::Test
{
    test::ScopedApplicationLookAndFeel lf;
    test::DesktopBoard window { 1200, 900 };
    // The argument is the dialog's width, 1013, which the layout checks below reuse.
    Orvo::ModalLogin login { 1013 };
    int submits = 0;

    LoginFixture()
    {
        // busyText is what the cover shows while a submit is pending.
        login.setName ("Sign in to Orvo");
        login.busyText = "Logging you in.\n\nPlease wait.";
        // onSubmit only counts, so the tests can see whether a submit passed validation.
        login.onSubmit = [this]
        { ++submits; };
    }

    // Sets both fields directly, with no focus or key events.
    void fill (const juce::String& email, const juce::String& password)
    {
        login.emailField.getEditor().setText (email);
        login.passwordField.getEditor().setText (password);
    }
};
} // namespace

TEST (ModalLoginForm, EmailPattern)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        { "a@b.cd", true },
        { "first.last@mail.example.com", true },
        { "a@b.c", false },
        { "ab.cd", false },
        { "@b.cd", false },
        { "a@.cd", false },
        { "", false },
    };

    // Longer than any address can be: refused without running the matcher on it.
    EXPECT_FALSE (Orvo::ModalLogin::isValidEmail (juce::String::repeatedString ("a", 200000) + "@example.com"));
    // 240 letters plus "@example.com", 252 characters in all, are still accepted.
    EXPECT_TRUE (Orvo::ModalLogin::isValidEmail (juce::String::repeatedString ("a", 240) + "@example.com"));

    for (auto& c : cases)
        EXPECT_EQ (Orvo::ModalLogin::isValidEmail (c.text), c.valid) << c.text;

    // Eight characters is the shortest password accepted; non-ASCII text given as UTF-8 is
    // accepted too.
    EXPECT_FALSE (Orvo::ModalLogin::isValidPassword ("1234567"));
    EXPECT_TRUE (Orvo::ModalLogin::isValidPassword ("12345678"));
    EXPECT_TRUE (Orvo::ModalLogin::isValidPassword (juce::String (juce::CharPointer_UTF8 ("p\xc3\xa4sswort"))));
}

TEST_F (LoginFixture, FormErrorsKeepTheDialogEnabled)
{
    login.show (&window);
    // With no error the dialog is 580 px high.
    EXPECT_EQ (login.getHeight(), 580);

    fill ("nobody", "1234567");
    login.submit();
    EXPECT_EQ (login.errorBox.getText(), "You must enter a valid email address") << "the e-mail is checked first";

    fill ("someone@example.com", "1234567");
    // triggerClick delivers the click through the message queue, so the test runs messages until
    // the error text appears.
    login.submitButton.triggerClick();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return login.errorBox.getText() == "You must enter a valid password"; }));
    // A failed check leaves the dialog enabled and never reaches onSubmit; the error box has the
    // focus or is the component to receive it.
    EXPECT_TRUE (login.isEnabled());
    EXPECT_EQ (submits, 0);
    EXPECT_TRUE (login.errorBox.isVisible());
    EXPECT_TRUE (login.saveLogButton.isVisible());
    EXPECT_TRUE (login.errorBox.hasKeyboardFocus (false) || login.getComponentToFocus() == &login.errorBox);
}

TEST_F (LoginFixture, ErrorBoxGrowsTheDialog)
{
    login.show (&window);
    login.showError ("One line");
    const int oneLine = login.errorBox.getHeight();

    login.showError ("First line\nSecond line\nThird line");
    const int threeLines = login.errorBox.getHeight();

    EXPECT_GT (threeLines, 2 * oneLine);
    // The error box is 80 px in from each side, so its width is 1013 - 160 = 853, and its top is
    // at y 490.
    EXPECT_EQ (login.errorBox.getBounds().getTopLeft(), juce::Point<int> (80, 490));
    EXPECT_EQ (login.errorBox.getWidth(), 1013 - 160);
    // The dialog grows with the box, to 610 px plus the box height, against 580 px with no error.
    EXPECT_EQ (login.getHeight(), threeLines + 610);
    // The save-log button is 200 x 30, 10 px below the error box.
    EXPECT_EQ (login.saveLogButton.getBounds(), juce::Rectangle<int> (80, login.errorBox.getBottom() + 10, 200, 30));
    EXPECT_EQ (login.getBounds().getCentre().y, window.getHeight() / 2) << "still centred";

    // An empty error brings back the 580 px height and hides the box and the button.
    login.showError ({});
    EXPECT_EQ (login.getHeight(), 580);
    EXPECT_FALSE (login.errorBox.isVisible());
    EXPECT_FALSE (login.saveLogButton.isVisible());
}

TEST_F (LoginFixture, ReturnSubmitsOnlyWhileEnabledAndBusyCoverShows)
{
    login.show (&window);
    fill ("someone@example.com", "correct horse");
    login.showError ("Old error");

    // A valid submit calls onSubmit once, disables the dialog, clears the old error and raises the
    // busy cover.
    EXPECT_TRUE (login.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (submits, 1);
    EXPECT_FALSE (login.isEnabled());
    EXPECT_FALSE (login.errorBox.isVisible()) << "a valid submit clears the error";
    EXPECT_TRUE (login.cover.isVisible());
    EXPECT_EQ (login.cover.text, "Logging you in.\n\nPlease wait.");
    EXPECT_EQ (login.cover.backgroundColour, juce::Colour (0xe0404040));
    EXPECT_TRUE (login.cover.isTimerRunning());
    // The cover spans the whole 1013 x 580 dialog.
    EXPECT_EQ (login.cover.getBounds(), juce::Rectangle<int> (0, 0, 1013, 580));

    // While the dialog is disabled, Return is still consumed, but neither it nor submit reaches
    // onSubmit.
    EXPECT_TRUE (login.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    login.submit();
    EXPECT_EQ (submits, 1) << "nothing happens while disabled";

    // The owner reports a failure: enabled again, the error shown, the cover gone.
    login.setEnabled (true);
    login.showError ("Wrong password");
    // Showing an error hides the cover and stops its timer.
    EXPECT_FALSE (login.cover.isVisible());
    EXPECT_FALSE (login.cover.isTimerRunning());
}

TEST_F (LoginFixture, RevealKeepsTextAndSelection)
{
    login.show (&window);
    auto& editor = login.passwordField.getEditor();
    editor.setText ("secret-password");
    editor.grabKeyboardFocus();
    editor.setHighlightedRegion ({ 2, 6 });
    // The field starts masked.
    EXPECT_EQ (editor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);

    // The toggle also acts through the message queue, so the test waits for its state.
    login.revealButton.triggerClick();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return login.revealButton.getToggleState(); }));
    EXPECT_EQ (editor.getText(), "secret-password");
    EXPECT_EQ (editor.getHighlightedRegion(), juce::Range<int> (2, 6));
    // Once revealed, the mask character is 0, and the text, the selection and the focus are kept.
    EXPECT_EQ (editor.getPasswordCharacter(), (juce::juce_wchar) 0);
    EXPECT_TRUE (editor.hasKeyboardFocus (false));

    login.revealButton.triggerClick();
    ASSERT_TRUE (test::runMessagesUntil ([&]
                                         { return ! login.revealButton.getToggleState(); }));
    EXPECT_EQ (editor.getText(), "secret-password");
    EXPECT_EQ (editor.getHighlightedRegion(), juce::Range<int> (2, 6));
    // Masking again uses '*' as the mask character.
    EXPECT_EQ (editor.getPasswordCharacter(), (juce::juce_wchar) '*');
}

TEST_F (LoginFixture, ShowingClearsThePasswordAndFocusesTheRightField)
{
    fill ({}, "left over");
    login.show (&window);
    // Showing the dialog empties the password field every time.
    EXPECT_TRUE (login.passwordField.getEditor().isEmpty());
    // With no e-mail the e-mail field gets the focus; below, with an e-mail already filled in, the
    // password field gets it.
    EXPECT_TRUE (login.emailField.getEditor().hasKeyboardFocus (false));
    // Both fields are 853 wide, 80 px from each side, and 100 px apart vertically.
    EXPECT_EQ (login.emailField.getBounds(), juce::Rectangle<int> (80, 300, 853, 50));
    EXPECT_EQ (login.passwordField.getBounds(), juce::Rectangle<int> (80, 400, 853, 50));
    // The submit button is 166 x 35, centred across 1013 and 36 px above the 580 px bottom edge,
    // at y 509.
    EXPECT_EQ (login.submitButton.getBounds(), juce::Rectangle<int> ((1013 - 166) / 2, 580 - 36 - 35, 166, 35));
    EXPECT_TRUE (login.submitButton.isShowing());

    login.dismiss();
    fill ("someone@example.com", "left over");
    login.show (&window);
    EXPECT_TRUE (login.passwordField.getEditor().isEmpty());
    EXPECT_TRUE (login.passwordField.getEditor().hasKeyboardFocus (false));

    // Return in the e-mail field moves on to the password field.
    login.emailField.getEditor().grabKeyboardFocus();
    login.emailField.getEditor().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (login.passwordField.getEditor().hasKeyboardFocus (false));
}

TEST_F (LoginFixture, SavesTheLogToTheDesktop)
{
    // The line is logged first so the saved file can be checked for it.
    Orvo::log ("a line for support", Orvo::logInfo);
    auto file = login.getSupportInfoFile();
    EXPECT_EQ (file.getFileName(), "Orvo Pelio Support Info.txt");
    EXPECT_EQ (file.getParentDirectory(), Locations::getDesktopFolder());

    // Writes a real file into the desktop folder.
    ASSERT_TRUE (login.saveLogToDesktop());
    EXPECT_TRUE (file.loadFileAsString().contains ("a line for support"));
}
