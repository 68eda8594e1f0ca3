/*
 * Paints a centred sentence with a bar spinner below it. setNoProducts switches the sentence,
 * hides the spinner and repaints. The first time the screen becomes hidden, it logs the
 * milliseconds since it was constructed.
 */
#include "gui/GUI_LoadingScreen.h"

#include "services/Logging.h"
#include "toolkit/LookAndFeel.h"

GUI_LoadingScreen::GUI_LoadingScreen()
    : createdAt (juce::Time::getMillisecondCounterHiRes())
{
    spinner.setColour (Orvo::Spinner::indicatorColourId, juce::Colour (textColour));
    spinner.thickness = 4.0f;
    spinner.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (spinner);
}

GUI_LoadingScreen::~GUI_LoadingScreen() = default;

void GUI_LoadingScreen::setNoProducts (bool noProductsInAccount)
{
    noProducts = noProductsInAccount;
    spinner.setVisible (! noProducts);
    repaint();
}

juce::String GUI_LoadingScreen::getText() const
{
    return noProducts ? noProductsText : updatingText;
}

void GUI_LoadingScreen::paint (juce::Graphics& g)
{
    // Any other look-and-feel gets a plain 14-point font.
    if (auto* orvoLookAndFeel = dynamic_cast<Orvo::LookAndFeel*> (&getLookAndFeel()))
        g.setFont (orvoLookAndFeel->getFont (500, 14.0f));
    else
        g.setFont (14.0f);

    g.setColour (juce::Colour (textColour));
    g.drawText (getText(), getLocalBounds(), juce::Justification::centred, false);
}

void GUI_LoadingScreen::resized()
{
    // A 250 by 8 bar, centred across; its top sits 16 pixels below the middle, so its centre lies
    // 20 pixels below the sentence's centre.
    spinner.setBounds ((getWidth() - 250) / 2, getHeight() / 2 - 4 + 20, 250, 8);
}

void GUI_LoadingScreen::visibilityChanged()
{
    // Only the first hiding logs; showing again later never logs.
    if (isVisible() || startUpTimeLogged)
        return;

    startUpTimeLogged = true;
    Orvo::log (juce::String::formatted ("Start up time: %.1fms", juce::Time::getMillisecondCounterHiRes() - createdAt), Orvo::logInfo);
}
