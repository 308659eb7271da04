#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Gui
{

/** Embedded images at the size they are drawn, kept in JUCE's image cache: a stretched image is
    resampled once per size instead of on every paint, with the same high-quality resampling, so
    a paint only copies pixels. */
struct ScaledImageCache
{
    /** The embedded PNG decoded and resampled to width x height (the decoded image itself at its
        own size); invalid when the data is not an image or the size is empty. */
    static juce::Image get (const void* imageData, int imageSize, int width, int height);
};

} // namespace Gui
