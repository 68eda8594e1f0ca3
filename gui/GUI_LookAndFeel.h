#pragma once

#include "toolkit/LookAndFeel.h"

/** The application's theme on top of the toolkit's: its palette, the main
    window's frame and title bar, buttons, switches, progress bars and the
    drawing of modal dialogs. One instance is the default look-and-feel for
    the whole run.

    Message thread only.
*/
class GUI_LookAndFeel : public Orvo::LookAndFeel
{
public:
    /** The application palette, by role. */
    struct Palette
    {
        static constexpr juce::uint32 sidebarBackground = 0xff13161b;
        static constexpr juce::uint32 gradientLight = 0xff143646;
        static constexpr juce::uint32 content = 0xff191f26;
        static constexpr juce::uint32 text = 0xff94aac2;
        static constexpr juce::uint32 scrollBarBackground = 0x66000000;
        static constexpr juce::uint32 panel = 0xff252f3a;
        static constexpr juce::uint32 subtleFill = 0x26000000;
        static constexpr juce::uint32 progressTrack = 0xff242a3a;
        static constexpr juce::uint32 deep = 0xff0e1014;
        static constexpr juce::uint32 accentGreen = 0xff01e789;
        static constexpr juce::uint32 queuePink = 0xffff00bb;
        static constexpr juce::uint32 warningOrange = 0xfffaa020;
        static constexpr juce::uint32 cancelRed = 0xffff662a;
        static constexpr juce::uint32 linkBlue = 0xff4284ff;
        static constexpr juce::uint32 titleGrey = 0xff9ca0aa;
        static constexpr juce::uint32 dialogTitle = 0xffb5b7c4;
    };

    /** The width of the sidebar column painted into the main window's background. */
    static constexpr int sidebarWidth = 168;

    /** The height of the title band below the window border. */
    static constexpr int titleBandHeight = 26;

    GUI_LookAndFeel();
    ~GUI_LookAndFeel() override;

    bool controlsWantKeyboardFocus() const override { return true; }

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillResizableWindowBackground (juce::Graphics&, int w, int h, const juce::BorderSize<int>&, juce::ResizableWindow&) override;
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton (int buttonType) override;
    void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW, int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton, juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress, const juce::String& textToShow) override;

    void drawModal (juce::Graphics&, Orvo::Modal&, float cornerRadius) override;
    void drawDialogButton (juce::Graphics&, juce::Button&, bool highlighted, bool down, const juce::String& iconName) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LookAndFeel)
};
