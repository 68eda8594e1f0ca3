#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Orvo
{

/**
    Reads and writes WebP pictures with libwebp. Registered with ImageFormats at
    start-up, so that the server's WebP icons and screenshots load wherever
    pictures are loaded.

    Any thread; one object may serve several threads, as it keeps no state but
    the quality.
*/
class WebPImageFormat : public juce::ImageFileFormat
{
public:
    /** quality: 0 to 100, for writing. */
    explicit WebPImageFormat (int quality = 80);

    /** Pictures larger than this many bytes, or wider or higher than
        maximumSide pixels, are not decoded: the file came from outside.
    */
    static constexpr juce::int64 maximumFileBytes = 64 * 1024 * 1024;
    static constexpr int maximumSide = 16384;

    int getQuality() const noexcept { return quality; }

    juce::String getFormatName() override { return "WebP"; }
    bool usesFileExtension (const juce::File&) override;
    bool canUnderstand (juce::InputStream&) override;
    juce::Image decodeImage (juce::InputStream&) override;
    bool writeImageToStream (const juce::Image&, juce::OutputStream&) override;

private:
    int quality;
};

} // namespace Orvo
