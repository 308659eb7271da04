#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Gui
{

/** The editor is drawn on a 980 by 980 unit grid and shown scaled to its component's size. */
struct DesignGrid
{
    static constexpr double size = 980.0;

    /** A design rectangle in pixels of a component of the given size, each coordinate rounded. */
    static juce::Rectangle<int> toPixels (juce::Rectangle<double> design, int width, int height) noexcept
    {
        const auto kx = width / size;
        const auto ky = height / size;
        return { juce::roundToInt (design.getX() * kx), juce::roundToInt (design.getY() * ky),
                 juce::roundToInt (design.getWidth() * kx), juce::roundToInt (design.getHeight() * ky) };
    }
};

} // namespace Gui
