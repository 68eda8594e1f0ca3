#pragma once

#include "toolkit/TextEditorEx.h"

namespace Orvo
{

/** A rounded text field with an icon at its left and an optional trailing
    component (a button, for example) at its right: the owner adds that one
    as a second child after construction.

    Message thread only.
*/
class IconTextEditor : public juce::Component,
                       private juce::TextEditor::Listener
{
public:
    /** Makes a field showing a drawable name as its icon. */
    explicit IconTextEditor (const juce::String& iconName);
    ~IconTextEditor() override;

    /** The inner editor. */
    TextEditorEx& getEditor() noexcept { return editor; }

    /** The drawable name of the icon. */
    juce::String iconName;

    /** Corner radius: negative is its absolute value in pixels, else height × 0.5 × factor. */
    float cornerFactor = 0.0f;

    /** The side of the icon's square: the component's height. */
    virtual int getIconSize();

    /** The component added after the editor, or nullptr. */
    juce::Component* getTrailingComponent() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void childrenChanged() override;

private:
    void textEditorTextChanged (juce::TextEditor&) override;
    float getCornerRadius() const;

    TextEditorEx editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconTextEditor)
};

} // namespace Orvo
