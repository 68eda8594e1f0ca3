/*
 * Draws deterministic pictures from a kind, a colour and a seed, then encodes them. PNG and WebP
 * both start from the raster made by draw; SVG is written directly as text from the same shade
 * colours and sizes, with a disc for icons and a rounded bar for every other kind. Each helper
 * depends only on its arguments, with no state shared between calls.
 */
#include "server/ImageMaker.h"

#include <webp/encode.h>

namespace server
{

namespace
{
    // The amount is byte `which` of the seed scaled to 0..1; even indices brighten, odd ones
    // darken, each by at least 0.2. With a low seed byte of 0xFF, which 0 gives brighter(1.2); a
    // second byte of 0x80 with which 1 gives darker(about 0.70). Callers pass which up to 7 (bands
    // at most 6, plus 2), so the shift stays below 64.
    juce::Colour shade (juce::Colour colour, juce::uint64 seed, int which)
    {
        auto amount = (float) ((seed >> (which * 8)) & 0xff) / 255.0f;
        return which % 2 == 0 ? colour.brighter (0.2f + amount) : colour.darker (0.2f + amount);
    }

    juce::Image draw (ImageMaker::Kind kind, juce::Colour colour, juce::uint64 seed)
    {
        auto size = ImageMaker::getSize (kind);
        // The final argument clears the image to transparent, which icon and logo rely on outside
        // their shapes.
        juce::Image image (juce::Image::ARGB, size.x, size.y, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        auto bounds = image.getBounds().toFloat();

        switch (kind)
        {
            case ImageMaker::Kind::icon:
            {
                // An 8% margin: a 216-pixel icon gets a disc about 181.4 pixels across, with a
                // ring inset 18% and stroked 6% of that width.
                auto disc = bounds.reduced (bounds.getWidth() * 0.08f);
                g.setGradientFill (juce::ColourGradient (shade (colour, seed, 0), disc.getTopLeft(),
                                                         shade (colour, seed, 1), disc.getBottomRight(), false));
                g.fillEllipse (disc);
                g.setColour (juce::Colours::white.withAlpha (0.8f));
                g.drawEllipse (disc.reduced (disc.getWidth() * 0.18f), disc.getWidth() * 0.06f);
                break;
            }

            case ImageMaker::Kind::logo:
            {
                // A 320x80 logo gives a 304x40 bar; a corner radius of half its height (20) makes
                // the ends fully round. The dot is the bar's leftmost 40x40 square shrunk by 6 on
                // each side.
                auto bar = bounds.reduced (8.0f, bounds.getHeight() * 0.25f);
                g.setColour (colour);
                g.fillRoundedRectangle (bar, bar.getHeight() * 0.5f);
                g.setColour (shade (colour, seed, 2));
                g.fillEllipse (bar.removeFromLeft (bar.getHeight()).reduced (6.0f));
                break;
            }

            case ImageMaker::Kind::screenshot:
            case ImageMaker::Kind::avatar:
            {
                g.fillAll (shade (colour, seed, 1));
                // Three to six bands, from seed % 4. For a 270-pixel screenshot with seed % 4 ==
                // 1, four bands each get a 67.5-pixel slot, 40.5 pixels tall, inset a further 4
                // pixels per band on each side.
                auto bands = 3 + (int) (seed % 4);

                for (int i = 0; i < bands; ++i)
                {
                    g.setColour (shade (colour, seed, i + 2).withAlpha (0.7f));
                    auto height = bounds.getHeight() / (float) bands;
                    g.fillRect (bounds.withY ((float) i * height).withHeight (height * 0.6f).reduced ((float) i * 4.0f, 0.0f));
                }

                break;
            }
        }

        return image;
    }

    std::string encodePng (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
    }

    std::string encodeWebp (const juce::Image& image)
    {
        auto width = image.getWidth(), height = image.getHeight();
        // The pixels are repacked as tightly packed R, G, B, A bytes, a row stride of width * 4,
        // which is the layout WebPEncodeLosslessRGBA expects.
        std::vector<uint8_t> rgba ((size_t) (width * height * 4));

        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                auto pixel = image.getPixelAt (x, y);
                auto* target = rgba.data() + (size_t) ((y * width + x) * 4);
                target[0] = pixel.getRed();
                target[1] = pixel.getGreen();
                target[2] = pixel.getBlue();
                target[3] = pixel.getAlpha();
            }
        }

        uint8_t* output = nullptr;
        // Lossless encoding keeps the output a function of the pixels. libwebp allocates the
        // output buffer, so the bytes are copied into the string before WebPFree releases it.
        auto size = WebPEncodeLosslessRGBA (rgba.data(), width, height, width * 4, &output);
        std::string result (reinterpret_cast<const char*> (output), size);
        WebPFree (output);
        return result;
    }

    std::string encodeSvg (ImageMaker::Kind kind, juce::Colour colour, juce::uint64 seed)
    {
        auto size = ImageMaker::getSize (kind);
        // toDisplayString (false) gives the colour as hex without alpha; the markup below puts the
        // '#' in front.
        auto light = shade (colour, seed, 0).toDisplayString (false).toStdString();
        auto dark = shade (colour, seed, 1).toDisplayString (false).toStdString();
        auto width = std::to_string (size.x), height = std::to_string (size.y);

        // Only icons get circles; logo, screenshot and avatar all become the bar. The corner
        // radius is a quarter of the height: 20 for an 80-pixel logo, half the 40-pixel bar.
        std::string shape = kind == ImageMaker::Kind::icon
                              ? "<circle cx=\"50%\" cy=\"50%\" r=\"42%\" fill=\"url(#fill)\"/>"
                                "<circle cx=\"50%\" cy=\"50%\" r=\"28%\" fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.8\" stroke-width=\"6%\"/>"
                              : "<rect x=\"8\" y=\"25%\" width=\"" + std::to_string (size.x - 16) + "\" height=\"50%\" rx=\""
                                    + std::to_string (size.y / 4) + "\" fill=\"url(#fill)\"/>";

        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height
             + "\" viewBox=\"0 0 " + width + " " + height + "\">"
               "<defs><linearGradient id=\"fill\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
               "<stop offset=\"0\" stop-color=\"#" + light + "\"/><stop offset=\"1\" stop-color=\"#" + dark + "\"/>"
               "</linearGradient></defs>" + shape + "</svg>\n";
    }
}

juce::Point<int> ImageMaker::getSize (Kind kind)
{
    switch (kind)
    {
        case Kind::icon:       return { 216, 216 };
        case Kind::logo:       return { 320, 80 };
        case Kind::screenshot: return { 480, 270 };
        case Kind::avatar:     return { 96, 96 };
    }

    // Reached only for a value outside the four enumerators, giving a zero size.
    return {};
}

std::string ImageMaker::make (Kind kind, const std::string& format, juce::Colour colour, juce::uint64 seed)
{
    // Formats are compared exactly, so "PNG" or "Svg" fall through to the empty result.
    if (format == "svg")
        return encodeSvg (kind, colour, seed);

    if (format == "png")
        return encodePng (draw (kind, colour, seed));

    if (format == "webp")
        return encodeWebp (draw (kind, colour, seed));

    return {};
}

} // namespace server
