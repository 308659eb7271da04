#include "HoverImageButton.h"

namespace Gui
{

HoverImageButton::HoverImageButton (const juce::String& buttonName, juce::Image normal, juce::Image hover)
    : juce::Button (buttonName), normalImage (std::move (normal)), hoverImage (std::move (hover))
{
}

// These replace the Button's own enter/exit handling on purpose: only the image changes.
void HoverImageButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void HoverImageButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void HoverImageButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& image = currentImage();
    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

} // namespace Gui
