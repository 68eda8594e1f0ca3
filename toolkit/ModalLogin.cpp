/*
 * Runs the sign-in form: two icon text editors, an eye toggle for the password, a submit button,
 * an error box with a save-log button, and a busy cover. A submit comes from the button's
 * listener, from Return in the password editor or from keyPressed(). Each goes to submit(), which
 * checks the form and either shows an error through showError() or disables the dialog and calls
 * onSubmit. enablementChanged() reacts to that state: disabled shows and animates the cover,
 * enabled hides it and gives focus back through getComponentToFocus(). showError() grows the
 * dialog below its fixed field coordinates.
 */
#include "toolkit/ModalLogin.h"

#include "platform/Locations.h"
#include "services/Logging.h"
#include "toolkit/Drawables.h"
#include "toolkit/LookAndFeel.h"

#include <regex>

namespace Orvo
{

namespace
{
    // Fixed pixel positions inside the dialog; the fields start 80 pixels in, and the error box
    // sits 40 pixels below the password field's bottom.
    constexpr int dialogHeight = 580;
    constexpr int fieldX = 80;
    constexpr int fieldHeight = 50;
    constexpr int emailY = 300;
    constexpr int passwordY = 400;
    constexpr int errorY = 490;
    const juce::Colour errorRed (0xffff3525);

    juce::Font getDialogFont (juce::Component& component, float size)
    {
        // The project's LookAndFeel supplies the font; with any other look-and-feel a plain font
        // of that size is used.
        if (auto* lf = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
            return lf->getFont (size);

        return juce::Font (size);
    }

    juce::Colour getBaseColour (juce::Component& component)
    {
        // The colour of the nearest enclosing Modal, with the same colour as Modal's default as
        // the fallback.
        if (auto* modal = component.findParentComponentOfClass<Modal>())
            return modal->backgroundColour;

        return juce::Colour (0xff303038);
    }
} // namespace

//==============================================================================
ModalLogin::ErrorBox::ErrorBox()
{
    // Focusable so that getComponentToFocus() can hand it the focus. It ignores mouse clicks, so
    // they fall through to what lies below.
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (false, false);
}

float ModalLogin::ErrorBox::layoutText (const juce::String& text, float maxLineWidth)
{
    setText (text, juce::dontSendNotification);
    lineWidth = maxLineWidth;

    juce::AttributedString attributed;
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.setJustification (juce::Justification::topLeft);
    // The text is errorRed blended 93% toward black, so it stays legible on the red fill drawn in
    // paint().
    attributed.append (text, getDialogFont (*this, 20.0f).withHeight (20.0f), errorRed.interpolatedWith (juce::Colours::black, 0.93f));

    layout = {};

    if (text.isNotEmpty())
        layout.createLayout (attributed, juce::jmax (1.0f, maxLineWidth));

    // An empty text lays out nothing and reports 0 height.
    return text.isEmpty() ? 0.0f : layout.getHeight();
}

void ModalLogin::ErrorBox::paint (juce::Graphics& g)
{
    if (getText().isEmpty())
        return;

    g.setColour (errorRed);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 3.0f);
    // The text is inset 8 pixels; showError() passes a line width 16 less than the box, leaving 8
    // pixels on each side.
    layout.draw (g, { 8.0f, 2.0f, lineWidth, layout.getHeight() });
}

//==============================================================================
ModalLogin::RevealButton::RevealButton (const juce::String& shown, const juce::String& hidden)
    : shownIcon (shown), hiddenIcon (hidden)
{
    // The eye never takes focus, so clicking it leaves the caret in the password editor.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void ModalLogin::RevealButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto side = (float) juce::jmin (getWidth(), getHeight());
    const bool shown = getToggleState();
    // The icon's inset is a share of the shorter side: 23% while the password is shown, 20% while
    // hidden.
    auto area = getLocalBounds().toFloat().reduced (side * (shown ? 0.23f : 0.2f));

    g.setColour (getBaseColour (*this).contrasting (0.7f));
    g.fillPath (getCachedPath (shown ? shownIcon : hiddenIcon, area));
}

//==============================================================================
ModalLogin::SubmitButton::SubmitButton (const juce::String& buttonText, const juce::String& icon)
    : juce::Button (buttonText), iconName (icon)
{
    setButtonText (buttonText);
    // The same 166 by 35 size as the dialog buttons, so the row height stays 35.
    setSize (166, 35);
}

void ModalLogin::SubmitButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (auto* methods = dynamic_cast<Modal::LookAndFeelMethods*> (&getLookAndFeel()))
        methods->drawDialogButton (g, *this, highlighted, down, iconName);
}

