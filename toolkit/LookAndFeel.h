#pragma once

#include "toolkit/Modal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

namespace Orvo
{

/** The toolkit's dark theme with the embedded Inter typeface.

    Fonts are named by weight and size (for example 500/14); the typefaces of
    the weights 300, 400, 500, 600 and 700 are loaded from the embedded
    resources when the look-and-feel is made. It also draws the modal panels
    and their buttons in the toolkit's default style, and answers whether the
    toolkit's controls take keyboard focus.

    Message thread only.
*/
class LookAndFeel : public juce::LookAndFeel_V4,
                    public Modal::LookAndFeelMethods
{
public:
    LookAndFeel();
    ~LookAndFeel() override;

    //==============================================================================
    /** Toolkit colour ids: path buttons, the toolkit's own switch drawing and the
        focus highlighter's rings (middle, inner, outer).
    */
    enum ColourIds
    {
        pathButtonIconColourId = 0x3000300,
        pathButtonIconHighlightedColourId = 0x3000301,
        pathButtonBackgroundColourId = 0x3000302,
        pathButtonBackgroundHighlightedColourId = 0x3000303,
        pathButtonIconOnColourId = 0x3000304,
        pathButtonIconOnHighlightedColourId = 0x3000305,
        pathButtonBackgroundOnColourId = 0x3000306,
        pathButtonBackgroundOnHighlightedColourId = 0x3000307,

        switchTrackColourId = 0x2000300,
        switchOutlineColourId = 0x2000301,
        switchShadowColourId = 0x2000302,

        focusMiddleRingColourId = 0x2130000,
        focusInnerRingColourId = 0x2130001,
        focusOuterRingColourId = 0x2130002
    };

    //==============================================================================
    /** The Inter typeface of that weight (weight 400 when there is no such cut)
        at the given size, with the typeface's height factor, scale and kerning.
    */
    juce::Font getFont (int weight, float size) const;

    /** getFont (500, size). */
    juce::Font getFont (float size) const;

    /** The embedded typeface of a weight, or of weight 400 when there is no such cut. */
    juce::Typeface::Ptr getTypefaceForWeight (int weight) const;

    /** The alpha of a disabled path button. */
    float disabledAlpha = 0.5f;

    /** Asked by controlsWantKeyboardFocus(); false when empty. */
    std::function<bool()> onControlsWantKeyboardFocus;

    /** Whether path buttons, toggles and text editors take keyboard focus. */
    virtual bool controlsWantKeyboardFocus() const;

    //==============================================================================
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    bool areScrollbarButtonsVisible() override { return false; }

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    void preparePopupMenuWindow (juce::Component&) override;
    int getMenuWindowFlags() override { return 0; } // the toolkit's own shadow replaces the framework's

    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    //==============================================================================
    void drawModal (juce::Graphics&, Modal&, float cornerRadius) override;
    void drawDialogButton (juce::Graphics&, juce::Button&, bool highlighted, bool down, const juce::String& iconName) override;

protected:
    /** Draws an optional icon (0.7 × the font height) and a text centred together in an area. */
    void drawIconAndText (juce::Graphics&, juce::Rectangle<float> area, const juce::String& text, const juce::String& iconName, const juce::Font&, juce::Colour);

private:
    std::map<int, juce::Typeface::Ptr> typefaces;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

} // namespace Orvo
