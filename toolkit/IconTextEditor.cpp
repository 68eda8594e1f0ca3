/*
 * Draws a rounded text field with an icon square at its left, the inner editor after it and an
 * optional trailing child in a square at its right, each square as wide as the component is tall.
 * paint draws the background, a focus outline and the icon; resized places the editor and the
 * trailing child. Editor text changes repaint both the field and the trailing child, and clicks on
 * the field's own area move focus into the editor.
 */
#include "toolkit/IconTextEditor.h"

#include "toolkit/Drawables.h"

namespace Orvo
{

IconTextEditor::IconTextEditor (const juce::String& icon)
    : iconName (icon)
{
    editor.setWantsKeyboardFocus (true);
    editor.addListener (this);
    // A click on the icon or the trailing component keeps the editor's focus.
    editor.clickOutsideBounds = [this]
    { return getScreenBounds(); };
    addAndMakeVisible (editor);
}

IconTextEditor::~IconTextEditor()
{
    editor.removeListener (this);
}

int IconTextEditor::getIconSize()
{
    return getHeight();
}

juce::Component* IconTextEditor::getTrailingComponent() const
{
    // The trailing component is the first child that is not the editor; any further children are
    // ignored.
    for (auto* child : getChildren())
        if (child != &editor)
            return child;

    return nullptr;
}

float IconTextEditor::getCornerRadius() const
{
    // Examples: cornerFactor -4 gives 4 px; 1.0 at height 30 gives 15, fully rounded ends; the
    // default 0 gives square corners.
    return cornerFactor < 0.0f ? -cornerFactor : (float) getHeight() * 0.5f * cornerFactor;
}

void IconTextEditor::paint (juce::Graphics& g)
{
    const auto r = getCornerRadius();
    const auto h = (float) getHeight();

    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), r);

    // The outline appears only while the editor or one of its children has focus and the text can
    // be edited. Its radius shrinks by 1 so that it stays concentric with the rectangle, which is
    // inset by 1 px.
    if (editor.isEnabled() && editor.hasKeyboardFocus (true) && ! editor.isReadOnly())
    {
        g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
        g.drawRoundedRectangle (1.0f, 1.0f, (float) getWidth() - 2.0f, h - 2.0f, juce::jmax (0.0f, r - 1.0f), 1.0f);
    }

    // The icon margin grows with both radius and height. At height 30 and radius 15: m = 1.5 + 6 =
    // 7.5, side 15, and the icon starts at x 4.95 + 7.5 = 12.45.
    const auto m = 0.1f * r + 0.2f * h;
    const auto side = juce::jmax (0.0f, h - 2.0f * m);

    if (iconName.isNotEmpty() && side > 0.0f)
    {
        g.setColour (editor.findColour (juce::TextEditor::textColourId));
        g.fillPath (getCachedPath (iconName, { 0.33f * r + m, m, side, side }));
    }
}

void IconTextEditor::resized()
{
    const int s = getIconSize();
    auto* trailing = getTrailingComponent();
    // Example: width 200 and height 30 with a trailing component leaves 200 − 60 = 140 px for the
    // editor.
    const int editorWidth = juce::jmax (0, getWidth() - (trailing != nullptr ? 2 * s : s));

    // The editor is inset 2 px at top and bottom, and it collapses to zero height when the icon
    // size is below 5.
    editor.setBounds (s, 2, editorWidth, s < 5 ? 0 : juce::jmax (0, getHeight() - 4));

    if (trailing != nullptr)
        trailing->setBounds (getWidth() - s, 0, s, s);
}

void IconTextEditor::mouseDown (const juce::MouseEvent&)
{
    editor.grabKeyboardFocus();
}

void IconTextEditor::childrenChanged()
{
    // Adding or removing the trailing child lays the field out again.
    resized();
}

void IconTextEditor::textEditorTextChanged (juce::TextEditor&)
{
    repaint();

    if (auto* trailing = getTrailingComponent())
        trailing->repaint();
}

} // namespace Orvo
