/*
 * Builds a dialog from a title, a message with "*"-delimited emphasis, up to four index-reporting
 * buttons and optional extra components, then sizes and lays them out. setContent() or show()
 * stores the content; layout() rebuilds the children, the message's TextLayout and the dialog's
 * size from the parent's size; resized() then stacks the extras below the message. A button click
 * goes through onIndexClicked to reportClick(), which calls resultCallback. The four buttons are
 * created once and reused, and only the first buttonLabels.size() of them are children after a
 * layout.
 */
#include "toolkit/ModalDialog.h"

#include "toolkit/LookAndFeel.h"
#include "toolkit/ModalWrapper.h"

namespace Orvo
{

namespace
{
    juce::Font getMessageFont (juce::Component& component)
    {
        // The popup-menu font of the current look-and-feel, forced to 28 pixels high.
        return component.getLookAndFeel().getPopupMenuFont().withHeight (28.0f);
    }
} // namespace

//==============================================================================
ModalDialog::DialogButton::DialogButton (int buttonIndex)
    : juce::Button ({}), index (buttonIndex)
{
    // 166 by 35 is the default size; the modal takes its row height from the first button.
    setSize (166, 35);
    setWantsKeyboardFocus (true);
}

void ModalDialog::DialogButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // With a look-and-feel that lacks LookAndFeelMethods the button paints nothing.
    if (auto* methods = dynamic_cast<Modal::LookAndFeelMethods*> (&getLookAndFeel()))
        methods->drawDialogButton (g, *this, highlighted, down, {});
}

void ModalDialog::DialogButton::clicked()
{
    if (onIndexClicked != nullptr)
        onIndexClicked (index);
}

//==============================================================================
ModalDialog::ModalDialog()
{
    // All maxButtons buttons exist from construction, so getDialogButton() and layout() can index
    // them by any label position below maxButtons.
    for (int i = 0; i < maxButtons; ++i)
        dialogButtons.push_back (std::make_unique<DialogButton> (i));
}

ModalDialog::~ModalDialog()
{
    // Deletes the owned extras; the buttons go with their unique_ptrs.
    clearComponents();
}

void ModalDialog::setContent (const juce::String& newTitle, const juce::String& newMessage, const juce::StringArray& labels, std::function<void (int)> callback)
{
    title = newTitle.trim();
    message = newMessage.trim();
    buttonLabels = labels;

    // Labels beyond the last button have nowhere to go.
    while (buttonLabels.size() > maxButtons)
        buttonLabels.remove (maxButtons);

    // Replaces any callback set by show (parent, callback), including its dismiss wrapper.
    resultCallback = std::move (callback);
    setTitle (title + " " + message);

    // A shown dialog changes size with new content, so the backdrop is rebuilt for the new panel.
    if (isShown())
    {
        layout();
        getWrapper().rebuildBackdrop();
        resized();
    }
}

void ModalDialog::show (juce::Component* parent, std::function<void (int)> callback)
{
    juce::Component::SafePointer<ModalDialog> safeThis (this);

    // The SafePointer lets a click after the dialog is deleted still reach the caller's callback,
    // without dismissing.
    resultCallback = [safeThis, callback = std::move (callback)] (int index)
    {
        if (safeThis != nullptr)
            safeThis->dismiss();

        if (callback != nullptr)
            callback (index);
    };

    show (parent);
}

void ModalDialog::show (juce::Component* parent)
{
    if (parent == nullptr)
        return;

    setName (title);
    setDescription (message);
    // Taken before layout() so that the message font is measured with the parent's look-and-feel.
    setLookAndFeel (&parent->getLookAndFeel());
    juce::Component::SafePointer<juce::Component> parentGuard (parent);

    // Laid out against the parent's size, which the wrapper takes on.
    getWrapper().setBounds (parent->getLocalBounds());
    // Before a first show the wrapper has no parent, so layout() measures the wrapper's bounds set
    // just above.
    layout();
    Modal::show (parent);

    // After Modal::show() has focused the modal, the first extra that wants focus and is showing
    // takes it instead.
    for (auto& extra : extras)
    {
        if (extra.component->getWantsKeyboardFocus() && extra.component->isShowing())
        {
            extra.component->grabKeyboardFocus();
            break;
        }
    }
}

//==============================================================================
juce::StringArray ModalDialog::parseButtonLabels (const juce::String& labels)
{
    return juce::StringArray::fromTokens (labels, "|", {});
}

juce::AttributedString ModalDialog::createMessageText (const juce::String& text, const juce::Font& font)
{
    juce::AttributedString attributed;
    attributed.setWordWrap (juce::AttributedString::byWord);

    // Empty pieces are kept (a message may start with "*"), so the alternation holds.
    auto pieces = juce::StringArray::fromTokens (text, "*", {});

    for (int i = 0; i < pieces.size(); ++i)
        if (pieces[i].isNotEmpty())
            attributed.append (pieces[i], font, juce::Colour (i % 2 == 0 ? messageColour : emphasisColour));

    return attributed;
}

