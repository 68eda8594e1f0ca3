#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Orvo
{

/*  Small in-place effects on images, used for the modal backdrop, drop
    shadows, icons and avatars. They work on ARGB, RGB and single-channel
    images alike and leave an invalid image alone.

    Any thread, one image at a time.
*/

/** Replaces every pixel's colour by its grey value, keeping the alpha. */
void applyGreyscale (juce::Image& image);

/** Multiplies every pixel's colour channels by the given colour's (alpha kept). */
void applyMultiply (juce::Image& image, juce::Colour colour);

/** Changes the contrast around the middle grey: amount -100 … 100, 0 changes nothing. */
void applyContrast (juce::Image& image, float amount);

/** Adds brightness: amount -100 … 100, 0 changes nothing. */
void applyBrightness (juce::Image& image, float amount);

/** Blurs every channel with a triangular kernel that reaches radius pixels to
    each side (a stack blur). A radius below 1 changes nothing.
*/
void applyStackBlur (juce::Image& image, int radius);

} // namespace Orvo
