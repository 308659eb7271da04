/*
 * Tests the knobs, labels and amplifier switch in the centre of the editor against the processor's
 * parameters, in both directions, and checks what they draw. Most tests open an editor through
 * EditorFixture, find its controls with Controls, then change a knob, a parameter or the switch
 * and read the other side back at once. The last two render a component to an image and compare
 * sampled pixels. Parameter values are read in their real units, such as dB or percent, not as 0
 * to 1.
 */
#include "support/editor_fixture.h"
#include "support/processor_helpers.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cmath>

using editortest::EditorFixture;

namespace
{

// Finds the controls by type, not by name, so the order in which the knobs are returned decides
// which is which. It keeps references and pointers into one editor and must not be used after that
// editor is gone.
struct Controls
{
    explicit Controls (EqAudioProcessorEditor& editor)
        : central (editortest::onlyChildOfType<CentralComponents> (editor)),
          knobs (editortest::childrenOfType<CustomRotarySlider> (central)),
          labels (editortest::childrenOfType<juce::Label> (central)),
          ampSwitch (editortest::onlyChildOfType<SectionButton> (central))
    {
    }

    CustomRotarySlider& amp() const { return *knobs.at (0); }
    CustomRotarySlider& inputGain() const { return *knobs.at (1); }
    CustomRotarySlider& outputGain() const { return *knobs.at (2); }
    // Returns the first match when several labels show the same text, as both gains do at 0.0 dB.
    // A missing text throws, which fails the test, so a bare call to this method works as an
    // assertion.
    juce::Label& labelWithText (const juce::String& text) const
    {
        for (auto* label : labels)
            if (label->getText() == text)
                return *label;
        throw std::runtime_error (("no label shows " + text).toStdString());
    }

