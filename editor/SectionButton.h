#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An image button that shows one image while its toggle state is on and another while off. */
class SectionButton : public juce::Button
{
public:
    /** A button of the given name over two embedded PNGs (taken through the image cache). */
    SectionButton (const juce::String& buttonName, const void* onImageData, int onImageSize,
                   const void* offImageData, int offImageSize);

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Image onImage, offImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionButton)
};
