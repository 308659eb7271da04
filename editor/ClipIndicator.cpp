#include "ClipIndicator.h"

namespace Gui
{

clipIndicator::clipIndicator (int holdTimeMs) : holdMs (holdTimeMs) {}

void clipIndicator::paint (juce::Graphics& g)
{
    g.setColour (clipped ? juce::Colours::red : juce::Colours::black);
    g.fillRect (0, 0, getWidth(), juce::jmin (getHeight(), 20));
}

void clipIndicator::mouseDown (const juce::MouseEvent&)
{
    if (clipped)
        clear();
}

void clipIndicator::setClip (float level)
{
    if (! (level >= 0.0f))
        return;

    clipped = true;
    // One hold time per lamp, restarted by every clip: the lamp stays lit while clipping goes on.
    startTimer (holdMs);
}

void clipIndicator::timerCallback() { clear(); }

void clipIndicator::clear()
{
    stopTimer();
    clipped = false;
    repaint();
}

} // namespace Gui
