/*
 * Places itself at x 168 as a 548-pixel square, lets clicks pass through, and paints a radial glow
 * over the content colour.
 */
#include "gui/GUI_Background.h"

GUI_Background::GUI_Background()
{
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
    setBounds (168, 0, 548, 548);
}

void GUI_Background::paint (juce::Graphics& g)
{
    const juce::Colour content (0xff191f26);
    g.fillAll (content);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff143646), 0.0f, 0.0f, content, 0.0f, (float) getHeight(), true));
    g.fillAll();
}
