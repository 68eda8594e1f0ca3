/*
 * Shows a centred panel over a parent component inside a wrapper it owns, which dims and blurs the
 * parent, and lays out a row of dialog buttons along its bottom edge. A process-wide list records
 * which modals are shown: show adds to it, and dismiss, deleting the parent or deleting the modal
 * removes from it. The modal listens to its parent so the wrapper follows the parent's size, and
 * it returns keyboard focus to whatever held it before showing.
 */
#include "toolkit/Modal.h"

#include "toolkit/ModalWrapper.h"

namespace Orvo
{

namespace
{
    juce::Array<Modal*>& getModalList()
    {
        // One list serves every modal; isShown is membership in it.
        static juce::Array<Modal*> shown;
        return shown;
    }

    constexpr int buttonWidth = 166;
    constexpr int buttonGap = 11;
    constexpr int rowSideMargin = 36;
    constexpr int rowBottomMargin = 36;
} // namespace

//==============================================================================
Modal::Modal()
    : wrapper (std::make_unique<ModalWrapper> (*this))
{
    // The modal lives inside its own wrapper, and the wrapper is what gets added to the parent.
    wrapper->addChildComponent (this);
    setWantsKeyboardFocus (true);
    getProperties().set ("enableFocusHighlighter", false);
}

Modal::~Modal()
{
    if (isShown())
        dismiss();

    // Removes and detaches even when not shown, before the wrapper member is destroyed.
    getModalList().removeAllInstancesOf (this);
    wrapper->removeChildComponent (this);
}

//==============================================================================
const juce::Array<Modal*>& Modal::getShownModals()
{
    return getModalList();
}

bool Modal::isShown() const
{
    return getModalList().contains (const_cast<Modal*> (this));
}

void Modal::show (juce::Component* parent)
{
    if (parent == nullptr)
        return;

    // The first modal over the application remembers where the focus was; a
    // modal opened over another remembers the focus inside that one.
    if (! isShown())
        focusedBeforeShowing = juce::Component::getCurrentlyFocusedComponent();

    wrapper->overlayColour = juce::Colour (0xff303038).withAlpha (0.5f);
    wrapper->blurRadius = 20;

    // Moving to a different parent stops listening to the old one.
    if (parentForModal != nullptr && parentForModal != parent)
        parentForModal->removeComponentListener (this);

    parentForModal = parent;
    getModalList().addIfNotAlreadyThere (this);

    if (wrapper->getParentComponent() != parent)
        parent->addChildComponent (wrapper.get());

    wrapper->setBounds (parent->getLocalBounds());
    wrapper->rebuildBackdrop();
    centreInWrapper();
    wrapper->setVisible (true);
    wrapper->toFront (false);

    // Removing first keeps repeated shows from registering the listener twice.
    parent->removeComponentListener (this);
    parent->addComponentListener (this);

    setVisible (true);
    grabModalFocus();
}

void Modal::dismiss()
{
    setVisible (false);

    // Focus goes back only if that component still exists and is showing.
    if (auto* previous = focusedBeforeShowing.get())
        if (previous->isShowing())
            previous->grabKeyboardFocus();

    if (auto* parent = parentForModal.getComponent())
    {
        parent->removeComponentListener (this);
        parent->removeChildComponent (wrapper.get());
    }

    parentForModal = nullptr;
    wrapper->setVisible (false);
    wrapper->clearBackdrop();
    getModalList().removeAllInstancesOf (this);
}

void Modal::grabModalFocus()
{
    if (auto* target = getComponentToFocus())
        if (target->isShowing())
            target->grabKeyboardFocus();
}

juce::Component* Modal::getComponentToFocus()
{
    return this;
}

void Modal::setButtons (const juce::Array<juce::Button*>& newButtons)
{
    buttons = newButtons;

    // Remembered here: the row itself may squeeze the buttons while the modal is small.
    if (! buttons.isEmpty() && buttons[0]->getHeight() > 0)
        buttonRowHeight = buttons[0]->getHeight();

    resized();
}

//==============================================================================
void Modal::paint (juce::Graphics& g)
{
    // Nothing is drawn unless the look-and-feel implements the modal drawing methods, as the
    // toolkit's LookAndFeel does.
    if (auto* methods = dynamic_cast<LookAndFeelMethods*> (&getLookAndFeel()))
        methods->drawModal (g, *this, cornerRadius);
}

bool Modal::keyPressed (const juce::KeyPress&)
{
    // Every key press is consumed, so keys never reach components behind the modal.
    return true;
}

void Modal::centreInWrapper()
{
    setTopLeftPosition ((wrapper->getWidth() - getWidth()) / 2, (wrapper->getHeight() - getHeight()) / 2);
}

void Modal::resized()
{
    centreInWrapper();

    const int count = buttons.size();

    if (count == 0)
        return;

    // Only the last button is marked as the default one.
    for (int i = 0; i < count; ++i)
        buttons[i]->getProperties().set ("defaultButton", i == count - 1);

    // With two buttons on a modal 500 wide, the row is min(2 × 177 − 11, 500 − 72) = 343 wide. It
    // starts at x 78 and gives each button 166 pixels: 78 to 244 and 255 to 421.
    const int rowWidth = juce::jmax (0, juce::jmin (count * (buttonWidth + buttonGap) - buttonGap, getWidth() - 2 * rowSideMargin));
    // The row never takes more than the height minus 72, so it is shorter than the remembered
    // height only on a small modal.
    const int rowHeight = juce::jmax (0, juce::jmin (buttonRowHeight, getHeight() - 72));
    const int rowX = juce::jmax (rowSideMargin, (getWidth() - rowWidth) / 2);
    const int rowY = getHeight() - rowBottomMargin - rowHeight;
    const float eachWidth = (float) (rowWidth - (count - 1) * buttonGap) / (float) count;

    for (int i = 0; i < count; ++i)
    {
        // Both edges are rounded from the float positions, so rounding does not add up across the
        // row.
        auto left = rowX + juce::roundToInt ((float) i * (eachWidth + (float) buttonGap));
        auto right = rowX + juce::roundToInt ((float) i * (eachWidth + (float) buttonGap) + eachWidth);
        buttons[i]->setBounds (left, rowY, juce::jmax (0, right - left), rowHeight);
    }
}

std::unique_ptr<juce::AccessibilityHandler> Modal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::dialogWindow);
}

//==============================================================================
void Modal::componentMovedOrResized (juce::Component& component, bool, bool)
{
    if (&component != parentForModal.getComponent() || ! isShown())
        return;

    // The focused component is held weakly across the rebuild and gets focus back if it still
    // exists and is showing.
    juce::WeakReference<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());

    wrapper->setBounds (component.getLocalBounds());
    wrapper->rebuildBackdrop();
    centreInWrapper();

    if (auto* target = focused.get())
        if (target->isShowing())
            target->grabKeyboardFocus();
}

void Modal::componentBeingDeleted (juce::Component& component)
{
    // Deleting the parent detaches the wrapper and hides the modal as dismiss does, but gives no
    // focus back.
    if (&component == parentForModal.getComponent())
    {
        component.removeComponentListener (this);
        component.removeChildComponent (wrapper.get());
        parentForModal = nullptr;
        setVisible (false);
        wrapper->clearBackdrop();
        getModalList().removeAllInstancesOf (this);
    }
}

} // namespace Orvo
