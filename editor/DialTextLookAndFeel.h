#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a label's text centred on a given baseline, with a soft shadow below it. Reads the
    label properties "baseline" (y in the label, default 0.8 of its height) and "shadowDistance"
    (pixels, default 0). */
class DialTextLookAndFeel : public juce::LookAndFeel_V4
{
public:
    DialTextLookAndFeel() = default;

    /** The text as a path on its baseline, shadow first; editing and empty labels draw as usual. */
    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    /** The label property with the baseline. */
    static inline const juce::Identifier baseline { "baseline" };
    /** The label property with the shadow's downward offset. */
    static inline const juce::Identifier shadowDistance { "shadowDistance" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DialTextLookAndFeel)
};
