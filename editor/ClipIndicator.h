#pragma once

#include "HorizontalMeter.h"

namespace Gui
{

/** A clip lamp: lit red by a level at or above 0 dB, dark again 5 s after the last such level,
    or at once when clicked. */
class clipIndicator : public HorizontalMeter,
                      private juce::Timer
{
public:
    /** How long the lamp stays lit after the last clipping level. */
    static constexpr int defaultHoldMs = 5000;

    /** An unlit lamp that holds for the given time. */
    explicit clipIndicator (int holdMs = defaultHoldMs);

    /** Red while lit, else black. */
    void paint (juce::Graphics& g) override;
    /** Clears a lit lamp. */
    void mouseDown (const juce::MouseEvent&) override;

    /** Lights the lamp for a level at or above 0 dB (never for NaN) and restarts its hold time;
        a lower level changes nothing. */
    void setClip (float level);

    /** Whether the lamp is lit. */
    bool isClipped() const noexcept { return clipped; }

private:
    void timerCallback() override;
    void clear();

    bool clipped = false;
    const int holdMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (clipIndicator)
};

} // namespace Gui