void ModalDialog::layout()
{
    // Clears buttons from a previous layout too, so a shorter label list leaves the surplus
    // buttons off the panel.
    removeAllChildren();

    for (auto& extra : extras)
        addAndMakeVisible (extra.component);

    juce::Array<juce::Button*> row;

    for (int i = 0; i < buttonLabels.size(); ++i)
    {
        auto& button = *dialogButtons[(size_t) i];
        button.setButtonText (buttonLabels[i]);
        button.setEnabled (true);
        // Reassigned on each layout; the lambda captures this, and the buttons die with the
        // dialog.
        button.onIndexClicked = [this] (int index)
        { reportClick (index); };
        addAndMakeVisible (button);
        row.add (&button);
    }

    setName (title);

    auto* parent = getWrapper().getParentComponent() != nullptr ? getWrapper().getParentComponent() : &getWrapper();
    const int parentWidth = parent->getWidth();
    const int parentHeight = parent->getHeight();
    const bool hasButtons = ! buttonLabels.isEmpty();

    float messageWidth = 0.0f, messageHeight = 0.0f;
    messageLayout = {};

    if (message.isNotEmpty())
    {
        const auto maxWidth = (float) juce::jmax (1, parentWidth - 4 * horizontalMargin);
        // Example: a 600-pixel parent with buttons gives 600 - 320 - 75 = 205 pixels; without
        // buttons the 35-pixel row is given back, 240.
        const auto maxHeight = (float) juce::jmax (1, parentHeight - 4 * verticalMargin - 75 + (hasButtons ? 0 : 35));
        messageLayout.createLayout (createMessageText (message, getMessageFont (*this)), maxWidth, maxHeight);
        messageWidth = messageLayout.getWidth();
        messageHeight = messageLayout.getHeight();
    }

    int widestExtra = 0, extrasHeight = 0;

    for (auto& extra : extras)
    {
        widestExtra = juce::jmax (widestExtra, extra.component->getWidth());
        extrasHeight += extra.component->getHeight();
    }

    // Example: a message of 300 by 56 and one 268 by 40 extra, with buttons, gives 160 + 300 = 460
    // wide and 160 + 95 + 56 + 40 = 351 high.
    setSize (2 * horizontalMargin + juce::jmax (juce::roundToInt (std::ceil (messageWidth)), widestExtra),
             2 * verticalMargin + 95 + juce::roundToInt (std::ceil (messageHeight)) + extrasHeight - (hasButtons ? 0 : 35));

    setButtons (row);
}

juce::Rectangle<float> ModalDialog::getMessageArea() const
{
    const auto width = messageLayout.getWidth();
    // Centred in the space between the margins: with a 428-wide dialog and a 200-wide message, x
    // is 80 + (268 - 200) / 2 = 114.
    return { (float) horizontalMargin + ((float) (getWidth() - 2 * horizontalMargin) - width) * 0.5f,
             (float) (verticalMargin + 40),
             width,
             messageLayout.getHeight() };
}

void ModalDialog::paint (juce::Graphics& g)
{
    Modal::paint (g);

    if (message.isNotEmpty())
        messageLayout.draw (g, getMessageArea());
}

void ModalDialog::resized()
{
    Modal::resized();

    // Content starts 40 pixels below the top margin; the message takes its height plus 40 when it
    // fits.
    int y = verticalMargin + 40;
    auto remaining = [this, &y]
    { return juce::jmax (0, getHeight() - y); };

    if (message.isNotEmpty())
        y += juce::jmin (juce::roundToInt (std::ceil (messageLayout.getHeight())) + 40, remaining());

    for (auto& extra : extras)
    {
        auto* component = extra.component;
        const int height = component->getHeight();
        const int x = (getWidth() - component->getWidth()) / 2;

        // An extra taller than the space left is moved up by half the overflow: 20 pixels left and
        // a height of 40 put it at y - 10.
        if (remaining() < height)
            component->setTopLeftPosition (x, y + (remaining() - height) / 2);
        else
            component->setTopLeftPosition (x, y);

        y += juce::jmin (height, remaining());
    }
}

bool ModalDialog::keyPressed (const juce::KeyPress& key)
{
    // The last button in use is the default: labels "Cancel" and "OK" make Return click button 1.
    if (key == juce::KeyPress::returnKey && ! buttonLabels.isEmpty())
    {
        dialogButtons[(size_t) buttonLabels.size() - 1]->triggerClick();
        return true;
    }

    return false;
}

void ModalDialog::reportClick (int index)
{
    // The callback may dismiss and refill this dialog, so it is called from a copy.
    if (auto callback = resultCallback)
        callback (index);
}

//==============================================================================
void ModalDialog::addComponent (juce::Component* component, bool owned)
{
    // Nothing is recorded for a null pointer. A component added twice gets two entries.
    if (component == nullptr)
        return;

    extras.push_back ({ component, owned });
    addAndMakeVisible (component);
}

void ModalDialog::removeComponent (juce::Component* component)
{
    // Only the first matching entry is removed; an unknown component is ignored.
    for (auto it = extras.begin(); it != extras.end(); ++it)
    {
        if (it->component == component)
        {
            removeChildComponent (component);
            auto owned = it->owned;
            // The entry is erased before the component is deleted.
            extras.erase (it);

            if (owned)
                delete component;

            return;
        }
    }
}

void ModalDialog::clearComponents()
{
    // Moving the list out leaves extras empty while the old components are removed and deleted.
    auto old = std::move (extras);
    extras.clear();

    for (auto& extra : old)
    {
        removeChildComponent (extra.component);

        if (extra.owned)
            delete extra.component;
    }
}

juce::ComboBox* ModalDialog::addComboBox (const juce::String& name, const juce::StringArray& items, int width, int height)
{
    auto* box = new juce::ComboBox (name);
    // Item ids start at 1, because an id of 0 means no selection in a ComboBox.
    box->addItemList (items, 1);
    box->setSize (width, height);
    addComponent (box, true);
    return box;
}

juce::Component* ModalDialog::addSpacer (int height)
{
    auto* spacer = new juce::Component();
    // 268 pixels wide, so a spacer can widen the dialog to 160 + 268 = 428.
    spacer->setSize (268, height);
    addComponent (spacer, true);
    return spacer;
}

juce::Array<juce::Component*> ModalDialog::getExtraComponents() const
{
    juce::Array<juce::Component*> components;

    for (auto& extra : extras)
        components.add (extra.component);

    return components;
}

} // namespace Orvo
