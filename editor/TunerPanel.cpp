/*
 * Draws the last tuner reading that was handed in and turns typed text into a reference pitch.
 * setTunerData stores a reading and asks for a repaint; paint then works from that stored copy
 * through the static text and colour helpers. Text and bar sizes are fractions of the panel's
 * width and height, so they follow its bounds. Closing and a new reference leave through the two
 * callbacks; the panel does not hide itself.
 */
#include "TunerPanel.h"

#include "Fonts.h"

#include <cmath>

namespace Gui
{
namespace
{
constexpr float maxCents = 50.0f;

/** Half away from zero, as the read-outs round. */
int roundHalfAway (float value) noexcept { return static_cast<int> (std::round (value)); }

juce::Font defaultFont (float height, int style = juce::Font::plain) { return makeFont ({}, height, style); }
} // namespace

TunerPanel::TunerPanel()
{
    closeButton.setButtonText ("X");
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    closeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00000000));
    closeButton.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    closeButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    // A single click starts editing, a double click is not needed, and losing the focus keeps the
    // typed text instead of discarding it.
    referenceLabel.setEditable (true, false, false);
    referenceLabel.setJustificationType (juce::Justification::centredRight);
    referenceLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    referenceLabel.setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    // The cast selects the 8-bit overload of withAlpha, where 0x73 is 115 of 255, about 45
    // percent; the float overload expects 0 to 1.
    referenceLabel.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x73)));
    referenceLabel.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xff222222));
    referenceLabel.setColour (juce::Label::textWhenEditingColourId, juce::Colours::white);
    referenceLabel.onTextChange = [this] { applyTypedReference(); };
    addAndMakeVisible (referenceLabel);

    setInterceptsMouseClicks (true, true);
}

void TunerPanel::setTunerData (const TunerReading& newReading, float referenceHz)
{
    reading = newReading;
    panelReferenceHz = referenceHz;
    // Sending no notification matters: otherwise the label would call applyTypedReference for text
    // the program set, and the rounded figure would come back as a new reference.
    if (! referenceLabel.isBeingEdited())
        referenceLabel.setText (referenceText (referenceHz), juce::dontSendNotification);
    repaint();
}

// Passes the limited value on unrounded, then rewrites the label in its standard form: typing
// 440.6 reports 440.6 and shows "A= 441 Hertz", typing 500 reports 448.
void TunerPanel::applyTypedReference()
{
    const auto hz = parseReference (referenceLabel.getText());
    if (onReferenceChanged)
        onReferenceChanged (hz);
    referenceLabel.setText (referenceText (hz), juce::dontSendNotification);
}

juce::String TunerPanel::noteText (const TunerReading& r)
{
    if (! r.hasPitch)
        return "--";
    return PitchDetector::noteName (r.midiNote);
}

juce::String TunerPanel::centsText (const TunerReading& r)
{
    if (! r.hasPitch)
        return "-- Cents";
    // Limited before rounding, so 73.2 gives "+50 Cents". Going through an int also drops the sign
    // of a negative zero: -0.4 gives "0 Cents".
    const auto n = roundHalfAway (juce::jlimit (-maxCents, maxCents, r.cents));
    return (n > 0 ? "+" : "") + juce::String (n) + " Cents";
}

juce::String TunerPanel::frequencyText (const TunerReading& r)
{
    if (! r.hasPitch)
        return "-- Hertz";
    return juce::String (roundHalfAway (r.frequencyHz)) + " Hertz";
}

juce::String TunerPanel::referenceText (float referenceHz) { return "A= " + juce::String (roundHalfAway (referenceHz)) + " Hertz"; }

float TunerPanel::parseReference (const juce::String& text)
{
    // Read and limited as a double: a number of 40 digits is beyond a float, yet still above 448.
    // Only a minus sign before the first digit makes the number negative, so "A=440-ish" stays 440.
    const auto magnitude = text.retainCharacters ("0123456789.").getDoubleValue();
    const auto negative = text.retainCharacters ("-0123456789.").startsWithChar ('-');
    // NaN would pass through jlimit, as its comparisons with the limits are false, so it is turned
    // into 0 and ends at 432; "-440" becomes -440 and ends there too.
    const auto number = std::isnan (magnitude) ? 0.0 : (negative ? -magnitude : magnitude);
    return static_cast<float> (juce::jlimit (static_cast<double> (minReferenceHz), static_cast<double> (maxReferenceHz), number));
}

juce::Colour TunerPanel::needleColour (float cents) noexcept
{
    return std::abs (juce::jlimit (-maxCents, maxCents, cents)) <= 5.0f ? juce::Colour (0xff56f97c) : juce::Colour (0xfff5a623);
}

