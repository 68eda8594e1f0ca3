/*
 * Provides the application look-and-feel on top of LookAndFeel_V4. The constructor loads five
 * Inter cuts from binary data into a map from weight to typeface and sets the colour scheme;
 * getFont and getTypefaceForFont draw from that map, falling back to weight 400 and then to the
 * framework. The drawing overrides shape scrollbars, text editors, popup menus, combo boxes,
 * tooltips, modal dialogs and dialog buttons, reading colours through findColour so that
 * per-component colours still apply. controlsWantKeyboardFocus forwards to an optional callback,
 * which toolkit controls query to decide whether they take focus.
 */
#include "toolkit/LookAndFeel.h"

#include "toolkit/DesktopDropshadow.h"
#include "toolkit/Drawables.h"
#include "toolkit/TextEditorEx.h"

#include "BinaryData.h"

namespace Orvo
{

namespace
{
    // Every requested size is multiplied by this factor, and drawIconAndText divides it back out:
    // size 14 gives a font height of about 15.44.
    constexpr float fontHeightFactor = 1.10315f;
    constexpr float fontHorizontalScale = 1.0f;
    // The negative kerning factor tightens letter spacing by 2% of the font height.
    constexpr float fontExtraKerning = -0.02f;

    const juce::Colour panelGrey (0xff212a30);
    const juce::Colour nearWhite (0xfff5f5f5);
    const juce::Colour cornflowerBlue (0xff6495ed);
    const juce::Colour aliceBlue (0xfff0f8ff);
} // namespace

//==============================================================================
LookAndFeel::LookAndFeel()
{
    // The cuts are keyed by numeric weight, 300 light to 700 bold.
    const std::pair<int, const char*> cuts[] = { { 300, "InterLight_ttf" },
                                                 { 400, "InterRegular_ttf" },
                                                 { 500, "InterMedium_ttf" },
                                                 { 600, "InterSemiBold_ttf" },
                                                 { 700, "InterBold_ttf" } };

    for (auto& [weight, resource] : cuts)
    {
        int size = 0;

        // A missing resource or a typeface that fails to load leaves that weight out of the map,
        // and getTypefaceForWeight then falls back.
        if (auto* data = BinaryData::getNamedResource (resource, size))
            if (auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size))
                typefaces[weight] = typeface;
    }

    // Fonts resolved before this look-and-feel existed must be looked up again.
    juce::Typeface::clearTypefaceCache();

    using namespace juce;

    // The background colours of most framework widgets share panelGrey.
    for (auto id : { (int) ResizableWindow::backgroundColourId, (int) ComboBox::backgroundColourId, (int) ComboBox::buttonColourId, (int) BubbleComponent::backgroundColourId, (int) TooltipWindow::backgroundColourId, (int) PopupMenu::backgroundColourId, 0x1004500 /* code editor background */, 0x1004504 /* code editor line-number background */ })
        setColour (id, panelGrey);

    for (auto id : { (int) ComboBox::outlineColourId, (int) ScrollBar::backgroundColourId, (int) BubbleComponent::outlineColourId })
        setColour (id, Colours::black);

    for (auto id : { (int) ComboBox::textColourId, (int) ComboBox::arrowColourId, (int) Label::textColourId, (int) TooltipWindow::textColourId })
        setColour (id, nearWhite);

    setColour (TextButton::buttonColourId, nearWhite.withAlpha (0.5f));
    setColour (TextButton::buttonOnColourId, nearWhite.withAlpha (0.75f));
    setColour (TextButton::textColourOffId, panelGrey);
    setColour (TextButton::textColourOnId, panelGrey);

    for (auto id : { (int) TextEditor::textColourId, (int) TextEditor::highlightedTextColourId, 0x1004503 /* code editor text */ })
        setColour (id, Colours::white);

    for (auto id : { (int) TextEditor::highlightColourId, (int) TextEditor::focusedOutlineColourId, 0x1004502 /* code editor highlight */, 0x1004505 /* code editor line numbers */ })
        setColour (id, cornflowerBlue);

