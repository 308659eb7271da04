#pragma once

#include "PitchDetector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Gui
{

/** The tuner display: note name, a cents bar from -50 to +50 with its needle, cents and
    frequency as text, an editable reference pitch and a close button "X". It only displays;
    the editor opens and closes it and feeds it the detector's reading. */
class TunerPanel : public juce::Component
{
public:
    TunerPanel();

    /** Called by the "X" button. */
    std::function<void()> onClose;
    /** Called with a new reference pitch in Hz (already within 432 to 448) typed by the user. */
    std::function<void (float)> onReferenceChanged;

    /** Shows a reading and the reference pitch; the reference text is left alone while edited. */
    void setTunerData (const TunerReading& newReading, float referenceHz);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The note text of a reading: "--" without pitch, "?" for a note outside 0 to 127. */
    static juce::String noteText (const TunerReading& reading);
    /** "+n Cents", "n Cents" or "-- Cents", with n limited to -50..50 and rounded. */
    static juce::String centsText (const TunerReading& reading);
    /** "n Hertz" or "-- Hertz". */
    static juce::String frequencyText (const TunerReading& reading);
    /** "A= n Hertz", n the reference rounded half away from zero. */
    static juce::String referenceText (float referenceHz);
    /** The reference pitch a typed text stands for: its digits and points as a number, negative when
        a minus sign comes before them, limited to 432..448 whatever its size (no number reads as 0, so 432). */
    static float parseReference (const juce::String& text);
    /** The needle's colour for a deviation in cents: green within 5 cents, else amber. */
    static juce::Colour needleColour (float cents) noexcept;

    /** The lowest and highest reference pitch. */
    static constexpr float minReferenceHz = 432.0f, maxReferenceHz = 448.0f;

private:
    void applyTypedReference();

    TunerReading reading;
    float panelReferenceHz = 440.0f;
    juce::TextButton closeButton { "X" };
    juce::Label referenceLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerPanel)
};

} // namespace Gui
