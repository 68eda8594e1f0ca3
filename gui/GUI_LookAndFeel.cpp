/*
 * Sets the application's colours on the toolkit's look-and-feel and draws buttons, switches, the
 * main window's frame and title bar, window buttons, progress bars and modal dialogs. The
 * constructor sets the colour ids once, and the drawing methods read the Palette constants
 * directly. Window buttons are created at 44 by 30 and laid out from one edge of the title bar,
 * the close button first. Disabled switches and dialog buttons are drawn darker through one shared
 * helper.
 */
#include "gui/GUI_LookAndFeel.h"

#include "gui/OS_DocumentWindowButton.h"
#include "toolkit/IOSToggle.h"

namespace
{
// A disabled control keeps its hue at 37.5% of the brightness.
juce::Colour dimmedWhenDisabled (juce::Colour colour, bool enabled)
{
    return enabled ? colour : colour.withMultipliedBrightness (0.375f);
}

constexpr int windowButtonWidth = 44;
constexpr int windowButtonHeight = 30;
} // namespace

//==============================================================================
GUI_LookAndFeel::GUI_LookAndFeel()
{
    using namespace juce;
    const Colour text (Palette::text);

    setColour (ResizableWindow::backgroundColourId, Colour (Palette::panel));
    setColour (TextButton::buttonColourId, Colour (0xff27313c));
    setColour (TextButton::buttonOnColourId, Colour (0xff27313c));
    setColour (TextButton::textColourOffId, text);
    setColour (TextButton::textColourOnId, text);
    setColour (Label::textColourId, text);

    // The order must follow the consecutive colour ids from pathButtonIconColourId, since the loop
    // adds the index to that id.
    const Colour pathButtonColours[] = { Colour (0xff888888), Colour (0xffdddddd), Colours::transparentBlack, Colours::transparentBlack, Colour (0xff444444), Colour (0xff444444).darker (0.4f), Colour (0xff888888), Colour (0xff888888).brighter (0.4f) };

    for (int i = 0; i < 8; ++i)
        setColour (pathButtonIconColourId + i, pathButtonColours[i]);

    setColour (ToggleButton::tickColourId, Colour (Palette::linkBlue));
    setColour (switchOutlineColourId, Colours::transparentBlack);
    setColour (switchShadowColourId, Colours::transparentBlack);

    setColour (ScrollBar::thumbColourId, text);
    setColour (ScrollBar::trackColourId, text.brighter (0.4f));
    setColour (ScrollBar::backgroundColourId, Colour (Palette::scrollBarBackground));

    setColour (PopupMenu::backgroundColourId, Colour (Palette::content));
    setColour (PopupMenu::textColourId, text);
    setColour (PopupMenu::highlightedTextColourId, text);
    setColour (PopupMenu::highlightedBackgroundColourId, Colour (Palette::content).interpolatedWith (text, 0.2f));
}

GUI_LookAndFeel::~GUI_LookAndFeel() = default;

//==============================================================================
void GUI_LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    auto bounds = button.getLocalBounds().toFloat();

    // Hovered or pressed paints a half-alpha layer below the full fill: an opaque colour looks
    // unchanged, while one at alpha 0.4 rises to 1 − 0.8 × 0.6 = 0.52.
    if (highlighted || down)
    {
        g.setColour (backgroundColour.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (bounds, 4.0f);
    }

    g.setColour (backgroundColour);
    g.fillRoundedRectangle (bounds, 4.0f);
}

juce::Font GUI_LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return getFont (500, 13.0f);
}

void GUI_LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool enabled = button.isEnabled();
    float t = button.getToggleState() ? 1.0f : 0.0f;

    // An IOSToggle supplies its own knob position, so the knob can sit between the two ends.
    if (auto* toggle = dynamic_cast<Orvo::IOSToggle*> (&button))
        t = toggle->position;

    // A 34 by 17 track at the right edge, centred vertically.
    juce::Rectangle<float> track ((float) button.getWidth() - 34.0f, ((float) button.getHeight() - 17.0f) * 0.5f, 34.0f, 17.0f);
    g.setColour (dimmedWhenDisabled (juce::Colour (0xff0a0d10), enabled));
    g.fillRoundedRectangle (track, 8.5f);

    auto knobColour = juce::Colour (Palette::sidebarBackground).interpolatedWith (juce::Colour (Palette::text), 0.6f).interpolatedWith (juce::Colour (Palette::accentGreen), t);
    g.setColour (dimmedWhenDisabled (knobColour, enabled));
    // A 13-pixel knob inset by 2: at t = 0 it starts 2 pixels in, at t = 1 it starts 19 pixels in
    // and ends 2 pixels short of the track's right end.
    g.fillEllipse (track.getX() + 2.0f + 17.0f * t, track.getY() + 2.0f, 13.0f, 13.0f);

    auto text = button.getButtonText();

    if (text.isNotEmpty())
    {
        g.setColour (dimmedWhenDisabled (juce::Colour (Palette::text), enabled));
        g.setFont (getFont (500, 13.6f));
        // Trimming 46 pixels keeps the text clear of the 34-pixel track plus a 12-pixel gap.
        g.drawFittedText (text, button.getLocalBounds().withTrimmedRight (46), juce::Justification::centredLeft, 10);
    }
}

