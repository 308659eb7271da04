/*
 * Turns a label's text into a path so the same outline can be filled twice, shifted down as the
 * shadow and then in place as the text.
 */
#include "DialTextLookAndFeel.h"

void DialTextLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (label.isBeingEdited() || label.getText().isEmpty())
    {
        juce::LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    const auto& properties = label.getProperties();
    const auto y = static_cast<float> (properties.getWithDefault (baseline, label.getHeight() * 0.8));
    const auto shadow = static_cast<float> (properties.getWithDefault (shadowDistance, 0.0));

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (label.getFont(), label.getText(), 0.0f, y);
    const auto box = glyphs.getBoundingBox (0, -1, true);
    // Subtracting the box's x removes the gap before the first glyph: a 100 wide text with x 2 in
    // a 196 wide label moves by 46.
    glyphs.moveRangeOfGlyphs (0, -1, (static_cast<float> (label.getWidth()) - box.getWidth()) * 0.5f - box.getX(), 0.0f);

    juce::Path text;
    glyphs.createPath (text);

    if (shadow > 0.0f)
    {
        g.setColour (juce::Colour (0xba000000));
        g.fillPath (text, juce::AffineTransform::translation (0.0f, shadow));
    }
    g.setColour (label.findColour (juce::Label::textColourId));
    g.fillPath (text);
}
