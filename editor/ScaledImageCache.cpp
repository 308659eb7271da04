/*
 * Serves an embedded image at a requested size, resampling it on a cache miss and storing the
 * result in juce::ImageCache under a hash of source address and size.
 */
#include "ScaledImageCache.h"

namespace Gui
{

juce::Image ScaledImageCache::get (const void* imageData, int imageSize, int width, int height)
{
    auto original = juce::ImageCache::getFromMemory (imageData, imageSize);
    if (! original.isValid() || width <= 0 || height <= 0)
        return {};
    if (original.getWidth() == width && original.getHeight() == height)
        return original;

    // The address, not the content, identifies the image, so the data must keep its address while
    // the entry is cached. Size 40 by 30 ends the key in "40x30".
    const auto key = "scaled " + juce::String::toHexString (reinterpret_cast<juce::pointer_sized_int> (imageData)) + " "
                   + juce::String (width) + "x" + juce::String (height);
    const auto hash = key.hashCode64();
    auto scaled = juce::ImageCache::getFromHashCode (hash);
    if (scaled.isValid())
        return scaled;

    scaled = juce::Image (juce::Image::ARGB, width, height, true);
    {
        // The scope ends the Graphics before the image is cached and shared.
        juce::Graphics g (scaled);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (original, juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height)),
                     juce::RectanglePlacement::stretchToFit);
    }
    juce::ImageCache::addImageToCache (scaled, hash);
    return scaled;
}

} // namespace Gui