    // Members are initialised in the order they are declared, and the two searches below start
    // from central, so it has to stay first.
    CentralComponents& central;
    std::vector<CustomRotarySlider*> knobs;
    std::vector<juce::Label*> labels;
    SectionButton& ampSwitch;
};

/** Counts the host gestures and changes of one parameter. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // The listener is registered for the lifetime of this object, so a counter must be destroyed
    // before the processor that owns the parameter. Declaring it after the fixture ensures that.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};

// The id has to be an existing one, since the pointer for an unknown id is null and is
// dereferenced here.
float raw (EqAudioProcessor& processor, const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

} // namespace

TEST (CentralControls, ValueTexts)
{
    // Naming std::pair in the first entry fixes the element type, so the others can be plain
    // braces. The value -0.04 rounds to zero but keeps its minus sign.
    for (const auto& [value, text] : { std::pair { -12.0, "-12.0 dB" }, { 0.0, "0.0 dB" }, { 3.5, "3.5 dB" }, { -0.04, "-0.0 dB" }, { 20.0, "20.0 dB" } })
        EXPECT_EQ (CustomRotarySlider::gainText (value), text) << value;
    // Halves go to the even neighbour: 50.5 becomes 50% while 51.5 becomes 52%.
    for (const auto& [value, text] : { std::pair { 0.0, "0%" }, { 50.5, "50%" }, { 51.5, "52%" }, { 49.6, "50%" }, { 100.0, "100%" } })
        EXPECT_EQ (CustomRotarySlider::percentText (value), text) << value;
}

TEST (CentralControls, ReadoutsShowTheParametersFromTheStart)
{
    EditorFixture fixture;
    helpers::setParameter (*fixture.processor, "input gain", -12.0f);
    helpers::setParameter (*fixture.processor, "output gain", 3.5f);
    helpers::setParameter (*fixture.processor, "amp", 51.5f);
    // The parameters are set before the editor is opened again, so the new one has to read their
    // current values itself and cannot rely on a later change message. Controls is made afterwards
    // because it refers to a single editor.
    fixture.reopenEditor();

    const Controls controls (*fixture.editor);
    controls.labelWithText ("AMP 1");
    controls.labelWithText ("52%");
    controls.labelWithText ("-12.0 dB");
    controls.labelWithText ("3.5 dB");
}

TEST (CentralControls, KnobsDriveTheParametersAndFollowTheHost)
{
    EditorFixture fixture;
    auto& processor = *fixture.processor;
    const Controls controls (*fixture.editor);

    // A synchronous notification runs the slider's listeners before setValue returns, so the
    // parameters can be checked on the next lines without a message loop.
    controls.amp().setValue (75.0, juce::sendNotificationSync);
    controls.inputGain().setValue (-6.0, juce::sendNotificationSync);
    controls.outputGain().setValue (12.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw (processor, "amp"), 75.0f);
    EXPECT_FLOAT_EQ (raw (processor, "input gain"), -6.0f);
    EXPECT_FLOAT_EQ (raw (processor, "output gain"), 12.5f);
    controls.labelWithText ("75%");
    controls.labelWithText ("-6.0 dB");

    helpers::setParameter (processor, "amp", 20.0f);
    // -20 is within the range of the output gain but outside the -12 to 12 of the input gain, so
    // mixing up the two knobs would show here.
    helpers::setParameter (processor, "output gain", -20.0f);
    EXPECT_DOUBLE_EQ (controls.amp().getValue(), 20.0);
    EXPECT_DOUBLE_EQ (controls.outputGain().getValue(), -20.0);
    controls.labelWithText ("20%");
    controls.labelWithText ("-20.0 dB");

    EXPECT_EQ (controls.amp().getRange(), juce::Range<double> (0.0, 100.0));
    EXPECT_EQ (controls.inputGain().getRange(), juce::Range<double> (-12.0, 12.0));
    EXPECT_EQ (controls.outputGain().getRange(), juce::Range<double> (-20.0, 20.0));
    EXPECT_EQ (controls.amp().getDoubleClickReturnValue(), 50.0);
    EXPECT_TRUE (controls.amp().isDoubleClickReturnEnabled());
}

TEST (CentralControls, SwitchFlipsTheAmplifierInOneGesturePerClick)
{
    EditorFixture fixture;
    auto& processor = *fixture.processor;
    const Controls controls (*fixture.editor);
    GestureCounter counter (*processor.parameters.getParameter ("is amp 1"));

    // The callback is called directly, without a simulated mouse click, so only its own effect on
    // the parameter is tested.
    controls.ampSwitch.onClick();
    EXPECT_EQ (raw (processor, "is amp 1"), 0.0f);
    EXPECT_EQ (controls.amp().knobName, "AMP 2");
    controls.labelWithText ("AMP 2");
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);

    controls.ampSwitch.onClick();
    EXPECT_EQ (raw (processor, "is amp 1"), 1.0f);
    controls.labelWithText ("AMP 1");
    EXPECT_EQ (counter.begins, 2);
    EXPECT_EQ (counter.ends, 2);
    // Two clicks with two changes mean that each gesture carries exactly one change of value.
    EXPECT_EQ (counter.changes, 2);
    EXPECT_TRUE (controls.ampSwitch.getToggleState()) << "the switch's own state never changes";
}

TEST (CentralControls, CaptionFontAndBaselineFollowTheScale)
{
    // At a scale of 0.5 the expected lengths are half the full-size ones: 23.65 for 47.3, 253.6
    // for 507.2, 2 for 4 and 7.5 for 15. The horizontal scale of the font is a ratio and stays
    // 0.9.
    EditorFixture fixture (0.5);
    const Controls controls (*fixture.editor);
    auto& caption = controls.labelWithText ("AMP 1");
    EXPECT_NEAR (caption.getFont().getHeight(), 23.65f, 1.0e-4f);
    EXPECT_NEAR (caption.getFont().getHorizontalScale(), 0.9f, 1.0e-6f);
    EXPECT_EQ (caption.getFont().getTypefaceName(), "Impact");
    // The baseline property counts from the top of the label. getY is a whole number, so the
    // property has to carry the fraction for the sum to reach 253.6.
    EXPECT_NEAR (caption.getY() + static_cast<double> (caption.getProperties()["baseline"]), 253.6, 1.0e-4);
    EXPECT_NEAR (static_cast<double> (caption.getProperties()["shadowDistance"]), 2.0, 1.0e-9);
    EXPECT_FLOAT_EQ (controls.labelWithText ("0.0 dB").getFont().getHeight(), 7.5f);
}

//==============================================================================
namespace
{

/** The colour at the given angle (radians clockwise from up) and radius fraction of the knob's
    half width, from its centre. */
juce::Colour pixelAt (const juce::Image& image, double angle, double radiusFraction)
{
    const auto half = image.getWidth() / 2.0;
    const auto x = half + std::sin (angle) * radiusFraction * half;
    // Image y grows downwards, hence the minus. The height to width factor turns half the width
    // into half the height; in a 200 by 200 image, angle 0 at 0.782 gives x 100 and y 21.8, read
    // at 22.
    const auto y = image.getHeight() / 2.0 - std::cos (angle) * radiusFraction * half * image.getHeight() / image.getWidth();
    return image.getPixelAt (juce::roundToInt (x), juce::roundToInt (y));
}

bool isArc (juce::Colour c) { return editortest::near (c, juce::Colour (CustomRotarySlider::arcColour), 24); }
// Tests the order of the channels instead of one exact colour, because the glow may be blended at
// different strengths. Fully transparent pixels do not count.
bool isGlow (juce::Colour c) { return c.getAlpha() > 0 && c.getRed() > c.getGreen() + 30 && c.getGreen() > c.getBlue(); }

} // namespace

