/*
 * Checks three things: WebP pictures load through Orvo::ImageFormats once a WebPImageFormat is
 * registered with it, cut-off or foreign bytes yield an invalid image, and pictures written by
 * WebPImageFormat read back. Test pictures are encoded directly with the WebP library, apart from
 * the format under test.
 */
#include "toolkit/ImageFormats.h"
#include "toolkit/WebPImageFormat.h"

#include <gtest/gtest.h>

#include <webp/encode.h>

#include <vector>

namespace
{
/** A lossless WebP picture of w × h pixels: opaque red on the left half, half-transparent blue on the right. */
juce::MemoryBlock makeWebP (int width, int height)
{
    std::vector<uint8_t> rgba ((size_t) (width * height * 4));

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Four bytes per pixel in R, G, B, A order, row after row.
            auto* p = rgba.data() + (y * width + x) * 4;
            // For the 8-pixel width used below, columns 0 to 3 are red and columns 4 to 7 are
            // blue.
            auto left = x < width / 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
            p[3] = left ? 255 : 128;
        }

    uint8_t* output = nullptr;
    // The library allocates the output itself; it is copied into the block and then released with
    // WebPFree.
    auto size = WebPEncodeLosslessRGBA (rgba.data(), width, height, width * 4, &output);
    juce::MemoryBlock block (output, size);
    WebPFree (output);
    return block;
}

struct Registered
{
    Registered()
    {
        // A function-local static makes the registration run once per process, however many
        // Registered objects are made.
        static bool once = []
        { Orvo::ImageFormats::registerFormat (std::make_unique<Orvo::WebPImageFormat> (80)); return true; }();
        juce::ignoreUnused (once);
    }
};
} // namespace

TEST (ImageFormats, WebPPicturesLoadOnceTheFormatIsRegistered)
{
    auto bytes = makeWebP (8, 4);
    // JUCE's own loaders do not read this WebP picture.
    EXPECT_FALSE (juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize()).isValid());

    Registered registered;
    auto image = Orvo::ImageFormats::loadFrom (bytes.getData(), bytes.getSize());

    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (8, image.getWidth());
    EXPECT_EQ (4, image.getHeight());
    EXPECT_EQ (juce::Colour (0xffff0000), image.getPixelAt (1, 1));

    auto blue = image.getPixelAt (6, 2);
    EXPECT_EQ (128, blue.getAlpha());
    // The tolerance allows for rounding when the half-transparent pixel is stored and read back.
    EXPECT_NEAR (255, blue.getBlue(), 2);
    EXPECT_EQ (0, blue.getRed());
}

TEST (ImageFormats, TruncatedOrForeignBytesGiveNoPicture)
{
    Registered registered;
    auto bytes = makeWebP (16, 16);

    // Sizes run from empty, through a partial header, to half the file.
    for (auto size : { (size_t) 0, (size_t) 11, (size_t) 30, bytes.getSize() / 2 })
        EXPECT_FALSE (Orvo::ImageFormats::loadFrom (bytes.getData(), size).isValid()) << size;

    std::string text = "RIFF\x10\x00\x00\x00WEBPVP8 garbage";
    // A header-like start followed by garbage where the picture data would be.
    EXPECT_FALSE (Orvo::ImageFormats::loadFrom (text.data(), text.size()).isValid());
}

TEST (ImageFormats, PicturesWrittenAsWebPReadBack)
{
    Registered registered;
    juce::Image image (juce::Image::ARGB, 5, 3, true);
    image.setPixelAt (2, 1, juce::Colour (0xff20c040));

    Orvo::WebPImageFormat format (100);
    juce::MemoryOutputStream output;
    ASSERT_TRUE (format.writeImageToStream (image, output));

    auto back = Orvo::ImageFormats::loadFrom (output.getData(), output.getDataSize());
    ASSERT_TRUE (back.isValid());
    EXPECT_EQ (5, back.getWidth());
    // Only a clearly green value is required, so a slight change of colour through encoding still
    // passes.
    EXPECT_GT (back.getPixelAt (2, 1).getGreen(), 150);
}
