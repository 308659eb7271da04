#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Gui
{

/** A button that shows one image normally and another while the mouse is over it, stretched to
    the whole button; pressing it changes nothing visible. */
class HoverImageButton : public juce::Button
{
public:
    /** A button of the given name over two decoded images. */
    HoverImageButton (const juce::String& buttonName, juce::Image normal, juce::Image hover);

    /** Swaps in the hover image. */
    void mouseEnter (const juce::MouseEvent&) override;
    /** Back to the normal image. */
    void mouseExit (const juce::MouseEvent&) override;

    /** Whether the mouse is over the button. */
    bool isHovered() const noexcept { return hovered; }

protected:
    /** The image for the current hover state. */
    const juce::Image& currentImage() const noexcept { return hovered ? hoverImage : normalImage; }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    bool hovered = false;
    juce::Image normalImage, hoverImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoverImageButton)
};

} // namespace Gui
