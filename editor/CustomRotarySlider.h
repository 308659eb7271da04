#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary knob that turns a dial image and draws an orange glow arc over the part of its
    range that is turned up; it writes its value into a caption and an optional value label. */
class CustomRotarySlider : public juce::Slider
{
public:
    /** A knob over a dial PNG, showing its value in the given labels (the value label may be null). */
    CustomRotarySlider (const void* dialImageData, int dialImageSize, juce::Label* caption, juce::Label* value);

    /** Glow, arc and dial. */
    void paint (juce::Graphics& g) override;
    /** Puts the value (or, for "amp", the knob name and the percentage) into the labels. */
    void valueChanged() override;

    /** The text a gain knob shows: one decimal and " dB". */
    static juce::String gainText (double value);
    /** The text the amp knob's value label shows: the nearest whole percent, halves to even. */
    static juce::String percentText (double value);

    /** The glow colour at an alpha of 0..1 (limited, then rounded to 0..255). */
    static juce::Colour glowColour (double alpha) noexcept;
    /** The opaque colour of the core arc. */
    static constexpr juce::uint32 arcColour = 0xfffbf3e3;

    /** True for the two gain knobs: a thinner arc closer to the rim. */
    bool isSmallKnob = false;
    /** The parameter this knob is attached to ("amp" shows a caption and a percentage). */
    juce::String parameterId;
    /** The amp caption, "AMP 1" or "AMP 2". */
    juce::String knobName { "AMP 1" };

    /** The angles of the range's ends, radians clockwise from straight up. */
    static constexpr double startAngle = -2.356194490192345, endAngle = 2.356194490192345;

private:
    void paintGlow (juce::Graphics& g, juce::Rectangle<float> arcBox, double a0, double a1, double span, double innerRatio) const;

    juce::Image dialImage;
    /** The part of the dial image that is not fully transparent (with a pixel of margin): only
        it is drawn, as a dial is mostly empty and a turned image costs per pixel. */
    juce::Image dialVisiblePart;
    juce::Point<int> dialVisibleOrigin;
    juce::Label* captionLabel;
    juce::Label* valueLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomRotarySlider)
};