void TunerPanel::resized()
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // At least 18 pixels, so the button stays large enough to click on a small panel: a height of
    // 100 would give only 10.
    const auto d = juce::jmax (18, static_cast<int> (0.1f * h));
    const auto right = w - 0.035f * w;

    closeButton.setBounds (static_cast<int> (right - static_cast<float> (d)), static_cast<int> (0.015f * h), d, d);
    referenceLabel.setFont (defaultFont (0.05f * h));
    referenceLabel.setBounds (static_cast<int> (right - 0.24f * w), static_cast<int> (0.9f * h),
                              static_cast<int> (0.24f * w), static_cast<int> (0.07f * h));
}

void TunerPanel::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto pad = 0.035f * w;
    const auto iw = w - 2.0f * pad;
    const auto toInt = [] (float v) { return static_cast<int> (v); };

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
    g.setColour (juce::Colour (0xff2e2e2e));
    // Inset by half a pixel so that the 1 pixel outline lies wholly inside the panel; jmax keeps
    // the size from going negative on an empty panel.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 8.0f, 1.0f);

    g.setColour (juce::Colours::white);
    g.setFont (defaultFont (0.075f * h, juce::Font::bold));
    g.drawText ("TUNER", toInt (pad), toInt (0.02f * h), toInt (iw), toInt (0.1f * h), juce::Justification::centred);

    g.setColour (reading.hasPitch ? juce::Colours::white : juce::Colours::white.withAlpha (0.5f));
    g.setFont (defaultFont (0.26f * h, juce::Font::bold));
    g.drawText (noteText (reading), toInt ((w - 0.42f * w) / 2.0f), toInt (0.15f * h), toInt (0.42f * w), toInt (0.3f * h),
                juce::Justification::centred);

    const auto y = 0.5f * h;
    const auto barH = 0.14f * h;
    const juce::Rectangle<float> bar (pad, y, iw, barH);
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff3a3a3a), y, juce::Colour (0xff1e1e1e), y + barH));
    g.fillRoundedRectangle (bar, 4.0f);
    g.setColour (juce::Colour (0xff4a4a4a));
    g.drawRoundedRectangle (bar, 4.0f, 1.0f);

    g.setColour (juce::Colours::white.withAlpha (0.3f));
    // The tall mark is 0 cents; the shorter ones at a quarter and three quarters are -25 and +25.
    // Subtracting 0.75 centres each 1.5 pixel line on its position.
    g.fillRect (pad + 0.5f * iw - 0.75f, y + 0.12f * barH, 1.5f, 0.76f * barH);
    for (const auto f : { 0.25f, 0.75f })
        g.fillRect (pad + f * iw - 0.75f, y + 0.28f * barH, 1.5f, 0.44f * barH);

    // The needle needs a present signal as well as a pitch, while the texts depend on the pitch
    // alone.
    if (reading.signalPresent && reading.hasPitch)
    {
        const auto c = juce::jlimit (-maxCents, maxCents, reading.cents);
        // Maps -50 to the bar's left edge, 0 to its middle and +50 to its right edge; +25 lands at
        // pad + 0.75 * iw.
        const auto x = pad + (c + maxCents) / (2.0f * maxCents) * iw;
        g.setColour (needleColour (c));
        g.fillRoundedRectangle (x - 2.0f, y + 0.1f * barH, 4.0f, 0.8f * barH, 1.5f);
    }

    g.setColour (juce::Colours::white.withAlpha (0.45f));
    g.setFont (defaultFont (0.039f * h));
    const auto row = toInt (y + barH + 0.005f * h);
    const auto rowHeight = toInt (0.07f * h);
    g.drawText ("-50 Cents", toInt (pad), row, toInt (0.4f * iw), rowHeight, juce::Justification::centredLeft);
    g.drawText ("+50 Cents", toInt (pad + 0.6f * iw), row, toInt (0.4f * iw), rowHeight, juce::Justification::centredRight);

    // This centred box ends at 0.67 of the width and the reference label starts at 0.725, so the
    // two don't meet although their heights overlap.
    const auto rw = 0.34f * w;
    const auto rx = (w - rw) / 2.0f;
    const auto ry = 0.72f * h;
    const auto rh = 0.2f * h;
    g.setColour (juce::Colours::white);
    g.setFont (defaultFont (0.064f * h));
    g.drawText (centsText (reading), toInt (rx), toInt (ry + 0.08f * rh), toInt (rw), toInt (0.44f * rh), juce::Justification::centred);
    g.setFont (defaultFont (0.054f * h));
    g.drawText (frequencyText (reading), toInt (rx), toInt (ry + 0.5f * rh), toInt (rw), toInt (0.42f * rh), juce::Justification::centred);
}

} // namespace Gui
