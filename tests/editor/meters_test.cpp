/*
 * Tests the level bars and clip lamps first on their own and then as an open editor feeds them
 * from the processor. Levels are in decibels: the bar maps them to a height, and the lamp lights
 * from 0 dB up and holds for a while. That hold runs in real time, so the tests concerned keep the
 * message loop going with runFor() instead of sleeping, which would keep timers from firing.
 */
#include "support/editor_fixture.h"
#include "support/processor_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

/** Runs the message loop for the given time, calling the tick every 10 ms. */
template <typename Tick>
void runFor (int milliseconds, Tick&& tick)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
    {
        // Runs before the loop is served, so the tick comes at least once for any time above zero.
        tick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

void click (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float>(), juce::ModifierKeys(), 1.0f,
                                  0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, juce::Point<float>(), now, 1, false);
    // Sends the press alone, with no release, so the lamp has to react to mouseDown.
    component.mouseDown (event);
}

} // namespace

TEST (Meters, BarHeightOverTheScale)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // The scale runs from -60 to +6 dB, so a 66-pixel bar has one pixel per decibel: -27 dB gives
    // 33. Levels outside stop at the ends, and NaN gives an empty bar.
    for (const auto& [db, height] : { std::pair { -100.0f, 0.0f }, { -60.0f, 0.0f }, { -30.0f, 30.0f }, { -27.0f, 33.0f }, { 0.0f, 60.0f },
                                      { 6.0f, 66.0f }, { 20.0f, 66.0f }, { nan, 0.0f } })
        EXPECT_FLOAT_EQ (Gui::HorizontalMeter::barHeight (db, 66.0f), height) << db;
}

TEST (Meters, BarIsDrawnWhiteFromTheBottom)
{
    Gui::HorizontalMeter meter;
    meter.setSize (4, 66);
    // Fills 33 of the 66 rows, from row 33 down to 65. The checks look at rows 34 and 32 and leave
    // the edge itself out.
    meter.levelDb = -27.0f;
    const auto image = editortest::snapshot (meter);
    EXPECT_EQ (image.getPixelAt (2, 65), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (2, 34), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (2, 32), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (2, 0), juce::Colours::black);

    meter.levelDb = -100.0f;
    EXPECT_EQ (editortest::snapshot (meter).getPixelAt (2, 65), juce::Colours::black);
}

TEST (Meters, LampLightsAtZeroDecibelsNeverOnNaN)
{
    for (const auto& [db, lit] : { std::pair { -0.01f, false }, { 0.0f, true }, { 3.0f, true }, { -100.0f, false },
                                   { std::numeric_limits<float>::quiet_NaN(), false }, { std::numeric_limits<float>::infinity(), true } })
    {
        // A fresh lamp for each level, as one that was lit would still be holding when the next
        // level came.
        Gui::clipIndicator lamp;
        lamp.setSize (4, 5);
        lamp.setClip (db);
        EXPECT_EQ (lamp.isClipped(), lit) << db;
        EXPECT_EQ (editortest::snapshot (lamp).getPixelAt (2, 2), lit ? juce::Colours::red : juce::Colours::black) << db;
    }
}

TEST (Meters, LampHoldsFiveSecondsByDefault) { EXPECT_EQ (Gui::clipIndicator::defaultHoldMs, 5000); }

TEST (Meters, LampStaysLitUnderSustainedClippingAndDarkensAfterTheHoldTime)
{
    constexpr int hold = 400;
    Gui::clipIndicator lamp (hold);
    bool alwaysLit = true;
    // Clipping for three hold times, as the editor's ticks report it: the lamp never flickers off.
    runFor (3 * hold, [&] {
        lamp.setClip (0.5f);
        alwaysLit = alwaysLit && lamp.isClipped();
    });
    EXPECT_TRUE (alwaysLit);

    // Half the hold time after the last clip the lamp is still lit. The next wait brings the total
    // to 600 ms, past the 400 ms hold.
    runFor (hold / 2, [] {});
    EXPECT_TRUE (lamp.isClipped()) << "dark before the hold time after the last clip";
    runFor (hold, [] {});
    EXPECT_FALSE (lamp.isClipped());
}

TEST (Meters, ClickClearsALitLampAndTheNextClipLightsItAgain)
{
    Gui::clipIndicator lamp;
    click (lamp);
    EXPECT_FALSE (lamp.isClipped());

    // The default hold is far longer than this test takes, so the click alone can account for the
    // dark lamp.
    lamp.setClip (0.0f);
    click (lamp);
    EXPECT_FALSE (lamp.isClipped());
    lamp.setClip (-1.0f);
    EXPECT_FALSE (lamp.isClipped());
    lamp.setClip (1.0f);
    EXPECT_TRUE (lamp.isClipped());
}

TEST (Meters, EditorTickFeedsTheProcessorsLevels)
{
    editortest::EditorFixture fixture;
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;
    processor.prepareToPlay (48000.0, 256);
    const auto meters = editortest::meters (editor);
    const auto lamps = editortest::lamps (editor);
    EXPECT_EQ (meters[0]->levelDb, -60.0f) << "before the first tick";

    // A +3 dB sine, raised further at the output, clips at both ends.
    helpers::setParameter (processor, "output gain", 20.0f);
    // A sine with a peak of 2.0 has an RMS of 1.414, which is the +3 dB named above. The run lasts
    // half a second.
    helpers::runMono (processor, helpers::sine (440.0, 48000.0, 24000, 2.0f), 256);
    editor.timerCallback();
    // Exact equality holds because no audio is processed between the tick and this call.
    EXPECT_EQ (meters[0]->levelDb, processor.getInputLevelDb());
    EXPECT_EQ (meters[1]->levelDb, processor.getOutputLevelDb());
    EXPECT_GT (meters[1]->levelDb, 0.0f);
    EXPECT_TRUE (lamps[0]->isClipped());
    EXPECT_TRUE (lamps[1]->isClipped());

    // A tenth of a second of silence: enough to bring the level down, yet well inside the lamp's
    // hold time.
    helpers::runMono (processor, std::vector<float> (4800, 0.0f), 256);
    editor.timerCallback();
    EXPECT_LT (meters[0]->levelDb, 0.0f);
    EXPECT_TRUE (lamps[0]->isClipped()) << "the lamp holds after the level falls";
}

TEST (Meters, DestroyingALitLampIsHarmless)
{
    auto lamp = std::make_unique<Gui::clipIndicator> (50);
    lamp->setClip (1.0f);
    lamp.reset();
    // Keeps the loop going past the 50 ms hold, so a callback still pending for the destroyed lamp
    // would strike here.
    runFor (100, [] {});
}