    setColour (TextEditor::outlineColourId, Colours::transparentBlack);
    setColour (ScrollBar::thumbColourId, Colours::white.interpolatedWith (Colours::black, 0.8f));
    setColour (ScrollBar::trackColourId, Colours::white.interpolatedWith (Colours::black, 0.5f));
    setColour (TooltipWindow::outlineColourId, Colours::black.withAlpha (0.1f));
    setColour (PopupMenu::textColourId, aliceBlue);
    setColour (PopupMenu::highlightedTextColourId, aliceBlue);
    setColour (PopupMenu::highlightedBackgroundColourId, panelGrey.interpolatedWith (aliceBlue, 0.2f));

    // The eight entries fill pathButtonIconColourId + 0 to + 7 in order, so the array must hold at
    // least eight colours.
    const Colour pathButtonColours[] = { nearWhite.withAlpha (0.5f), nearWhite, Colours::transparentBlack, Colours::transparentBlack, nearWhite.withAlpha (0.5f), nearWhite, Colours::transparentBlack, Colours::transparentBlack };

    for (int i = 0; i < 8; ++i)
        setColour (pathButtonIconColourId + i, pathButtonColours[i]);

    setColour (switchTrackColourId, Colours::black.withAlpha (0.8f));
    setColour (switchOutlineColourId, Colours::transparentBlack);
    setColour (switchShadowColourId, Colours::transparentBlack);

    setColour (focusMiddleRingColourId, cornflowerBlue);
    setColour (focusInnerRingColourId, Colours::transparentBlack);
    setColour (focusOuterRingColourId, Colours::transparentBlack);
}

LookAndFeel::~LookAndFeel() = default;

//==============================================================================
juce::Typeface::Ptr LookAndFeel::getTypefaceForWeight (int weight) const
{
    // An unknown weight uses regular: a request for 800 returns the 400 cut. If 400 is missing
    // too, the result is nullptr.
    auto found = typefaces.find (weight);

    if (found == typefaces.end())
        found = typefaces.find (400);

    return found != typefaces.end() ? found->second : nullptr;
}

juce::Font LookAndFeel::getFont (int weight, float size) const
{
    auto typeface = getTypefaceForWeight (weight);

    // Without a typeface, the default font is used at the scaled height, with no kerning or
    // horizontal scale.
    if (typeface == nullptr)
        return juce::Font (size * fontHeightFactor);

    return juce::Font (typeface).withHeight (size * fontHeightFactor).withHorizontalScale (fontHorizontalScale).withExtraKerningFactor (fontExtraKerning);
}

juce::Font LookAndFeel::getFont (float size) const
{
    // Medium, 500, is the default weight.
    return getFont (500, size);
}

bool LookAndFeel::controlsWantKeyboardFocus() const
{
    // Without a callback this returns false, so controls do not take focus.
    return onControlsWantKeyboardFocus != nullptr && onControlsWantKeyboardFocus();
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    auto name = font.getTypefaceName();

    // Only the default sans-serif and serif names are remapped, bold to 700 and anything else to
    // 400; other names go to the framework.
    if (name == juce::Font::getDefaultSansSerifFontName() || name == juce::Font::getDefaultSerifFontName())
        if (auto typeface = getTypefaceForWeight (font.isBold() ? 700 : 400))
            return typeface;

    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    const bool active = isMouseOver || isMouseDown;
    // Each scrollbar can set its own "inset" property, which defaults to 4. Hovering halves it, so
    // a 12 px vertical bar shows a 4 px track that widens to 8 px.
    const int baseInset = bar.getProperties().getWithDefault ("inset", 4);
    const int inset = active ? baseInset / 2 : baseInset;

    auto background = bar.findColour (juce::ScrollBar::backgroundColourId);
    auto track = bar.findColour (juce::ScrollBar::trackColourId);
    auto thumb = bar.findColour (juce::ScrollBar::thumbColourId);

    juce::Rectangle<int> trackArea (x, y, width, height);
    juce::Rectangle<int> thumbArea;

    if (isScrollbarVertical)
    {
        trackArea = trackArea.reduced (inset, 0);
        thumbArea = { trackArea.getX(), thumbStartPosition, trackArea.getWidth(), thumbSize };
    }
    else
    {
        trackArea = trackArea.reduced (0, inset);
        thumbArea = { thumbStartPosition, trackArea.getY(), thumbSize, trackArea.getHeight() };
    }

    // Using the cross-axis thickness as the basis for the radius gives the track and thumb fully
    // rounded ends.
    const auto thickness = (float) (isScrollbarVertical ? trackArea.getWidth() : trackArea.getHeight());

    // The track background appears only while the bar is hovered or pressed, and only if its
    // colour is not transparent.
    if (active && ! background.isTransparent())
    {
        g.setColour (background);
        g.fillRoundedRectangle (trackArea.toFloat(), thickness * 0.5f);
    }

    // The thumb uses the track colour while pressed, a half-way mix of thumb and track colours
    // while hovered, and the thumb colour otherwise.
    g.setColour (isMouseDown ? track : (isMouseOver ? thumb.interpolatedWith (track, 0.5f) : thumb));
    g.fillRoundedRectangle (thumbArea.toFloat(), thickness * 0.5f);
}

