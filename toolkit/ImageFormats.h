#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace Orvo
{

/**
    The image formats the application reads beyond the framework's own (PNG,
    JPEG, GIF): formats registered at start-up, such as WebP, are tried after
    the framework's when a picture is loaded through here.

    Register on the message thread before anything loads pictures; loading may
    then happen on any thread.
*/
class ImageFormats
{
public:
    /** Adds a format; it lives until the end of the process. */
    static void registerFormat (std::unique_ptr<juce::ImageFileFormat> format);

    /** The framework's format or a registered one that understands the stream, or nullptr. */
    static juce::ImageFileFormat* findFormatFor (juce::InputStream& input);

    /** Decodes a picture in any known format; an invalid image when none reads it. */
    static juce::Image loadFrom (juce::InputStream& input);
    static juce::Image loadFrom (const void* data, size_t size);
    static juce::Image loadFrom (const juce::File& file);

private:
    ImageFormats() = delete;
};

} // namespace Orvo
