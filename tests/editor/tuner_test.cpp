/*
 * Covers the tuner from the button that opens it to the texts, needle and reference pitch on its
 * panel. Opening shows the panel and sets two processor flags, one for analysis and one for
 * muting, and closing has to clear both. While the panel is open, the editor's tick carries the
 * detector's reading and reference to it, and a reference typed into the label goes the other way,
 * to the detector. The text and colour rules are static functions, so they are also tested without
 * an editor.
 */
#include "support/editor_fixture.h"

#include <gtest/gtest.h>

#include <string>

using editortest::EditorFixture;

namespace
{

// A reading with signal and pitch; the defaults describe the A at 440 Hz, which is MIDI note 69.
TunerReading pitched (float cents, float frequency = 440.0f, int note = 69)
{
    TunerReading reading;
    reading.signalPresent = true;
    reading.hasPitch = true;
    reading.cents = cents;
    reading.frequencyHz = frequency;
    reading.midiNote = note;
    return reading;
}

Gui::TunerPanel& panelOf (EqAudioProcessorEditor& editor) { return editortest::onlyChildOfType<Gui::TunerPanel> (editor); }

juce::Label& referenceLabelOf (Gui::TunerPanel& panel) { return editortest::onlyChildOfType<juce::Label> (panel); }

juce::TextButton& closeButtonOf (Gui::TunerPanel& panel) { return editortest::onlyChildOfType<juce::TextButton> (panel); }

} // namespace

TEST (Tuner, OpeningMutesAndAnalysesEveryWayOfClosingClears)
{
    EditorFixture fixture;
    auto& processor = *fixture.processor;
    auto& tunerButton = editortest::onlyChildOfType<Gui::TunerButton> (*fixture.editor);

    // Panel and flags must agree at every step: analysis without a panel would be wasted, and a
    // mute left on would silence the amplifier.
    const auto expectOpen = [&] (bool open)
    {
        EXPECT_EQ (panelOf (*fixture.editor).isVisible(), open);
        EXPECT_EQ (processor.tunerActive.load(), open);
        EXPECT_EQ (processor.tunerMutesOutput.load(), open);
    };

    expectOpen (false);
    tunerButton.onClick();
    expectOpen (true);
    tunerButton.onClick();
    expectOpen (false);

    tunerButton.onClick();
    closeButtonOf (panelOf (*fixture.editor)).onClick();
    expectOpen (false);

    tunerButton.onClick();
    fixture.closeEditor();
    // The editor is gone, so expectOpen(), which looks for the panel in it, can't be used here.
    EXPECT_FALSE (processor.tunerActive.load());
    EXPECT_FALSE (processor.tunerMutesOutput.load());
}

TEST (Tuner, ReadoutTexts)
{
    struct Case
    {
        TunerReading reading;
        const char *note, *cents, *hertz;
    };
    TunerReading silent;
    // Note 140 lies above the MIDI range, which ends at 127. The name becomes a question mark, but
    // cents and hertz are still shown.
    auto outOfRange = pitched (3.0f, 30000.0f, 140);
    auto held = pitched (-12.4f, 110.0f, 45);
    held.holding = true;

    // Halves round away from zero: 0.5 gives +1, -0.5 gives -1 and 439.5 Hz gives 440. A value
    // that rounds to 0 loses its sign, as -0.4 shows, and cents stop at 50 either way. The name
    // follows from the note modulo 12: 69 leaves 9, an A, and 40 leaves 4, an E. A held reading is
    // shown like a live one.
    const Case cases[] = {
        { silent, "--", "-- Cents", "-- Hertz" },
        { outOfRange, "?", "+3 Cents", "30000 Hertz" },
        { pitched (0.0f), "A", "0 Cents", "440 Hertz" },
        { pitched (-0.4f), "A", "0 Cents", "440 Hertz" },
        { pitched (0.5f, 440.5f), "A", "+1 Cents", "441 Hertz" },
        { pitched (-0.5f, 439.5f), "A", "-1 Cents", "440 Hertz" },
        { pitched (80.0f, 82.4f, 40), "E", "+50 Cents", "82 Hertz" },
        { pitched (-73.0f, 261.6f, 60), "C", "-50 Cents", "262 Hertz" },
        { held, "A", "-12 Cents", "110 Hertz" },
        { pitched (1.0f, 277.2f, 61), "C#", "+1 Cents", "277 Hertz" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Gui::TunerPanel::noteText (c.reading), c.note);
        EXPECT_EQ (Gui::TunerPanel::centsText (c.reading), c.cents);
        EXPECT_EQ (Gui::TunerPanel::frequencyText (c.reading), c.hertz);
    }
}

TEST (Tuner, NeedleIsGreenWithinFiveCents)
{
    // The limit of 5 cents itself still counts as in tune, on both sides.
    for (const auto& [cents, green] : { std::pair { 0.0f, true }, { 5.0f, true }, { -5.0f, true }, { -5.01f, false }, { 5.01f, false },
                                        { 80.0f, false }, { -50.0f, false } })
        EXPECT_EQ (Gui::TunerPanel::needleColour (cents), juce::Colour (green ? 0xff56f97cu : 0xfff5a623u)) << cents;
}

