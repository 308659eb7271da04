#pragma once

#include "HoverImageButton.h"

namespace Gui
{

/** The tuning-fork button that opens and closes the tuner panel; dims while held down. */
class TunerButton : public HoverImageButton
{
public:
    /** "TunerButton" over the tuner images. */
    TunerButton();

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerButton)
};

} // namespace Gui
