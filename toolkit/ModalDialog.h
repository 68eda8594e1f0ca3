#pragma once

#include "toolkit/Modal.h"

#include <functional>
#include <memory>
#include <vector>

namespace Orvo
{

/** A modal with a title, a message and up to four buttons that reports the
    clicked button by its index; extra components (a markdown viewer, a combo
    box, a spacer) may sit between the message and the buttons.

    The message is split at every "*": the pieces alternate between the normal
    colour and the emphasis colour, starting with normal, and no asterisk is
    shown. The last button is the default one, and Return clicks it.

    Message thread only.
*/
class ModalDialog : public Modal
{
public:
    /** A button of the dialog's bottom row, drawn by the look-and-feel. */
    class DialogButton : public juce::Button
    {
    public:
        explicit DialogButton (int index);

        /** The button's place in the row, reported when it is clicked. */
        const int index;

        /** Called with the index on every click. */
        std::function<void (int)> onIndexClicked;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void clicked() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialogButton)
    };

    ModalDialog();
    ~ModalDialog() override;

    /** The colours of the message's normal and emphasised pieces. */
    static constexpr juce::uint32 messageColour = 0xfff5f5f5;
    static constexpr juce::uint32 emphasisColour = 0xff1ab188;

    /** The most buttons a dialog has. */
    static constexpr int maxButtons = 4;

    /** Margins around the content: left/right and top/bottom. */
    int horizontalMargin = 80, verticalMargin = 80;

    //==============================================================================
    /** Sets the title, the message (both trimmed), the button labels and the
        callback that receives the clicked button's index. A shown dialog is laid
        out again.
    */
    void setContent (const juce::String& title, const juce::String& message, const juce::StringArray& buttonLabels, std::function<void (int)> resultCallback);

    /** Shows the dialog over the parent; a click dismisses it and then calls the
        callback with the button's index.
    */
    void show (juce::Component* parent, std::function<void (int)> resultCallback);

    /** Shows the dialog over the parent with its current content. */
    void show (juce::Component* parent) override;

    /** The title, the message and a third text of the caller's. */
    const juce::String& getTitleText() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    juce::String thirdText;

    /** The button labels and the dialog's buttons (the first getButtonLabels().size() are in use). */
    const juce::StringArray& getButtonLabels() const noexcept { return buttonLabels; }
    DialogButton& getDialogButton (int index) { return *dialogButtons[(size_t) index]; }

    /** The button labels of a label string: split at every "|", spaces kept
        (" Continue | Stop " gives " Continue " and " Stop ").
    */
    static juce::StringArray parseButtonLabels (const juce::String& labels);

    /** The message split into its alternating pieces: normal, emphasised, normal, ... */
    static juce::AttributedString createMessageText (const juce::String& message, const juce::Font&);

    //==============================================================================
    /** Adds an extra component below the message; an owned one is deleted with the dialog. */
    void addComponent (juce::Component*, bool owned);

    /** Removes an extra component (deleting it when owned). */
    void removeComponent (juce::Component*);

    /** Removes every extra component. */
    void clearComponents();

    /** Adds an owned combo box with the items (ids 1, 2, ...). */
    juce::ComboBox* addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height);

    /** Adds an owned empty component 268 pixels wide. */
    juce::Component* addSpacer (int height);

    /** The extra components, in order. */
    juce::Array<juce::Component*> getExtraComponents() const;

    //==============================================================================
    /** Builds the buttons, the message layout and the dialog's size. */
    void layout();

    /** The laid-out message's size. */
    juce::Rectangle<float> getMessageArea() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    struct Extra
    {
        juce::Component* component = nullptr;
        bool owned = false;
    };

    void reportClick (int index);

    juce::String title, message;
    juce::StringArray buttonLabels;
    std::function<void (int)> resultCallback;
    std::vector<std::unique_ptr<DialogButton>> dialogButtons;
    juce::TextLayout messageLayout;
    std::vector<Extra> extras;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalDialog)
};

} // namespace Orvo