void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 2.0f);
}

void LookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! editor.isEnabled())
        return;

    // An unfocused or read-only editor uses outlineColourId, which the constructor makes
    // transparent.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    // The 0.5 px inset keeps the 1 px stroke inside the editor's bounds.
    g.drawRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (0.5f), 2.0f, 1.0f);
}

juce::CaretComponent* LookAndFeel::createCaretComponent (juce::Component* keyFocusOwner)
{
    // The toolkit's editors have a caret one fifteenth shorter than the framework's.
    struct ShortCaret : public juce::CaretComponent
    {
        using juce::CaretComponent::CaretComponent;

        void setCaretPosition (const juce::Rectangle<int>& area) override
        {
            // The caret loses one fifteenth of its height at the bottom: a 30 px caret becomes 28
            // px.
            juce::CaretComponent::setCaretPosition (area.withTrimmedBottom (area.getHeight() / 15));
        }
    };

    // Only TextEditorEx owners get the shorter caret.
    if (dynamic_cast<TextEditorEx*> (keyFocusOwner) != nullptr)
        return new ShortCaret (keyFocusOwner);

    return juce::LookAndFeel_V4::createCaretComponent (keyFocusOwner);
}

//==============================================================================
void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    auto background = findColour (juce::PopupMenu::backgroundColourId);
    auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);

    g.setColour (background);
    g.fillRoundedRectangle (bounds, 5.0f);
    // The border is the background moved 10% toward the text colour.
    g.setColour (background.interpolatedWith (findColour (juce::PopupMenu::textColourId), 0.1f));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 5.0f, 1.0f);
}

void LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    auto background = findColour (juce::PopupMenu::backgroundColourId);
    auto textColour = textColourToUse != nullptr ? *textColourToUse : findColour (juce::PopupMenu::textColourId);

    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        // The separator line sits at the vertical middle: in an 11 px row it is drawn at row 5.
        r.removeFromTop (juce::roundToInt ((float) r.getHeight() * 0.5f - 0.5f));
        g.setColour (background.interpolatedWith (textColour, 0.1f));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    auto r = area.reduced (1);

    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (r.toFloat(), 2.5f);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (textColour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    // The horizontal padding is 5 px, or one twentieth of the width on narrow menus: a 60 px item
    // gets 3 px.
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = getFont (500, 14.0f);
    // The font height is capped at the row height divided by 1.3, and the icon column is that
    // wide. A 20 px row gives about 15.38, which trims the 15.44 px default font.
    auto maxFontHeight = (float) r.getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    g.setFont (font);
    auto iconArea = r.removeFromLeft (juce::roundToInt (maxFontHeight)).toFloat();

    // An icon takes the place of the tick and pushes the text a further half column to the right;
    // the tick is drawn only when there is no icon.
    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        // The submenu chevron is sized from the font ascent and takes its width from the right of
        // the text area.
        auto arrowHeight = 0.6f * font.getAscent();
        auto x = (float) r.removeFromRight ((int) arrowHeight).getX();
        auto halfHeight = (float) r.getCentreY();

        juce::Path arrow;
        arrow.startNewSubPath (x, halfHeight - arrowHeight * 0.5f);
        arrow.lineTo (x + arrowHeight * 0.6f, halfHeight);
        arrow.lineTo (x, halfHeight + arrowHeight * 0.5f);
        g.strokePath (arrow, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setFont (font.withHeight (font.getHeight() * 0.75f).withHorizontalScale (0.95f));
        // The shortcut text uses a smaller, narrower font and is right-aligned in the same area as
        // the item text.
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void LookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    // The header font is bold at 60% of the row height. Its box covers the top 80% of the row with
    // bottom-left justification, so the text ends above the lower fifth.
    g.setFont (getFont (700, (float) area.getHeight() * 0.6f));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16, (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return getFont (14.0f);
}

void LookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    // The window is made non-opaque so the rounded corners show what lies behind them.
    window.setOpaque (false);

    // The shadow window deletes itself together with the menu window.
    if (window.isOnDesktop())
        new DesktopDropshadow (window);
}

//==============================================================================
juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The size is 0.85 of the box height but never more than 12.5: a 20 px box gives 12.5 and a 12
    // px box gives 10.2, both scaled again by getFont.
    return getFont (juce::jmin (12.5f, juce::jmin (16.0f, (float) box.getHeight() * 0.85f)));
}

void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // When the box is disabled, every colour is darkened by 0.2.
    auto adjust = [&box] (juce::Colour c)
    { return box.isEnabled() ? c : c.darker (0.2f); };
    juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);

    g.setColour (adjust (box.findColour (juce::ComboBox::backgroundColourId)));
    g.fillRoundedRectangle (bounds, 3.0f);
    g.setColour (adjust (box.findColour (juce::ComboBox::buttonColourId)));
    // The button zone covers the last 30 px on the right, inset 1 px top and bottom.
    g.fillRoundedRectangle (bounds.withLeft ((float) width - 30.0f).reduced (0.0f, 1.0f), 3.0f);
    g.setColour (adjust (box.findColour (juce::ComboBox::outlineColourId)));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 3.0f, 1.0f);

    // The chevron sits in a 20 px zone starting 30 px from the right edge, with 3 px margins on
    // each side.
    juce::Rectangle<float> arrowZone ((float) width - 30.0f, 0.0f, 20.0f, (float) height);
    juce::Path arrow;
    arrow.startNewSubPath (arrowZone.getX() + 3.0f, arrowZone.getCentreY() - 2.0f);
    arrow.lineTo (arrowZone.getCentreX(), arrowZone.getCentreY() + 3.0f);
    arrow.lineTo (arrowZone.getRight() - 3.0f, arrowZone.getCentreY() - 2.0f);

    g.setColour (adjust (box.findColour (juce::ComboBox::arrowColourId)));
    g.strokePath (arrow, juce::PathStrokeType (2.0f));
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    auto body = bounds.reduced (2.0f);

    juce::Path shape;
    shape.addRoundedRectangle (body, 5.0f);
    // The shadow is drawn before the fill so that the body covers it. The 2 px inset of the body
    // leaves room for the shadow.
    juce::DropShadow (juce::Colours::black.withAlpha (0.5f), 2, {}).drawForPath (g, shape);

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillPath (shape);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.strokePath (shape, juce::PathStrokeType (1.0f));

    juce::AttributedString layoutText;
    layoutText.setJustification (juce::Justification::centred);
    layoutText.append (text, getFont (400, 13.0f), findColour (juce::TooltipWindow::textColourId));

    juce::TextLayout layout;
    // Lines are balanced in length and wrapped 8 px narrower than the body.
    layout.createLayoutWithBalancedLineLengths (layoutText, body.getWidth() - 8.0f);
    layout.draw (g, body);
}