//==============================================================================
void GUI_LookAndFeel::fillResizableWindowBackground (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border, juce::ResizableWindow&)
{
    auto area = juce::Rectangle<int> (w, h);
    // The band spans the window's top border plus 26 pixels; below it the first 168 pixels form
    // the sidebar, and the rest is content.
    auto band = area.removeFromTop (border.getTop() + titleBandHeight);
    auto sidebar = area.removeFromLeft (sidebarWidth);

    g.setColour (juce::Colour (Palette::panel));
    g.fillRect (band);
    g.setColour (juce::Colour (Palette::sidebarBackground));
    g.fillRect (sidebar);
    g.setColour (juce::Colour (Palette::content));
    g.fillRect (area);
}

void GUI_LookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX, int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft)
{
    // Only the main window, titled with the application's name, gets the application's title bar.
    if (window.getName() != JUCE_APPLICATION_NAME_STRING)
    {
        juce::LookAndFeel_V4::drawDocumentWindowTitleBar (window, g, w, h, titleSpaceX, titleSpaceW, icon, drawTitleTextOnLeft);
        return;
    }

    g.fillAll (juce::Colour (Palette::panel));
    g.setColour (juce::Colour (Palette::titleGrey));
    g.setFont (getFont (500, 14.0f));
    g.drawText (window.getName(), 0, 0, w, h, juce::Justification::centred, true);
}

juce::Button* GUI_LookAndFeel::createDocumentWindowButton (int buttonType)
{
    // The button is returned raw; the window that asked for it takes ownership.
    auto* button = new OS_DocumentWindowButton (buttonType);
    button->setSize (windowButtonWidth, windowButtonHeight);
    return button;
}

void GUI_LookAndFeel::positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int, int titleBarW, int, juce::Button* minimiseButton, juce::Button* maximiseButton, juce::Button* closeButton, bool onLeft)
{
    // Working inward from one edge, missing buttons leave no gap; with x 0 and width 800 on the
    // right, close sits at 756, maximise at 712 and minimise at 668. Every button sits at y 0,
    // whatever titleBarY is.
    int x = onLeft ? titleBarX : titleBarX + titleBarW - windowButtonWidth;
    const int step = onLeft ? windowButtonWidth : -windowButtonWidth;

    for (auto* button : { closeButton, maximiseButton, minimiseButton })
    {
        if (button == nullptr)
            continue;

        button->setBounds (x, 0, windowButtonWidth, windowButtonHeight);
        x += step;
    }
}

void GUI_LookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress, const juce::String& textToShow)
{
    juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (juce::Colour (Palette::sidebarBackground));
    g.fillRoundedRectangle (bounds, 4.0f);

    // Progress above 1 is clamped, and zero or less draws the track alone; 0.25 on a 200-pixel bar
    // fills 50 pixels.
    if (progress > 0.0)
    {
        g.setColour (juce::Colour (Palette::accentGreen));
        g.fillRoundedRectangle (bounds.withWidth (bounds.getWidth() * (float) juce::jmin (1.0, progress)), 4.0f);
    }

    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.setFont (getFont (500, 14.0f));
        g.drawText (textToShow, bounds, juce::Justification::centred, false);
    }
}

//==============================================================================
void GUI_LookAndFeel::drawModal (juce::Graphics& g, Orvo::Modal& modal, float cornerRadius)
{
    auto bounds = modal.getLocalBounds().toFloat();
    // The radial glow runs from the top-left corner and reaches the content colour about 469
    // pixels away (331.5 × √2); the title is centred in the top 100 pixels.
    g.setGradientFill (juce::ColourGradient (juce::Colour (Palette::gradientLight), 0.0f, 0.0f, juce::Colour (Palette::content), 331.5f, 331.5f, true));
    g.fillRoundedRectangle (bounds, cornerRadius);

    g.setColour (juce::Colour (Palette::dialogTitle));
    g.setFont (getPopupMenuFont().withHeight (35.0f));
    g.drawText (modal.getName(), bounds.withHeight (100.0f), juce::Justification::centred, true);
}

void GUI_LookAndFeel::drawDialogButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool down, const juce::String& iconName)
{
    const bool enabled = button.isEnabled();
    // A button marked with the "defaultButton" property gets the green fill and dark text.
    const bool isDefault = button.getProperties().getWithDefault ("defaultButton", false);
    auto* modal = button.findParentComponentOfClass<Orvo::Modal>();
    auto cornerRadius = modal != nullptr ? modal->cornerRadius : 6.0f;

    auto fill = isDefault ? juce::Colour (Palette::accentGreen) : juce::Colours::black.withAlpha (0.2f);

    // Only when pressed with the pointer still over the button.
    if (down && highlighted)
        fill = fill.contrasting (0.1f);

    auto bounds = button.getLocalBounds().toFloat();
    g.setColour (dimmedWhenDisabled (fill, enabled));
    g.fillRoundedRectangle (bounds, 4.0f);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (dimmedWhenDisabled (fill.contrasting (0.5f), enabled));
        // The focus ring follows the dialog's corner radius, or 6 outside a dialog, while the fill
        // keeps a radius of 4.
        g.drawRoundedRectangle (bounds.reduced (1.0f), cornerRadius, 2.0f);
    }

    auto textColour = isDefault ? juce::Colour (Palette::progressTrack) : juce::Colour (Palette::text);
    // The font is half the button's height; a 40-pixel button gets 20-pixel text.
    drawIconAndText (g, bounds, button.getButtonText(), iconName, getFont (400, bounds.getHeight() * 0.5f), dimmedWhenDisabled (textColour, enabled));
}
