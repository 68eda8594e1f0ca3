/*
 * Applies in-place pixel effects to images. The four colour effects share forEachPixel, which
 * reads each pixel as a straight colour, hands its red, green and blue to a lambda as floats, and
 * writes back rounded, clamped bytes with the original alpha. The blur works on the raw bytes
 * instead: for each channel it runs two box passes, rows then columns, through boxBlurLine with
 * one reused scratch buffer.
 */
#include "toolkit/ImageEffects.h"

#include <vector>

namespace Orvo
{

namespace
{
    /** Calls function (r, g, b, a) with straight (not premultiplied) channel
        values 0…255 for every pixel and stores what it leaves in them.
    */
    template <typename Function>
    void forEachPixel (juce::Image& image, Function&& function)
    {
        // Single-channel images are left untouched by the colour effects.
        if (! image.isValid() || image.getFormat() == juce::Image::SingleChannel)
            return;

        juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < data.height; ++y)
        {
            for (int x = 0; x < data.width; ++x)
            {
                auto colour = data.getPixelColour (x, y);
                float r = colour.getRed(), g = colour.getGreen(), b = colour.getBlue();
                function (r, g, b);

                // Results are rounded and clamped, so 300 becomes 255 and -3 becomes 0.
                auto toByte = [] (float v)
                { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (v)); };
                data.setPixelColour (x, y, juce::Colour (toByte (r), toByte (g), toByte (b), colour.getAlpha()));
            }
        }
    }

    /** One box-filter pass of the given radius over count values that lie
        step bytes apart, starting at first. Edges repeat the outermost value.
    */
    void boxBlurLine (juce::uint8* first, int count, int step, int radius, std::vector<int>& scratch)
    {
        // The line is copied first because the writes below overwrite values that later windows
        // still need.
        scratch.resize ((size_t) count);

        for (int i = 0; i < count; ++i)
            scratch[(size_t) i] = first[i * step];

        auto valueAt = [&] (int i)
        { return scratch[(size_t) juce::jlimit (0, count - 1, i)]; };
        const int window = 2 * radius + 1;
        int sum = 0;

        // The first window is centred on index 0, with edges clamped. For radius 1 over 10, 20, 30
        // the sum starts at 10 + 10 + 20 = 40.
        for (int i = -radius; i <= radius; ++i)
            sum += valueAt (i);

        for (int i = 0; i < count; ++i)
        {
            // Adding window / 2 rounds to the nearest value. Continuing the example: (40+1)/3 =
            // 13, then sum 60 gives 20, then sum 80 gives 27.
            first[i * step] = (juce::uint8) ((sum + window / 2) / window);
            sum += valueAt (i + radius + 1) - valueAt (i - radius);
        }
    }
} // namespace

//==============================================================================
void applyGreyscale (juce::Image& image)
{
    // Uses the Rec. 601 luma weights, which add up to 1, so white stays white.
    forEachPixel (image, [] (float& r, float& g, float& b)
                  { r = g = b = 0.299f * r + 0.587f * g + 0.114f * b; });
}

void applyMultiply (juce::Image& image, juce::Colour colour)
{
    // The channels are factors from 0 to 1, so multiplying by white changes nothing and by black
    // gives black.
    const auto mr = colour.getFloatRed(), mg = colour.getFloatGreen(), mb = colour.getFloatBlue();

    forEachPixel (image, [=] (float& r, float& g, float& b)
                  {
        r *= mr;
        g *= mg;
        b *= mb; });
}

void applyContrast (juce::Image& image, float amount)
{
    // amount is clamped and mapped to a squared factor: 0 gives 1, 100 gives 4, -50 gives 0.25 and
    // -100 gives 0, which turns every channel to middle grey.
    const auto factor = std::pow ((juce::jlimit (-100.0f, 100.0f, amount) + 100.0f) / 100.0f, 2.0f);

    forEachPixel (image, [=] (float& r, float& g, float& b)
                  {
        r = (r - 127.5f) * factor + 127.5f;
        g = (g - 127.5f) * factor + 127.5f;
        b = (b - 127.5f) * factor + 127.5f; });
}

void applyBrightness (juce::Image& image, float amount)
{
    // amount 100 adds 255, driving every channel to 255 once clamped; -100 drives every channel to
    // 0.
    const auto offset = juce::jlimit (-100.0f, 100.0f, amount) * 2.55f;

    forEachPixel (image, [=] (float& r, float& g, float& b)
                  {
        r += offset;
        g += offset;
        b += offset; });
}

void applyStackBlur (juce::Image& image, int radius)
{
    if (! image.isValid() || radius < 1)
        return;

    // Two box passes of half the radius make the triangular kernel of a stack
    // blur. The pixels stay premultiplied, which is what blurring wants.
    const int boxRadius = juce::jmax (1, (radius + 1) / 2);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    std::vector<int> scratch;

    // pixelStride bytes make up one pixel, so every byte of a pixel, alpha included, is blurred as
    // its own channel.
    for (int channel = 0; channel < data.pixelStride; ++channel)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int y = 0; y < data.height; ++y)
                boxBlurLine (data.getLinePointer (y) + channel, data.width, data.pixelStride, boxRadius, scratch);

            for (int x = 0; x < data.width; ++x)
                boxBlurLine (data.getPixelPointer (x, 0) + channel, data.height, data.lineStride, boxRadius, scratch);
        }
    }
}

} // namespace Orvo
