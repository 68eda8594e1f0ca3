/*
 * Turns image names into SVG text, taken either from after an "inline:" prefix or from the
 * embedded resources, parses it into a Drawable, and caches fitted outlines. getCachedPath keeps
 * one entry per cache key, holding the area and placement it was last fitted to. A request with
 * different values refits the image and overwrites that entry, which invalidates references
 * returned earlier for that key.
 */
#include "toolkit/Drawables.h"

#include "BinaryData.h"

namespace Orvo
{

namespace
{
    const juce::String inlinePrefix ("inline:");

    struct PathCacheEntry
    {
        juce::Rectangle<float> area;
        int placement = 0;
        juce::Path path;
    };

    juce::HashMap<juce::String, PathCacheEntry>& getPathCache()
    {
        // Lives until the process ends; 101 slots to start with, doubled as it fills.
        static juce::HashMap<juce::String, PathCacheEntry> cache (101);
        return cache;
    }
} // namespace

//==============================================================================
juce::String getDrawableCacheKey (const juce::String& name)
{
    if (name.startsWith (inlinePrefix))
        return name.upToFirstOccurrenceOf ("/", false, false);

    return name;
}

juce::String getDrawableResourceName (const juce::String& name)
{
    // "icons/ellipsis-v.svg" gives "ellipsisv_svg".
    return name.fromLastOccurrenceOf ("/", false, false)
        .removeCharacters ("-")
        .replaceCharacter ('.', '_');
}

juce::String getDrawableText (const juce::String& name)
{
    if (name.startsWith (inlinePrefix))
        return name.fromFirstOccurrenceOf ("/", false, false);

    int size = 0;

    // size receives the resource's length; a null result means there is no resource of that name.
    if (auto* data = BinaryData::getNamedResource (getDrawableResourceName (name).toRawUTF8(), size))
        return juce::String::fromUTF8 (data, size);

    return {};
}

std::unique_ptr<juce::Drawable> loadDrawable (const juce::String& name)
{
    auto text = getDrawableText (name);

    if (text.isEmpty())
        return {};

    if (auto xml = juce::parseXML (text))
        return juce::Drawable::createFromSVG (*xml);

    return {};
}

const juce::Path& getCachedPath (const juce::String& name, juce::Rectangle<float> area, int placement, float inset)
{
    auto key = getDrawableCacheKey (name);
    // inset is a fraction of the shorter side: a 100×40 area with inset 0.1 loses 4 px on each
    // side and becomes 92×32.
    auto reduced = area.reduced (juce::jmin (area.getWidth(), area.getHeight()) * inset);
    auto& cache = getPathCache();

    if (cache.contains (key))
    {
        auto& entry = cache.getReference (key);

        if (entry.area == reduced && entry.placement == placement)
            return entry.path;
    }

    // An entry is stored even when loading fails, so a name without an image caches an empty path
    // for that area.
    PathCacheEntry entry { reduced, placement, {} };

    if (auto drawable = loadDrawable (name))
    {
        drawable->setTransformToFit (reduced, juce::RectanglePlacement (placement));
        entry.path = drawable->getOutlineAsPath();
    }

    // getReference adds a default entry when the key is absent; the new entry is then moved over
    // it.
    auto& stored = cache.getReference (key);
    stored = std::move (entry);
    return stored.path;
}

} // namespace Orvo
