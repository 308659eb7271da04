#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Gui
{

/** One level as a white bar on black, rising from -60 dB at the bottom to +6 dB at the top. */
class HorizontalMeter : public juce::Component
{
public:
    HorizontalMeter() = default;

    /** Black, and the bar for `levelDb`. */
    void paint (juce::Graphics& g) override;

    /** The bar's height in a meter of the given height; 0 at or below -60 dB and for NaN. */
    static float barHeight (float levelDb, float height) noexcept;

    /** The level shown, in dB; set by the editor. */
    float levelDb = -60.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HorizontalMeter)
};

} // namespace Gui
