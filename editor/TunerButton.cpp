/*
 * Paints the image that currentImage() picks, stretched over the button and at 60 percent opacity
 * while pressed. An invalid image draws nothing.
 */
#include "TunerButton.h"

#include "BinaryData.h"

namespace Gui
{

TunerButton::TunerButton()
    : HoverImageButton ("TunerButton",
                        juce::ImageCache::getFromMemory (BinaryData::tuner_png, BinaryData::tuner_pngSize),
                        juce::ImageCache::getFromMemory (BinaryData::tunerhover_png, BinaryData::tunerhover_pngSize))
{
}

void TunerButton::paintButton (juce::Graphics& g, bool, bool down)
{
    const auto& image = currentImage();
    if (! image.isValid())
        return;

    g.setOpacity (down ? 0.6f : 1.0f);
    g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

} // namespace Gui
