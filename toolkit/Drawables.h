#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvo
{

/*  Named vector images and a process-wide cache of their outlines.

    A name is either "inline:" + key + "/" + the text of an SVG document, or
    the file name of an embedded resource such as "ellipsis-v.svg" (found as
    the resource "ellipsisv_svg": "-" removed, "." replaced by "_"; only the
    part after the last "/" counts).

    Message thread only.
*/

/** The key under which a name's outline is cached: "inline:" + key for inline
    images, else the whole name.
*/
juce::String getDrawableCacheKey (const juce::String& name);

/** The embedded resource that a file name refers to ("ellipsis-v.svg" gives "ellipsisv_svg"). */
juce::String getDrawableResourceName (const juce::String& name);

/** The text of the SVG document that a name refers to, or empty text. */
juce::String getDrawableText (const juce::String& name);

/** A new drawable made from the name's SVG text, or nullptr when there is no
    such resource or the text is not a valid document.
*/
std::unique_ptr<juce::Drawable> loadDrawable (const juce::String& name);

/** The image's outline fitted into the area (reduced on every side by
    min (width, height) × inset) with the placement flags (0 = centred,
    proportions kept). The outline is made once per key and kept until the
    process ends; asking with another area or placement fits it again and
    replaces the cached one. A name without an image gives an empty path.

    The reference stays valid until the next request for the same key.
*/
const juce::Path& getCachedPath (const juce::String& name, juce::Rectangle<float> area, int placement = 0, float inset = 0.0f);

} // namespace Orvo