TEST (Tuner, NeedleIsDrawnWhereTheCentsPutIt)
{
    Gui::TunerPanel panel;
    panel.setSize (823, 441);
    const auto pad = 0.035f * 823.0f;
    const auto iw = 823.0f - 2.0f * pad;
    // The row 0.57 of the way down the panel: 0.57 * 441 = 251.37, so row 251.
    const auto barMiddle = static_cast<int> (0.5f * 441.0f + 0.07f * 441.0f);

    // The inner width spans 100 cents with zero in the middle, so -20 cents sits at 0.5 - 0.2 =
    // 0.3 of it, at pixel 258. 80 cents is held at the right end, and one pixel is taken off to
    // stay on the needle.
    for (const auto& [cents, x] : { std::pair { 0.0f, pad + 0.5f * iw }, { 80.0f, pad + iw - 1.0f }, { -20.0f, pad + 0.3f * iw } })
    {
        panel.setTunerData (pitched (cents), 440.0f);
        const auto image = editortest::snapshot (panel);
        EXPECT_TRUE (editortest::near (image.getPixelAt (static_cast<int> (x), barMiddle), Gui::TunerPanel::needleColour (cents), 24)) << cents;
    }

    // A reading without a present signal draws no needle.
    auto faded = pitched (0.0f);
    // Pitch and cents remain set, so it is the missing signal alone that hides the needle.
    faded.signalPresent = false;
    panel.setTunerData (faded, 440.0f);
    const auto image = editortest::snapshot (panel);
    // The wide tolerance makes this negative check stricter: even a dimmed green would fail it.
    EXPECT_FALSE (editortest::near (image.getPixelAt (static_cast<int> (pad + 0.5f * iw) + 1, barMiddle), juce::Colour (0xff56f97c), 60));
}

TEST (Tuner, TypedReferenceIsClampedAppliedAndShown)
{
    EditorFixture fixture;
    auto& panel = panelOf (*fixture.editor);
    fixture.editor->setTunerVisible (true);
    auto& label = referenceLabelOf (panel);
    EXPECT_EQ (label.getText(), "A= 440 Hertz");

    struct Case
    {
        const char* typed;
        float hz;
        const char* shown;
    };
    // The cases keep bare pointers into these strings, so both must live until the loop ends.
    const std::string huge (400, '9'), hugeNegative = "-" + huge;
    // References are held between 432 and 448 Hz. Text with no usable number ends at the lower
    // limit, and the label's own wording can be typed back in.
    for (const auto& c : { Case { "441.6", 441.6f, "A= 442 Hertz" }, Case { "abc", 432.0f, "A= 432 Hertz" },
                           Case { "500", 448.0f, "A= 448 Hertz" }, Case { "", 432.0f, "A= 432 Hertz" },
                           Case { "A= 436 Hertz", 436.0f, "A= 436 Hertz" }, Case { "447.5", 447.5f, "A= 448 Hertz" },
                           Case { "432.4", 432.4f, "A= 432 Hertz" },
                           // Beyond a float (40 digits) and beyond a double (400 digits): still the nearest end.
                           Case { "1000000000000000000000000000000000000000", 448.0f, "A= 448 Hertz" },
                           Case { huge.c_str(), 448.0f, "A= 448 Hertz" }, Case { "-500", 432.0f, "A= 432 Hertz" },
                           Case { "A= -1000000000000000000000000000000000000000 Hertz", 432.0f, "A= 432 Hertz" },
                           Case { hugeNegative.c_str(), 432.0f, "A= 432 Hertz" }, Case { "440-", 440.0f, "A= 440 Hertz" },
                           Case { "0.0000000000000000000000000000000000000000000001", 432.0f, "A= 432 Hertz" },
                           Case { ".", 432.0f, "A= 432 Hertz" }, Case { "-", 432.0f, "A= 432 Hertz" } })
    {
        EXPECT_FLOAT_EQ (Gui::TunerPanel::parseReference (c.typed), c.hz) << c.typed;
        // Sent synchronously, so the editor has handled the text before the next line reads the
        // detector.
        label.setText (c.typed, juce::sendNotificationSync);
        // The detector keeps the fraction while the label shows whole hertz: 441.6 is applied as
        // typed and shown as 442.
        EXPECT_FLOAT_EQ (fixture.processor->pitchDetector.getReferenceHz(), c.hz) << c.typed;
        EXPECT_EQ (label.getText(), c.shown) << c.typed;
    }
}

TEST (Tuner, OpenPanelShowsTheDetectorsReadingEachTick)
{
    EditorFixture fixture;
    fixture.processor->pitchDetector.setReferenceHz (443.0f);
    fixture.editor->setTunerVisible (true);
    // Opening alone must bring in the current reference, before any tick.
    EXPECT_EQ (referenceLabelOf (panelOf (*fixture.editor)).getText(), "A= 443 Hertz");

    fixture.processor->pitchDetector.setReferenceHz (436.0f);
    fixture.editor->timerCallback();
    EXPECT_EQ (referenceLabelOf (panelOf (*fixture.editor)).getText(), "A= 436 Hertz");
}

TEST (Tuner, CloseButtonKeepsItsSmallestSizeOnALowPanel)
{
    Gui::TunerPanel panel;
    // The side is a tenth of the height but at least 18: 179 would give 17.9 and stays at 18,
    // while 441 gives 44.
    for (const auto& [height, side] : { std::pair { 100, 18 }, { 179, 18 }, { 441, 44 } })
    {
        panel.setSize (400, height);
        EXPECT_EQ (closeButtonOf (panel).getWidth(), side);
        EXPECT_EQ (closeButtonOf (panel).getHeight(), side);
    }
}
