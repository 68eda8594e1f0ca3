#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace server
{

/**
    Draws the pictures the server hands out (product icons, logos,
    screenshots, avatars) and encodes them as PNG, WebP or SVG. The same
    arguments always give the same bytes.

    Any thread may call it; nothing is shared.
*/
class ImageMaker
{
public:
    enum class Kind
    {
        icon,        // square, a disc on transparency
        logo,        // wide, a bar with rounded ends on transparency
        screenshot,  // wide and opaque
        avatar       // square and opaque
    };

    /** The encoded picture in "png", "webp" or "svg"; empty for any other format. */
    static std::string make (Kind kind, const std::string& format, juce::Colour colour, juce::uint64 seed);

    /** The pixel size of a kind of picture. */
    static juce::Point<int> getSize (Kind kind);

private:
    ImageMaker() = delete;
};

} // namespace server
