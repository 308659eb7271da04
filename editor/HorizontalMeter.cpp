/*
 * Maps a level in dB linearly onto a bar height and paints the bar upward from the bottom edge.
 */
#include "HorizontalMeter.h"

namespace Gui
{

float HorizontalMeter::barHeight (float level, float height) noexcept
{
    // In a meter 33 high, 0 dB gives 33 * 60 / 66 = 30.
    const auto bar = height * (level + 60.0f) / 66.0f;
    // Written so that NaN, too, draws nothing.
    return bar > 0.0f ? juce::jmin (height, bar) : 0.0f;
}

void HorizontalMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colours::black);
    g.fillRect (bounds);

    const auto bar = barHeight (levelDb, bounds.getHeight());
    if (bar > 0.0f)
    {
        g.setColour (juce::Colours::white);
        g.fillRect (0.0f, bounds.getHeight() - bar, bounds.getWidth(), bar);
    }
}

} // namespace Gui
