/*
 * Paints a knob as glow, arc and turned dial, all from one angle worked out from the slider's
 * value. The constructor decodes the dial once and keeps the cropped visible part with its origin,
 * which paint needs to put the crop back in place. valueChanged sends the value as text to labels
 * that the knob points to but does not own, so they must outlive its use of them.
 */
#include "CustomRotarySlider.h"

#include <cmath>

namespace
{
void fillSegment (juce::Graphics& g, juce::Rectangle<float> box, double from, double to, double innerProportion, juce::Colour colour)
{
    juce::Path segment;
    segment.addPieSegment (box, static_cast<float> (from), static_cast<float> (to), static_cast<float> (innerProportion));
    g.setColour (colour);
    g.fillPath (segment);
}
/** The bounds of the pixels that are not fully transparent, grown by one pixel so that the
    filtering at their edges sees the same transparent neighbours. */
juce::Rectangle<int> visibleArea (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    juce::Rectangle<int> area;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour (x, y).getAlpha() != 0)
                area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
    // The grown area is cut back to the image, so a dial touching its border still gives a valid
    // crop.
    return area.isEmpty() ? area : area.expanded (1).getIntersection (image.getBounds());
}
} // namespace

// A negative size counts as 0 rather than wrapping to a huge size_t. If decoding fails, no visible
// part is kept and paint leaves out the dial.
CustomRotarySlider::CustomRotarySlider (const void* dialImageData, int dialImageSize, juce::Label* caption, juce::Label* value)
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox),
      dialImage (juce::ImageFileFormat::loadFrom (dialImageData, static_cast<size_t> (juce::jmax (0, dialImageSize)))),
      captionLabel (caption),
      valueLabel (value)
{
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    const auto visible = visibleArea (dialImage);
    if (! visible.isEmpty())
    {
        dialVisiblePart = dialImage.getClippedImage (visible);
        dialVisibleOrigin = visible.getPosition();
    }
}

juce::String CustomRotarySlider::gainText (double value) { return juce::String (value, 1) + " dB"; }

juce::String CustomRotarySlider::percentText (double value) { return juce::String (juce::roundToInt (value)) + "%"; }

juce::Colour CustomRotarySlider::glowColour (double alpha) noexcept
{
    const auto a = alpha <= 0.0 ? 0 : (alpha >= 1.0 ? 255 : juce::roundToInt (alpha * 255.0));
    return juce::Colour (static_cast<juce::uint8> (0xf7), static_cast<juce::uint8> (0x86), static_cast<juce::uint8> (0x32),
                         static_cast<juce::uint8> (a));
}

void CustomRotarySlider::valueChanged()
{
    // Until the owner sets the id, a knob counts as a gain knob and its caption shows the value.
    if (parameterId != "amp")
    {
        if (captionLabel != nullptr)
            captionLabel->setText (gainText (getValue()), juce::dontSendNotification);
        return;
    }

    if (captionLabel != nullptr)
        captionLabel->setText (knobName, juce::dontSendNotification);
    if (valueLabel != nullptr)
        valueLabel->setText (percentText (getValue()), juce::dontSendNotification);
}

void CustomRotarySlider::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto range = getRange();
    // A range without length gives span 0 instead of a division by zero. In a range of 0 to 100,
    // the value 50 gives 2.356 of 4.712 radians, so a1 is 0 and the dial is drawn unturned.
    const auto span = range.getLength() > 0.0 ? (getValue() - range.getStart()) / range.getLength() * (endAngle - startAngle) : 0.0;
    const auto a0 = startAngle;
    const auto a1 = a0 + span;

    const auto inset = (isSmallKnob ? 0.093f : 0.101f) * w;
    const auto innerRatio = isSmallKnob ? 0.9 : 0.96;
    const juce::Rectangle<float> arcBox (inset, inset, juce::jmax (0.0f, w - 2.0f * inset), juce::jmax (0.0f, h - 2.0f * inset));

    if (static_cast<float> (span) > 0.0001f)
    {
        paintGlow (g, arcBox, a0, a1, span, innerRatio);
        fillSegment (g, arcBox, a0, a1, innerRatio, juce::Colour (arcColour));
    }

    if (dialVisiblePart.isValid())
    {
        const auto sx = w / static_cast<float> (dialImage.getWidth());
        const auto sy = h / static_cast<float> (dialImage.getHeight());
        // The order matters: the crop moves to its place in the full dial, is scaled by the full
        // dial's size, then turned about the knob's centre.
        const auto transform = juce::AffineTransform::translation (dialVisibleOrigin.toFloat())
                                   .scaled (sx, sy)
                                   .rotated (static_cast<float> (a1), w / 2.0f, h / 2.0f);
        g.drawImageTransformed (dialVisiblePart, transform);
    }
}

void CustomRotarySlider::paintGlow (juce::Graphics& g, juce::Rectangle<float> arcBox, double a0, double a1, double span, double innerRatio) const
{
    const auto radius = static_cast<double> (arcBox.getWidth()) / 2.0;
    const auto glowWidth = radius * (1.0 - innerRatio) * 4.5;
    // A small knob 55 pixels wide has radius 22.4 and glow width 10.1, giving 8 layers of about
    // 1.26 pixels.
    const auto layers = juce::jlimit (5, 18, juce::roundToInt (glowWidth / 1.2));
    const auto step = glowWidth / layers;
    // At most 0.45 of the span per end, so the two fades cannot overlap on a short arc: a span of
    // 0.2 gives 0.09 each.
    const auto fade = juce::jmin (span * 0.45, 0.14);

    for (int i = 0; i < layers; ++i)
    {
        const auto d0 = i * step;
        const auto d1 = (i + 1) * step;
        // Falls from the arc outward; with 8 layers the first has about 0.49 and the last exactly
        // 0, so that one is skipped.
        const auto alpha = 0.6 * std::pow (1.0 - static_cast<double> (i + 1) / layers, 1.5);
        const auto grow = static_cast<float> (d1);
        const juce::Rectangle<float> box (arcBox.getX() - grow, arcBox.getY() - grow, juce::jmax (0.0f, arcBox.getWidth() + 2.0f * grow),
                                          juce::jmax (0.0f, arcBox.getHeight() + 2.0f * grow));
        // The ring's hole as a share of its outer radius, so it begins where the previous layer
        // ended.
        const auto q = (d0 + radius) / (d1 + radius);

        if (a1 - fade > a0 + fade && alpha > 0.001)
            fillSegment (g, box, a0 + fade, a1 - fade, q, glowColour (alpha));

        for (int j = 0; j < 4; ++j)
        {
            const auto e0 = j * fade / 4.0;
            const auto e1 = (j + 1) * fade / 4.0;
            // Strength climbs from each tip inward: 0.125, 0.375, 0.625 and 0.875 of the layer's
            // alpha.
            const auto alphaJ = (j + 0.5) * 0.25 * alpha;
            if (alphaJ <= 0.001 || e1 <= e0)
                continue;
            fillSegment (g, box, a0 + e0, a0 + e1, q, glowColour (alphaJ));
            fillSegment (g, box, a1 - e1, a1 - e0, q, glowColour (alphaJ));
        }
    }
}
