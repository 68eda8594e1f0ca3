#pragma once

#include "gui/GUI_LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace test
{

/** Makes the application's look-and-feel the default while it lives. */
struct ScopedApplicationLookAndFeel
{
    ScopedApplicationLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
    }

    ~ScopedApplicationLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    GUI_LookAndFeel& operator*() const { return *lookAndFeel; }
    GUI_LookAndFeel* operator->() const { return lookAndFeel.get(); }

    std::unique_ptr<GUI_LookAndFeel> lookAndFeel = std::make_unique<GUI_LookAndFeel>();
};

/** The component painted into an image of its own size, children included. */
inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

/** Whether two colours differ by at most tolerance in every channel. */
inline bool isNear (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
           && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

/** Counts the pixels of an image close to a colour. */
inline int countPixels (const juce::Image& image, juce::Colour colour, int tolerance = 3)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isNear (image.getPixelAt (x, y), colour, tolerance))
                ++count;

    return count;
}

/** A plain opaque component of one colour, to place things on. */
struct Board : public juce::Component
{
    explicit Board (juce::Colour c = juce::Colours::black) : colour (c) { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    juce::Colour colour;
};

/** A top-level window on the desktop, so that its children are showing and can take focus. */
struct DesktopBoard : public Board
{
    DesktopBoard (int width, int height)
    {
        setBounds (50, 50, width, height);
        addToDesktop (0);
        setVisible (true);
    }

    ~DesktopBoard() override
    {
        removeFromDesktop();
    }
};

} // namespace test