//==============================================================================
juce::String ModalLogin::getInlineIcon (const juce::String& name)
{
    return "inline:" + name + "/" + getDrawableText (name + ".svg");
}

ModalLogin::ModalLogin (int width)
    : emailField (getInlineIcon ("solid-user")),
      passwordField (getInlineIcon ("solid-lock")),
      revealButton (getInlineIcon ("solid-eye"), getInlineIcon ("solid-eye-slash")),
      submitButton ({}, getInlineIcon (defaultSubmitIcon)),
      saveLogButton ("Save log file to Desktop"),
      dialogWidth (width),
      contentWidth (width - 160)
{
    setTitle ("Login Dialog");
    setDescription ("Login Dialog");

    emailField.getEditor().setTitle ("email");
    emailField.setName ("Email");
    passwordField.getEditor().setTitle ("password");
    passwordField.setName ("Password");
    passwordField.getEditor().setPasswordCharacter ((juce::juce_wchar) 0x2022);
    passwordField.addAndMakeVisible (revealButton);

    // Read once here, so a later change to backgroundColour does not restyle the editors.
    const auto base = backgroundColour;

    for (auto* field : { &emailField, &passwordField })
    {
        auto& editor = field->getEditor();
        editor.setColour (juce::TextEditor::backgroundColourId, base.darker (0.3f));
        editor.setColour (juce::TextEditor::textColourId, base.contrasting (0.7f));
        editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::black);
        editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff6495ed));
        editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff6495ed));
        editor.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xff6495ed));
        editor.setColour (juce::TextEditor::highlightedTextColourId, base.darker (0.2f));
        editor.applyColourToAllText (base.contrasting (0.7f));
        addAndMakeVisible (*field);
    }

    // Return in the e-mail field moves on to the password; in the password field it submits.
    emailField.getEditor().nextFocusComponent = &passwordField.getEditor();
    passwordField.getEditor().onReturnKey = [this]
    { submit(); };

    submitButton.setWantsKeyboardFocus (true);
    submitButton.addListener (this);
    addAndMakeVisible (submitButton);

    saveLogButton.setSize (200, 30);
    saveLogButton.onClick = [this]
    { saveLogToDesktop(); };
    // The save-log button and the error box start hidden; showError() shows them.
    addChildComponent (saveLogButton);
    addChildComponent (errorBox);

    revealButton.onClick = [this]
    { revealClicked(); };

    addChildComponent (cover);

    setButtons ({ &submitButton });
    setSize (dialogWidth, dialogHeight);
}

ModalLogin::~ModalLogin()
{
    // Unregisters before the members it listens to are destroyed.
    submitButton.removeListener (this);
}

//==============================================================================
bool ModalLogin::isValidEmail (const juce::String& text)
{
    // No address is longer than 254 characters; the matcher recurses once per
    // character, so a huge pasted text must not reach it.
    if (text.length() > 254)
        return false;

    static const std::regex pattern (R"(.+?@.+?\..{2,})", std::regex::ECMAScript);
    return std::regex_match (text.toStdString(), pattern);
}

bool ModalLogin::isValidPassword (const juce::String& text)
{
    // Only the length in characters is checked: "12345678" passes.
    return text.length() >= 8;
}

void ModalLogin::showError (const juce::String& text)
{
    const auto textHeight = errorBox.layoutText (text, (float) (contentWidth - 16));

    if (text.isNotEmpty())
    {
        // Example: a text 20 pixels high makes a 24-pixel box from 490 to 514, puts the save
        // button at 524 to 554 and grows the dialog to 24 + 610 = 634.
        errorBox.setBounds (fieldX, errorY, contentWidth, juce::roundToInt (std::ceil (textHeight)) + 4);
        errorBox.setVisible (true);
        saveLogButton.setBounds (fieldX, errorBox.getBottom() + 10, 200, 30);
        saveLogButton.setVisible (true);
        setSize (dialogWidth, errorBox.getHeight() + 610);
    }
    else
    {
        errorBox.setVisible (false);
        saveLogButton.setVisible (false);
        setSize (dialogWidth, dialogHeight);
    }

    errorBox.repaint();
    repaint();
}

void ModalLogin::submit()
{
    // A disabled dialog is busy with a request, so repeated Return presses or clicks do nothing.
    if (! isEnabled() || ! submitButton.isEnabled())
        return;

    if (! isValidEmail (emailField.getEditor().getText()))
    {
        showError (invalidEmailText);
        return;
    }

    if (! isValidPassword (passwordField.getEditor().getText()))
    {
        showError (invalidPasswordText);
        return;
    }

    // Disabled before onSubmit, so the cover is up and the owner sees a busy dialog.
    setEnabled (false);
    showError ({});

    if (onSubmit != nullptr)
        onSubmit();
}

