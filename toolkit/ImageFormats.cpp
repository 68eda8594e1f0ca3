/*
 * Keeps a process-wide list of extra image file formats behind a mutex and picks one for a stream.
 * findFormatFor asks the framework first, then each registered format in registration order,
 * rewinding the stream after each probe so the chosen format decodes from the same start. The
 * loadFrom overloads wrap memory or a file in a stream and return an invalid image when no format
 * reads it.
 */
#include "toolkit/ImageFormats.h"

#include <mutex>
#include <vector>

namespace Orvo
{

namespace
{
    struct Registry
    {
        std::mutex lock;
        std::vector<std::unique_ptr<juce::ImageFileFormat>> formats;
    };

    Registry& getRegistry()
    {
        // A function-local static is built on first use, and C++ makes that initialisation
        // thread-safe.
        static Registry registry;
        return registry;
    }
} // namespace

void ImageFormats::registerFormat (std::unique_ptr<juce::ImageFileFormat> format)
{
    auto& registry = getRegistry();
    std::lock_guard<std::mutex> guard (registry.lock);
    registry.formats.push_back (std::move (format));
}

juce::ImageFileFormat* ImageFormats::findFormatFor (juce::InputStream& input)
{
    if (auto* builtIn = juce::ImageFileFormat::findImageFormatForStream (input))
        return builtIn;

    auto start = input.getPosition();
    auto& registry = getRegistry();
    std::lock_guard<std::mutex> guard (registry.lock);

    for (auto& format : registry.formats)
    {
        auto understood = format->canUnderstand (input);
        // The stream is rewound even after a match, so decoding starts where probing did.
        input.setPosition (start);

        if (understood)
            return format.get();
    }

    return nullptr;
}

juce::Image ImageFormats::loadFrom (juce::InputStream& input)
{
    if (auto* format = findFormatFor (input))
        return format->decodeImage (input);

    return {};
}

juce::Image ImageFormats::loadFrom (const void* data, size_t size)
{
    // The false argument makes the stream read the caller's buffer without copying it, so the
    // buffer must outlive this call.
    juce::MemoryInputStream input (data, size, false);
    return loadFrom (input);
}

juce::Image ImageFormats::loadFrom (const juce::File& file)
{
    juce::FileInputStream input (file);

    // A file that cannot be opened yields an invalid image.
    if (! input.openedOk())
        return {};

    juce::BufferedInputStream buffered (input, 8192);
    return loadFrom (buffered);
}

} // namespace Orvo
