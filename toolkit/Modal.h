#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvo
{

class ModalWrapper;

//==============================================================================
/** A rounded panel shown as a modal overlay inside a parent component.

    The panel sits centred in a wrapper that covers the whole parent and shows
    a blurred snapshot of it with a drop shadow behind the panel. The buttons
    of the bottom row are laid out by the modal (they are not owned by it).
    The look-and-feel draws the panel when it implements LookAndFeelMethods.

    Message thread only.
*/
class Modal : public juce::Component,
              public juce::ComponentListener
{
public:
    /** Drawing of modals and their buttons, implemented by the look-and-feel. */
    struct LookAndFeelMethods
    {
        virtual ~LookAndFeelMethods() = default;

        /** Paints the panel: background, title bar and the modal's name. */
        virtual void drawModal (juce::Graphics&, Modal&, float cornerRadius) = 0;

        /** Paints a button of a modal, with an optional icon (a drawable name). */
        virtual void drawDialogButton (juce::Graphics&, juce::Button&, bool highlighted, bool down, const juce::String& iconName) = 0;
    };

    Modal();
    ~Modal() override;

    //==============================================================================
    /** The panel's background colour. */
    juce::Colour backgroundColour { 0xff303038 };

    /** The colour of the title bar. */
    juce::Colour accentColour { 0xffff8040 };

    /** The corner radius of the panel, its shadow and its buttons. */
    float cornerRadius = 6.0f;

    //==============================================================================
    /** Shows the modal centred over the parent, on a blurred backdrop of it, and
        gives it keyboard focus. Showing a shown modal re-centres it.
    */
    virtual void show (juce::Component* parent);

    /** Hides the modal, removes its backdrop and gives the keyboard focus back
        to the component that had it before.
    */
    virtual void dismiss();

    /** Gives the keyboard focus to the modal or the child it chooses. */
    virtual void grabModalFocus();

    /** The component that grabModalFocus() focuses: the modal itself by default. */
    virtual juce::Component* getComponentToFocus();

    /** True while the modal is shown. */
    bool isShown() const;

    /** The modals that are shown, in the order they were opened. */
    static const juce::Array<Modal*>& getShownModals();

    /** The component covering the parent that holds the modal. */
    ModalWrapper& getWrapper() noexcept { return *wrapper; }

    /** The parent the modal is shown in, or nullptr. */
    juce::Component* getParentForModal() const { return parentForModal.getComponent(); }

    //==============================================================================
    /** The height of the bottom row: the first button's height when the buttons were set. */
    int buttonRowHeight = 35;

    /** Sets the buttons of the bottom row, in order. They are not owned. */
    void setButtons (const juce::Array<juce::Button*>& newButtons);

    /** The buttons of the bottom row. */
    const juce::Array<juce::Button*>& getButtons() const noexcept { return buttons; }

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

protected:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component&) override;

private:
    void centreInWrapper();

    std::unique_ptr<ModalWrapper> wrapper;
    juce::Array<juce::Button*> buttons;
    juce::Component::SafePointer<juce::Component> parentForModal;
    juce::WeakReference<juce::Component> focusedBeforeShowing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modal)
};

} // namespace Orvo
