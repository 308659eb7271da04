/*
 * Paints one of two images stretched over the button, chosen by the toggle state alone, so
 * hovering and pressing change nothing; an invalid image leaves the button blank.
 */
#include "SectionButton.h"

SectionButton::SectionButton (const juce::String& buttonName, const void* onImageData, int onImageSize,
                              const void* offImageData, int offImageSize)
    : juce::Button (buttonName),
      onImage (juce::ImageCache::getFromMemory (onImageData, onImageSize)),
      offImage (juce::ImageCache::getFromMemory (offImageData, offImageSize))
{
}

void SectionButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& image = getToggleState() ? onImage : offImage;
    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
