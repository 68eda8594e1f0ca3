/*
 * Adds focus handling around the framework editor. A global mouse listener takes the focus away on
 * clicks outside clickOutsideBounds, and the mouseDown, mouseUp and mouseDrag overrides decide
 * when a click grants focus. Return and Escape move the focus to nextFocusComponent. Whether the
 * editor wants keyboard focus is recomputed on each look-and-feel or parent change, and its font
 * and indents follow its height.
 */
#include "toolkit/TextEditorEx.h"

#include "toolkit/IconTextEditor.h"
#include "toolkit/LookAndFeel.h"

namespace Orvo
{

TextEditorEx::TextEditorEx (const juce::String& name, juce::juce_wchar passwordChar)
    : juce::TextEditor (name, passwordChar)
{
    clickOutsideBounds = [this]
    { return getScreenBounds(); };
    // The listener refers back to this editor, so the destructor must remove it before the editor
    // is destroyed.
    juce::Desktop::getInstance().addGlobalMouseListener (&clickOutsideListener);

    setWantsKeyboardFocus (false);
    setJustification (juce::Justification::centredLeft);
    setBorder (juce::BorderSize<int> (0));
}

TextEditorEx::~TextEditorEx()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (&clickOutsideListener);
}

void TextEditorEx::ClickoutSideListener::mouseDown (const juce::MouseEvent& e)
{
    auto area = editor.clickOutsideBounds != nullptr ? editor.clickOutsideBounds() : editor.getScreenBounds();

    if (! area.contains (e.getScreenPosition()) && editor.hasKeyboardFocus (true))
        editor.giveAwayKeyboardFocus();
}

//==============================================================================
void TextEditorEx::resized()
{
    juce::TextEditor::resized();

    const auto h = getHeight();
    const auto unit = (float) h * 0.125f;
    // A 32 px editor gets a unit of 4: left indent 6, top indent 4 and, with autoFontSize, a 24 px
    // font.
    setIndents ((int) (1.5f * unit), (int) unit);

    if (autoFontSize && ! isReadOnly())
        applyFontToAllText (getFont().withHeight ((float) h * 0.75f));
}

void TextEditorEx::grabFocusTemporarily()
{
    // Wanting focus is switched on for the grab, then set to the opposite of stayFocusable.
    setWantsKeyboardFocus (true);
    grabKeyboardFocus();
    setWantsKeyboardFocus (! stayFocusable);
}

void TextEditorEx::mouseDown (const juce::MouseEvent& e)
{
    // The result is remembered for mouseUp and mouseDrag, so that only a press that began on the
    // editor or its children counts as a click on it.
    mouseDownOnThis = e.eventComponent == this || isParentOf (e.eventComponent);
    juce::TextEditor::mouseDown (e);
}

void TextEditorEx::mouseUp (const juce::MouseEvent& e)
{
    // The click that gives the focus skips the base mouseUp; later clicks reach it as usual.
    if (mouseDownOnThis && focusOnClick && ! hasKeyboardFocus (true))
        grabFocusTemporarily();
    else
        juce::TextEditor::mouseUp (e);

    mouseDownOnThis = false;
}

void TextEditorEx::mouseDrag (const juce::MouseEvent& e)
{
    if (focusOnClick)
        juce::TextEditor::mouseDrag (e);
    else if (stayFocusable && ! getWantsKeyboardFocus() && mouseDownOnThis && ! hasKeyboardFocus (true))
        grabFocusTemporarily();
}

//==============================================================================
void TextEditorEx::repaintIconParent()
{
    if (auto* parent = dynamic_cast<IconTextEditor*> (getParentComponent()))
        parent->repaint();
}

void TextEditorEx::focusGained (FocusChangeType cause)
{
    juce::TextEditor::focusGained (cause);
    applyFontToAllText (getFont());
    hasFocus = true;
    repaintIconParent();
}

void TextEditorEx::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    // Leaving the editor clears any selection; the font is applied again to the existing text on
    // both focus changes.
    setHighlightedRegion ({});
    applyFontToAllText (getFont());
    hasFocus = false;
    repaintIconParent();
}

void TextEditorEx::passFocusOn()
{
    // The SafePointer is null once its target is deleted, and then the focus is cleared
    // everywhere.
    if (auto* next = nextFocusComponent.getComponent())
        next->grabKeyboardFocus();
    else
        juce::Component::unfocusAllComponents();
}

void TextEditorEx::returnPressed()
{
    juce::TextEditor::returnPressed();
    passFocusOn();
}

void TextEditorEx::escapePressed()
{
    juce::TextEditor::escapePressed();
    passFocusOn();
}

//==============================================================================
void TextEditorEx::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();

    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setFont (lf->getFont ((float) getHeight() * 0.75f));

    updateKeyboardFocus();
}

void TextEditorEx::parentHierarchyChanged()
{
    juce::TextEditor::parentHierarchyChanged();
    updateKeyboardFocus();
}

void TextEditorEx::updateKeyboardFocus()
{
    if (! initialWantsFocusRemembered)
    {
        // The first call records the flag as it stands then. Later, a toolkit look-and-feel can
        // add a wish for focus but never remove that recorded one.
        initialWantsFocus = getWantsKeyboardFocus();
        initialWantsFocusRemembered = true;
    }

    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        setWantsKeyboardFocus (lf->controlsWantKeyboardFocus() || initialWantsFocus);
}

} // namespace Orvo
