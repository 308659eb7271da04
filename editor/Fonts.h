#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Gui
{

/** A font of the given family (empty: the default typeface), height and style flags.
    JUCE 8 wants FontOptions and deprecates the Font constructors JUCE 7 has; both give the same
    font here, with JUCE 7's metrics. */
inline juce::Font makeFont (const juce::String& typefaceName, float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    const auto options = typefaceName.isEmpty() ? juce::FontOptions (height, styleFlags)
                                                : juce::FontOptions (typefaceName, height, styleFlags);
    return juce::Font (options.withMetricsKind (juce::TypefaceMetricsKind::legacy));
#else
    return typefaceName.isEmpty() ? juce::Font (height, styleFlags) : juce::Font (typefaceName, height, styleFlags);
#endif
}

/** A font of the given family in a named style ("Regular", "Bold"...), squeezed or widened. */
inline juce::Font makeFont (const juce::String& typefaceName, const juce::String& styleName, float height, float horizontalScale)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (typefaceName, styleName, height)
                           .withHorizontalScale (horizontalScale)
                           .withMetricsKind (juce::TypefaceMetricsKind::legacy));
#else
    juce::Font font (typefaceName, styleName, height);
    font.setHorizontalScale (horizontalScale);
    return font;
#endif
}

} // namespace Gui
