/*
 * Adds WebP to the framework's image formats through libwebp. canUnderstand() checks the container
 * header. decodeImage() reads the whole stream within size limits and decodes straight into a new
 * image's pixel memory. writeImageToStream() repacks the pixels into a tight B, G, R, A buffer for
 * the encoder.
 */
#include "toolkit/WebPImageFormat.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <vector>

namespace Orvo
{

WebPImageFormat::WebPImageFormat (int qualityToUse)
    : quality (juce::jlimit (0, 100, qualityToUse))
{
}

bool WebPImageFormat::usesFileExtension (const juce::File& file)
{
    return file.hasFileExtension ("webp");
}

bool WebPImageFormat::canUnderstand (juce::InputStream& input)
{
    // A WebP file starts with "RIFF", four size bytes, then "WEBP"; streams shorter than 12 bytes
    // are rejected.
    char header[12] = {};

    if (input.read (header, (int) sizeof (header)) != (int) sizeof (header))
        return false;

    return std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WEBP", 4) == 0;
}

juce::Image WebPImageFormat::decodeImage (juce::InputStream& input)
{
    juce::MemoryBlock data;

    // Reading at most one byte past the limit tells an oversized stream apart from one exactly at
    // the limit.
    if (input.readIntoMemoryBlock (data, maximumFileBytes + 1) > (size_t) maximumFileBytes)
        return {};

    auto* bytes = static_cast<const uint8_t*> (data.getData());
    int width = 0, height = 0;

    // Only the header is parsed here, so bad sizes are refused before any pixel memory is
    // allocated.
    if (WebPGetInfo (bytes, data.getSize(), &width, &height) == 0
        || width <= 0 || height <= 0 || width > maximumSide || height > maximumSide)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // The framework keeps ARGB pixels premultiplied, in the byte order B, G, R, A
    // on this (little-endian) machine: libwebp's "bgrA".
    WebPDecoderConfig config;

    if (WebPInitDecoderConfig (&config) == 0)
        return {};

    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data;
    config.output.u.RGBA.stride = pixels.lineStride;
    // The decoder writes into the image's own rows using its stride, and the size given covers all
    // the rows.
    config.output.u.RGBA.size = (size_t) pixels.lineStride * (size_t) height;

    auto status = WebPDecode (bytes, data.getSize(), &config);
    WebPFreeDecBuffer (&config.output);

    if (status != VP8_STATUS_OK)
        return {};

    return image;
}

bool WebPImageFormat::writeImageToStream (const juce::Image& sourceImage, juce::OutputStream& output)
{
    auto image = sourceImage.convertedToFormat (juce::Image::ARGB);
    auto width = image.getWidth(), height = image.getHeight();

    if (width <= 0 || height <= 0)
        return false;

    // Rows are packed with no padding: a 3×2 image needs 24 bytes, and pixel (2, 1) starts at byte
    // 20.
    std::vector<uint8_t> straight ((size_t) width * (size_t) height * 4);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            auto colour = pixels.getPixelColour (x, y);
            auto* target = straight.data() + ((size_t) y * (size_t) width + (size_t) x) * 4;
            target[0] = colour.getBlue();
            target[1] = colour.getGreen();
            target[2] = colour.getRed();
            target[3] = colour.getAlpha();
        }
    }

    uint8_t* encoded = nullptr;
    auto size = WebPEncodeBGRA (straight.data(), width, height, width * 4, (float) quality, &encoded);
    // Success needs both a non-empty encoding and a complete write, and the encoder's buffer is
    // released either way.
    auto ok = size > 0 && output.write (encoded, size);
    WebPFree (encoded);
    return ok;
}

} // namespace Orvo