// The arc is sampled at 0.782, the middle of a ring from 0.766 to 0.798, and the halo at 0.83,
// just outside it. Both must be lit or dark together at each angle.
TEST (CentralControls, ArcAndHaloFollowTheAmpValue)
{
    EditorFixture fixture;
    const Controls controls (*fixture.editor);
    auto& knob = controls.amp();
    // The core arc lies just inside 0.798 of the half width (inset 0.101, ring 0.96..1 of R).
    constexpr double arcRadius = 0.782, haloRadius = 0.83;

    // Angles are in radians clockwise from straight up. At 50 the arc covers -1 but not 1, at 100
    // it covers all three sampled angles, and at 0 it is dark even at -2, near its start.
    struct Case
    {
        double amp;
        double angle;
        bool arc;
    };
    for (const auto& c : { Case { 0.0, -2.0, false }, Case { 0.0, 0.0, false }, Case { 50.0, -1.0, true }, Case { 50.0, 1.0, false },
                           Case { 100.0, -2.0, true }, Case { 100.0, 0.0, true }, Case { 100.0, 2.0, true } })
    {
        knob.setValue (c.amp, juce::sendNotificationSync);
        const auto image = editortest::snapshot (knob);
        EXPECT_EQ (isArc (pixelAt (image, c.angle, arcRadius)), c.arc) << c.amp << " at " << c.angle;
        EXPECT_EQ (isGlow (pixelAt (image, c.angle, haloRadius)), c.arc) << c.amp << " at " << c.angle;
    }
}

TEST (CentralControls, SwitchShowsTheImageOfItsState)
{
    SectionButton button ("AMP", BinaryData::button_amp_on_png, BinaryData::button_amp_on_pngSize, BinaryData::button_amp_off_png,
                          BinaryData::button_amp_off_pngSize);
    // Pixels are compared at equal coordinates in both images, so the button needs a size at which
    // its picture is drawn unscaled.
    button.setSize (105, 66);
    const auto on = juce::ImageCache::getFromMemory (BinaryData::button_amp_on_png, BinaryData::button_amp_on_pngSize);
    const auto off = juce::ImageCache::getFromMemory (BinaryData::button_amp_off_png, BinaryData::button_amp_off_pngSize);

    for (const auto state : { true, false })
    {
        button.setToggleState (state, juce::dontSendNotification);
        const auto image = editortest::snapshot (button);
        const auto& expected = state ? on : off;
        int matching = 0, total = 0;
        // Steps of 5 give 14 rows of 21 points, 294 in total, and a single point outside the
        // tolerance makes the counts differ.
        for (int y = 0; y < 66; y += 5)
            for (int x = 0; x < 105; x += 5, ++total)
                matching += editortest::near (image.getPixelAt (x, y), expected.getPixelAt (x, y), 4) ? 1 : 0;
        EXPECT_EQ (matching, total) << state;
    }
}
