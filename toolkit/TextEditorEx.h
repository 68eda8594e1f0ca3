#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Orvo
{

/** A single-line text editor with the toolkit's focus rules: a click anywhere
    outside clickOutsideBounds takes its focus away, a plain click gives it the
    focus, Return and Escape pass the focus on, and its font and indents scale
    with its height.

    The framework's editor is already a settable tooltip client.

    Message thread only (it registers a global mouse listener for its life).
*/
class TextEditorEx : public juce::TextEditor
{
public:
    TextEditorEx (const juce::String& name = {}, juce::juce_wchar passwordChar = 0);
    ~TextEditorEx() override;

    /** The screen area in which a click keeps the focus; the editor's own by default. */
    std::function<juce::Rectangle<int>()> clickOutsideBounds;

    /** Scale the font with the height (0.75 × height). */
    bool autoFontSize = true;

    /** Take the focus on a plain click. */
    bool focusOnClick = true;

    /** See mouseUp(): with this set, a click focuses the editor without making it
        want keyboard focus afterwards.
    */
    bool stayFocusable = true;

    /** Where Return and Escape send the focus; nowhere when null. */
    juce::Component::SafePointer<juce::Component> nextFocusComponent;

    /** True while the editor has the keyboard focus. */
    bool isFocused() const noexcept { return hasFocus; }

    //==============================================================================
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void returnPressed() override;
    void escapePressed() override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;

private:
    struct ClickoutSideListener : public juce::MouseListener
    {
        explicit ClickoutSideListener (TextEditorEx& e) : editor (e) {}
        void mouseDown (const juce::MouseEvent&) override;
        TextEditorEx& editor;
    };

    void grabFocusTemporarily();
    void passFocusOn();
    void updateKeyboardFocus();
    void repaintIconParent();

    ClickoutSideListener clickOutsideListener { *this };
    bool hasFocus = false, mouseDownOnThis = false;
    bool initialWantsFocusRemembered = false, initialWantsFocus = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorEx)
};

} // namespace Orvo
