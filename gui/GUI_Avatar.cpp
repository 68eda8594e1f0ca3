/*
 * Shows a round account button with a picture loaded from a file or a drawn placeholder.
 * loadPicture clears the image, decodes only regular files that are not symbolic links and are at
 * most 4 MiB, then repaints. paintButton clips the picture to a circle inset by 2 pixels, or draws
 * a head and shoulders from two ellipses, and finally strokes a ring whose opacity shows the
 * button's state.
 */
#include "gui/GUI_Avatar.h"

#include "gui/GUI_LookAndFeel.h"

namespace
{
/** The largest picture file we read: avatars are small, and the file came from the server. */
constexpr juce::int64 maximumPictureBytes = 4 * 1024 * 1024;
} // namespace

GUI_Avatar::GUI_Avatar()
    : juce::Button ("Account")
{
    setSize (size, size);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

GUI_Avatar::~GUI_Avatar() = default;

void GUI_Avatar::loadPicture (const juce::File& file)
{
    // Cleared first, so a rejected or undecodable file leaves no picture rather than the old one.
    picture = {};

    if (file.existsAsFile() && ! file.isSymbolicLink() && file.getSize() <= maximumPictureBytes)
        picture = juce::ImageFileFormat::loadFrom (file);

    repaint();
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto area = getLocalBounds().toFloat().reduced (2.0f);
    juce::Path circle;
    circle.addEllipse (area);

    if (picture.isValid())
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (circle);
        // fillDestination scales the picture to cover the whole circle, cropping the sides that
        // overflow, centred.
        g.drawImage (picture, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
    }
    else
    {
        g.setColour (juce::Colour (GUI_LookAndFeel::Palette::panel));
        g.fillPath (circle);
        g.setColour (juce::Colour (GUI_LookAndFeel::Palette::text));
        // In the 49-pixel button the area is 45 pixels across, so the head is about 16 pixels
        // wide, raised about 5 pixels.
        auto head = area.withSizeKeepingCentre (area.getWidth() * 0.36f, area.getHeight() * 0.36f).translated (0.0f, -area.getHeight() * 0.12f);
        g.fillEllipse (head);
        g.fillEllipse (area.withSizeKeepingCentre (area.getWidth() * 0.62f, area.getHeight() * 0.4f).translated (0.0f, area.getHeight() * 0.3f));
    }

    // Pressed 0.9, hovered 0.6, at rest 0.25.
    auto ring = shouldDrawButtonAsDown ? 0.9f : (shouldDrawButtonAsHighlighted ? 0.6f : 0.25f);
    g.setColour (juce::Colour (GUI_LookAndFeel::Palette::text).withAlpha (ring));
    g.drawEllipse (area, 1.5f);
}