void ModalLogin::buttonClicked (juce::Button* button)
{
    if (button == &submitButton)
        submit();
}

void ModalLogin::revealClicked()
{
    auto& editor = passwordField.getEditor();
    const auto selection = editor.getHighlightedRegion();
    const auto text = editor.getText();

    editor.clear();
    // The toggle state has already flipped when onClick runs: on shows plain text, off masks with
    // '*'. The text and selection are saved and restored around the change.
    editor.setPasswordCharacter (revealButton.getToggleState() ? 0 : (juce::juce_wchar) '*');
    editor.setText (text, false);
    editor.setHighlightedRegion (selection);
    editor.grabKeyboardFocus();
}

juce::File ModalLogin::getSupportInfoFile() const
{
    // A loggingWindowName of "App logging window" gives "App Support Info.txt";
    // createLegalFileName drops characters that file names can't hold.
    auto name = loggingWindowName.replace ("logging window", "Support Info") + ".txt";
    return Locations::getDesktopFolder().getChildFile (juce::File::createLegalFileName (name));
}

bool ModalLogin::saveLogToDesktop() const
{
    auto file = getSupportInfoFile();
    file.getParentDirectory().createDirectory();

    if (file.replaceWithText (Logging::getInstance()->getAllText()))
        return true;

    // A failed write is logged with the path and reported as false; the dialog shows nothing.
    log ("Write failed: " + file.getFullPathName(), logError);
    return false;
}

//==============================================================================
juce::Component* ModalLogin::getFieldToFocus()
{
    // With the e-mail already filled in, as on a repeated sign-in, typing starts in the password.
    if (emailField.getEditor().getText().isNotEmpty())
        return &passwordField.getEditor();

    return &emailField.getEditor();
}

juce::Component* ModalLogin::getComponentToFocus()
{
    // A shown error takes the focus first, so it is the first thing reached from the keyboard.
    if (errorBox.isVisible() && errorBox.getText().isNotEmpty())
        return &errorBox;

    return getFieldToFocus();
}

void ModalLogin::show (juce::Component* parent)
{
    // The password is cleared on each show, while the e-mail is kept.
    passwordField.getEditor().clear();
    Modal::show (parent);

    if (auto* field = getFieldToFocus(); field != nullptr && field->isShowing())
        field->grabKeyboardFocus();
}

void ModalLogin::paint (juce::Graphics& g)
{
    Modal::paint (g);

    const auto base = backgroundColour;
    g.setColour (base.interpolatedWith (juce::Colours::white, 0.3f));
    // A 150-pixel user icon centred horizontally, 95 pixels from the top, above the fields.
    g.fillPath (getCachedPath (getInlineIcon ("login-user-circle"),
                               { (float) getWidth() / 2.0f - 75.0f, 95.0f, 150.0f, 150.0f }));

    g.setColour (base.contrasting (0.5f));
    g.setFont (getDialogFont (*this, 20.0f).withHeight (20.0f));

    for (auto* field : { &emailField, &passwordField })
        g.drawText (field->getName(), field->getBounds().withY (field->getY() - 24).withHeight (24), juce::Justification::topLeft, true);
}

void ModalLogin::resized()
{
    Modal::resized();
    emailField.setBounds (fieldX, emailY, contentWidth, fieldHeight);
    passwordField.setBounds (fieldX, passwordY, contentWidth, fieldHeight);
    // The cover spans the dialog's width and its 580-pixel default height.
    cover.setBounds (0, 0, dialogWidth, dialogHeight);
}

bool ModalLogin::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey)
    {
        if (isEnabled() && submitButton.isEnabled())
            submit();

        // Return is consumed even while busy, so it never reaches Modal::keyPressed().
        return true;
    }

    return Modal::keyPressed (key);
}

void ModalLogin::enablementChanged()
{
    Modal::enablementChanged();

    const bool busy = ! isEnabled();
    // The cover's text and colours are copied on each change, so the owner's latest busyText and
    // coverColour apply.
    cover.text = busyText;
    cover.backgroundColour = coverColour;
    cover.foregroundColour = accentColour;
    cover.cornerRadius = cornerRadius;
    cover.setVisible (busy);

    if (busy)
    {
        // Brought to the front without taking focus, so it covers the fields and the button.
        cover.toFront (false);
        cover.startTimerHz (60);
    }
    else
    {
        cover.stopTimer();

        // When re-enabled, focus goes back through getComponentToFocus(), to the error box if the
        // owner showed one.
        if (isShowing())
            grabModalFocus();
    }
}

} // namespace Orvo