//==============================================================================
void LookAndFeel::drawModal (juce::Graphics& g, Modal& modal, float cornerRadius)
{
    auto bounds = modal.getLocalBounds().toFloat();
    auto accent = modal.accentColour;
    // onAccent contrasts with the accent colour and is used for both the logo and the title.
    auto onAccent = accent.contrasting (0.66f);

    g.setColour (modal.backgroundColour);
    g.fillRoundedRectangle (bounds, cornerRadius);

    juce::Path titleBar;
    // The title bar is 40 px tall and rounds only its top corners, matching the body.
    titleBar.addRoundedRectangle (0.0f, 0.0f, bounds.getWidth(), 40.0f, cornerRadius, cornerRadius, true, true, false, false);
    g.setColour (accent);
    g.fillPath (titleBar);

    g.setColour (onAccent);
    g.fillPath (getCachedPath ("orvo-logo.svg", { 10.0f, 10.0f, 20.0f, 20.0f }));

    g.setFont (getPopupMenuFont().withHeight (28.0f));
    // The title starts at x 40, just right of the logo, which occupies 10 to 30.
    g.drawText (modal.getName(), juce::Rectangle<float> (40.0f, 0.0f, juce::jmax (0.0f, bounds.getWidth() - 40.0f), 40.0f), juce::Justification::centredLeft, true);
}

void LookAndFeel::drawDialogButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool down, const juce::String& iconName)
{
    // Outside a Modal, the button falls back to a fixed background colour and a 6 px radius.
    auto* modal = button.findParentComponentOfClass<Modal>();
    auto modalBackground = modal != nullptr ? modal->backgroundColour : juce::Colour (0xff303038);
    auto cornerRadius = modal != nullptr ? modal->cornerRadius : 6.0f;
    // Buttons with the "defaultButton" property get the accent fill only while they are enabled.
    const bool isDefault = button.getProperties().getWithDefault ("defaultButton", false);

    auto fill = (isDefault && button.isEnabled()) ? juce::Colour (0xff1ab188)
                                                  : modalBackground.brighter (highlighted ? 0.2f : 0.1f);

    // Pressing a hovered button nudges its fill toward a contrasting colour.
    if (down && highlighted)
        fill = fill.contrasting (0.1f);

    auto bounds = button.getLocalBounds().toFloat();
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, cornerRadius);

    // The focus ring appears only when the button itself has focus, not one of its children.
    if (button.hasKeyboardFocus (false))
    {
        g.setColour (fill.contrasting (0.5f));
        g.drawRoundedRectangle (bounds.reduced (1.0f), cornerRadius, 2.0f);
    }

    auto textColour = button.isEnabled() ? juce::Colours::black : juce::Colours::black.withAlpha (0.5f);
    // The font size is half the button's height.
    drawIconAndText (g, bounds, button.getButtonText(), iconName, getFont (bounds.getHeight() * 0.5f), textColour);
}

void LookAndFeel::drawIconAndText (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, const juce::String& iconName, const juce::Font& font, juce::Colour colour)
{
    const bool hasIcon = iconName.isNotEmpty();
    // Dividing by fontHeightFactor recovers the nominal size: a 15.44 px font gives 14, an icon of
    // 9.8 and a gap of 5.6.
    const auto size = font.getHeight() / fontHeightFactor;
    const auto iconSize = hasIcon ? size * 0.7f : 0.0f;
    const auto gap = hasIcon && text.isNotEmpty() ? size * 0.4f : 0.0f;
    const auto textWidth = font.getStringWidthFloat (text);
    // The icon, gap and text are centred as one group. With the centre at 100, an icon of 9.8, a
    // gap of 5.6 and text 50 wide, left = 100 − 32.7 = 67.3.
    const auto left = area.getCentreX() - (iconSize + gap + textWidth) * 0.5f;

    g.setColour (colour);

    if (hasIcon)
        g.fillPath (getCachedPath (iconName, { left, area.getCentreY() - iconSize * 0.5f, iconSize, iconSize }));

    g.setFont (font);
    // The text box is 2 px wider than the measured width, and the text is not ellipsised.
    g.drawText (text, juce::Rectangle<float> (left + iconSize + gap, area.getY(), textWidth + 2.0f, area.getHeight()), juce::Justification::centredLeft, false);
}

} // namespace Orvo
