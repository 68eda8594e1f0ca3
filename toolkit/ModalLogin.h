#pragma once

#include "toolkit/Cover.h"
#include "toolkit/IconTextEditor.h"
#include "toolkit/Modal.h"

#include <functional>

namespace Orvo
{

/** The sign-in dialog: e-mail and password fields with icons, a button that
    reveals the password, a submit button, an error box with a button that
    saves the log to the desktop, and a busy cover while the request runs.

    A submit checks the form (an e-mail address of the form a@b.cd, a password
    of at least 8 characters); a valid form disables the dialog, which shows
    the cover, and calls onSubmit. The owner then closes the dialog, or enables
    it again with an error shown through showError().

    Message thread only.
*/
class ModalLogin : public Modal,
                   private juce::Button::Listener
{
public:
    //==============================================================================
    /** Shows a form or request error; takes the focus while it shows one. */
    class ErrorBox : public juce::Label
    {
    public:
        ErrorBox();

        /** Lays the text out for a width; returns the text's height. */
        float layoutText (const juce::String& text, float maxLineWidth);

        void paint (juce::Graphics&) override;

    private:
        juce::TextLayout layout;
        float lineWidth = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ErrorBox)
    };

    /** The eye button at the end of the password field. */
    class RevealButton : public juce::ToggleButton
    {
    public:
        RevealButton (const juce::String& shownIcon, const juce::String& hiddenIcon);
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::String shownIcon, hiddenIcon;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RevealButton)
    };

    /** A dialog button with an optional icon, drawn by the look-and-feel. */
    class SubmitButton : public juce::Button
    {
    public:
        explicit SubmitButton (const juce::String& buttonText, const juce::String& iconName = {});
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::String iconName;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubmitButton)
    };

    //==============================================================================
    explicit ModalLogin (int width);
    ~ModalLogin() override;

    /** Called with a valid form, after the dialog disabled itself. */
    std::function<void()> onSubmit;

    /** The cover's background colour. */
    juce::Colour coverColour { 0xe0404040 };

    /** The text on the cover while the dialog is disabled. */
    juce::String busyText;

    /** The logging window's name; the saved log is named after it. */
    juce::String loggingWindowName { juce::String (JUCE_APPLICATION_NAME_STRING) + " logging window" };

    /** The messages of the form checks. */
    static constexpr const char* invalidEmailText = "You must enter a valid email address";
    static constexpr const char* invalidPasswordText = "You must enter a valid password";

    /** The submit button's icon until the owner sets another. */
    static constexpr const char* defaultSubmitIcon = "login-key";

    //==============================================================================
    /** Shows an error below the fields (an empty text hides the box) and resizes the dialog. */
    void showError (const juce::String& text);

    /** Checks the form and submits it, as a click on the submit button does. */
    void submit();

    /** The name "inline:" + name + "/" + the SVG text of the embedded icon of that name. */
    static juce::String getInlineIcon (const juce::String& name);

    /** Whether a text is an acceptable e-mail address. */
    static bool isValidEmail (const juce::String&);

    /** Whether a text is an acceptable password. */
    static bool isValidPassword (const juce::String&);

    /** The file the save-log button writes. */
    juce::File getSupportInfoFile() const;

    /** Writes the log text to getSupportInfoFile(); false when that fails. */
    bool saveLogToDesktop() const;

    IconTextEditor emailField, passwordField;
    RevealButton revealButton;
    SubmitButton submitButton, saveLogButton;
    ErrorBox errorBox;
    Cover cover;

    //==============================================================================
    void show (juce::Component* parent) override;
    juce::Component* getComponentToFocus() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void enablementChanged() override;

private:
    void buttonClicked (juce::Button*) override;
    void revealClicked();
    juce::Component* getFieldToFocus();

    const int dialogWidth, contentWidth;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalLogin)
};

} // namespace Orvo
