/*
 * Tests how the engine picks a capture, prepares its bank, and crossfades when the target index
 * changes during playback. The captures are stubs that multiply by a fixed gain and record their
 * resets and processed frames, so the output shows which one is heard and the counts show which
 * ones ran. An engine gets its models and first index before it is prepared; after that a test
 * stores a new targetModelIndex and process acts on it. At 48000 Hz no resampling takes place,
 * which permits exact comparisons.
 */
#include "BoostModelEngine.h"

#include "support/stub_models.h"
#include "support/allocation_counter.h"
#include "support/test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using signals::pi;
using signals::sine;

/** A bank of 38 gain stubs: capture i multiplies by gains[i] (1 where not given). */
struct Bank
{
    explicit Bank (std::vector<double> gains = {})
    {
        for (size_t i = 0; i < 38; ++i)
        {
            // Both vectors refer to the same object: the engine runs it through models and the
            // test reads its counts through stubs. A test can therefore clear an entry in models
            // and still inspect the stub.
            stubs.push_back (std::make_shared<stubs::GainModel> (i < gains.size() ? gains[i] : 1.0));
            models.push_back (stubs.back());
        }
    }

    std::vector<std::shared_ptr<stubs::GainModel>> stubs;
    std::vector<std::shared_ptr<tone::DSP>> models;
};

// The index is selected before prepare, so playback starts directly on that capture and not with a
// fade to it.
std::unique_ptr<BoostModelEngine> makeEngine (const Bank& bank, int initialIndex, double rate, int block)
{
    auto engine = std::make_unique<BoostModelEngine>();
    engine->setModels (bank.models, 48000.0);
    engine->selectInitialModel (initialIndex);
    engine->prepare (rate, block);
    return engine;
}

/** Runs the signal in blocks; switches the target to a new index before the block that starts
    at each given sample. */
std::vector<double> run (BoostModelEngine& engine, const std::vector<double>& signal, int block,
                         const std::vector<std::pair<size_t, int>>& switches = {})
{
    std::vector<double> out (signal.size(), 0.0);
    signals::for_each_block (signal.size(), { block }, [&] (size_t start, int n)
    {
        // A switch position must be the start of a block, or it never matches and the switch is
        // skipped: with blocks of 480, 4800 works and 4900 does not.
        for (const auto& [at, index] : switches)
            if (at == start)
                engine.targetModelIndex.store (index);
        engine.process (signal.data() + start, out.data() + start, n);
    });
    return out;
}

// Looks only at pairs lying wholly within from and to, with to excluded; a range of fewer than two
// samples gives 0.
double largestStep (const std::vector<double>& x, size_t from, size_t to)
{
    double largest = 0.0;
    for (size_t n = from + 1; n < to; ++n)
        largest = std::max (largest, std::abs (x[n] - x[n - 1]));
    return largest;
}

TEST (BoostModelEngine, ModelIndexForLimitsPositionAndAmplifierToTheBank)
{
    Bank bank;
    BoostModelEngine engine;
    engine.setModels (bank.models, 48000.0);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The index is the gain times 18, rounded down, plus 19 for the second amplifier. So 0.55
    // gives 9.9 and index 9, while 0.556 gives 10.008 and index 10. Gain is limited to 0 to 1 with
    // NaN counting as 0, and the amplifier to 0 or 1: 5 is treated as 1, giving 19 + 9 = 28.
    const struct
    {
        float gain01;
        int ampIndex;
        int expected;
    } cases[] = {
        { 0.5f, 0, 9 },     { 1.0f, 1, 37 },    { 0.0f, 1, 19 },    { 55.0f * 0.01f, 0, 9 }, { 5.5f * 0.01f, 0, 0 },
        { 5.6f * 0.01f, 0, 1 }, { 51.0f * 0.01f, 0, 9 }, { 55.6f * 0.01f, 0, 10 }, { nan, 0, 0 },       { nan, 1, 19 },
        { -0.3f, 0, 0 },    { 1.7f, 0, 18 },    { 0.5f, -2, 9 },    { 0.5f, 5, 28 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (engine.modelIndexFor (c.gain01, c.ampIndex), c.expected) << c.gain01 << " " << c.ampIndex;

    // With no models the second amplifier's offset is not added, so full gain gives 18 and not 37.
    BoostModelEngine empty;
    empty.setModels ({}, 48000.0);
    EXPECT_EQ (empty.modelIndexFor (1.0f, 1), 18);
}

TEST (BoostModelEngine, PrepareResetsEveryCaptureAndReturnsTheLatency)
{
    const struct
    {
        double rate;
        int block;
        int modelBlock;
        int latency;
    } cases[] = {
        { 48000.0, 512, 512, 0 },
        { 44100.0, 512, 574, 29 },    // ceil (512 x 48000 / 44100) + 16
        { 96000.0, 64, 48, 45 },
        { 44100.0, 100000, 8933, 29 }, // longer chunks are split into 8192-sample pieces
        { 48000.0, 0, 1, 0 },
    };
    for (const auto& c : cases)
    {
        Bank bank;
        // A bank may have gaps. Stub 3 is no longer reachable by the engine, so its list of resets
        // must stay empty.
        bank.models[3] = nullptr;
        BoostModelEngine engine;
        engine.setModels (bank.models, 48000.0);
        EXPECT_EQ (engine.prepare (c.rate, c.block), c.latency) << c.rate;
        for (size_t i = 0; i < bank.stubs.size(); ++i)
        {
            // Each capture is reset exactly once, at its own 48000 Hz whatever the host's rate,
            // and with the block size it will see after resampling. For 96000 Hz and 64 samples
            // that is 32 + 16 = 48.
            const auto expected = i == 3 ? std::vector<std::pair<double, int>> {}
                                         : std::vector<std::pair<double, int>> { { 48000.0, c.modelBlock } };
            EXPECT_EQ (bank.stubs[i]->resets, expected) << c.rate << " " << i;
        }
    }
}

TEST (BoostModelEngine, AFadeLastsPointTwoSecondsAndThenTheNewCaptureAloneIsHeard)
{
    for (const auto& [rate, fadeLength] : { std::pair { 48000.0, 9600 }, std::pair { 44100.0, 8820 } })
    {
        Bank bank ({ 1.0, 0.0 });
        auto engine = makeEngine (bank, 0, rate, 128);
        // 2048 is 16 blocks of 128, so run finds a block that starts there.
        const size_t switchAt = 2048;
        const auto y = run (*engine, std::vector<double> (20000, 1.0), 128, { { switchAt, 1 } });

        // The silent capture's output is exactly 0 from the end of the fade on.
        size_t lastSound = switchAt;
        for (size_t n = switchAt; n < y.size(); ++n)
            if (y[n] != 0.0)
                lastSound = n;
        // With an input of 1 and a silent new capture, any sound after the switch comes from the
        // old one. At 48000 Hz it must last through sample 2048 + 9600 - 1 = 11647, so the fade is
        // timed in host samples and not in whole blocks.
        EXPECT_EQ (lastSound, switchAt + static_cast<size_t> (fadeLength) - 1) << rate;
        EXPECT_EQ (engine->activeModelIndex, 1);
    }
}

TEST (BoostModelEngine, BothCapturesRunExactlyForTheFade)
{
    Bank bank ({ 1.0, 0.5 });
    auto engine = makeEngine (bank, 0, 48000.0, 480);
    const auto x = sine (220.0, 48000.0, 48000);
    const auto y = run (*engine, x, 480, { { 4800, 1 } });

    // The old capture runs 4800 samples alone and 9600 during the fade, then stops. The new one
    // starts at the switch and runs for the remaining 43200, so nothing is computed for a capture
    // that is not heard.
    EXPECT_EQ (bank.stubs[0]->framesProcessed, 4800 + 9600);
    EXPECT_EQ (bank.stubs[1]->framesProcessed, 48000 - 4800);
    for (size_t n = 4800 + 9600; n < y.size(); ++n)
        ASSERT_EQ (y[n], 0.5 * x[n]) << n;
    for (size_t n = 0; n < 4800; ++n)
        ASSERT_EQ (y[n], x[n]) << n;
}

TEST (BoostModelEngine, ASecondSwitchMidFadeRestartsFromTheCaptureFadingIn)
{
    Bank bank ({ 1.0, 0.5, 0.25 });
    auto engine = makeEngine (bank, 0, 48000.0, 480);
    const auto x = sine (220.0, 48000.0, 48000);
    const auto y = run (*engine, x, 480, { { 4800, 1 }, { 9600, 2 } });

    // The second switch comes halfway through the first fade. Capture 0 is dropped at that point,
    // and capture 1 plays 4800 samples fading in and then a full 9600 fading out, so no more than
    // two captures run at a time.
    EXPECT_EQ (bank.stubs[0]->framesProcessed, 9600);
    EXPECT_EQ (bank.stubs[1]->framesProcessed, 4800 + 9600);
    EXPECT_NEAR (y[9600], 0.5 * x[9600], 1e-7); // the restarted fade begins at the capture that was fading in
    for (size_t n = 9600 + 9600; n < y.size(); ++n)
        ASSERT_EQ (y[n], 0.25 * x[n]) << n;
}

TEST (BoostModelEngine, ASwitchNeitherClicksNorDropsOut)
{
    for (double rate : { 48000.0, 44100.0, 96000.0 })
    {
        Bank bank ({ 1.0, 0.5 });
        auto engine = makeEngine (bank, 0, rate, 64);
        // Preparing again gives the same setup but returns the latency, which is needed to line
        // the expected sine up with the output.
        const int latency = engine->prepare (rate, 64);
        const double frequency = 150.0;
        const auto x = sine (frequency, rate, static_cast<size_t> (rate));
        const auto delayedSine = [&] (size_t n) { return std::sin (2.0 * pi * frequency * (static_cast<double> (n) - latency) / rate); };
        size_t switchBlock = 64 * 40; // where the output is near a peak, so a dropout or a click would show most
        // Steps by whole blocks, since run switches only at a block start. At 48000 Hz a period is
        // 320 samples, so one step from 2560 moves the phase by 72 degrees and stops at 0.951.
        while (std::abs (delayedSine (switchBlock)) < 0.95)
            switchBlock += 64;
        const auto y = run (*engine, x, 64, { { switchBlock, 1 } });

        const size_t fade = static_cast<size_t> (rate * 0.2);
        // The fade may add hardly anything to the input's own steepest step, whereas a jump near
        // the peak would be many times larger.
        EXPECT_LE (largestStep (y, switchBlock - 256, switchBlock + fade + 256), 1.01 * largestStep (x, 0, x.size())) << rate;

        // Throughout the fade the output follows the delayed input, with a gain from 1 down to 0.5.
        double worst = 0.0;
        for (size_t n = switchBlock; n < switchBlock + fade + 256; ++n)
        {
            const double t = std::min (1.0, static_cast<double> (n - switchBlock) / static_cast<double> (fade));
            // The bracket is the mix of gains 1 and 0.5, for instance 0.75 halfway through; the
            // factor 0.5 after it is the amplitude of the input sine.
            const double expected = (1.0 - 0.5 * t) * 0.5 * delayedSine (n);
            worst = std::max (worst, std::abs (y[n] - expected));
        }
        EXPECT_LT (worst, 0.05) << rate;
    }
}

TEST (BoostModelEngine, APreparationPlaysTheWantedCaptureAtOnce)
{
    const auto x = sine (220.0, 48000.0, 4800);
    // A switch pending since the last block, and one halfway through its fade.
    for (const size_t playedBefore : { size_t { 0 }, size_t { 4800 } })
    {
        Bank bank ({ 1.0, 0.5 });
        auto engine = makeEngine (bank, 0, 48000.0, 480);
        engine->targetModelIndex.store (1);
        run (*engine, std::vector<double> (playedBefore, 1.0), 480);
        const auto framesOfTheOldCapture = bank.stubs[0]->framesProcessed;

        engine->prepare (48000.0, 480);
        const auto y = run (*engine, x, 480);
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_EQ (y[n], 0.5 * x[n]) << playedBefore << " " << n;
        // An unchanged count proves that the old capture was not even run after prepare, which
        // equal output alone could not show.
        EXPECT_EQ (bank.stubs[0]->framesProcessed, framesOfTheOldCapture) << playedBefore;
        EXPECT_EQ (engine->activeModelIndex, 1);
    }
}

TEST (BoostModelEngine, AnIndexOfTheSameCaptureSwitchesWithoutAFade)
{
    Bank bank;
    // Two indices now share one object. Fading between them would run it twice for the same
    // samples and disturb its state, so the engine has to compare captures and not indices.
    bank.models[1] = bank.models[0];
    auto engine = makeEngine (bank, 0, 48000.0, 64);
    const auto x = sine (100.0, 48000.0, 640);
    const auto y = run (*engine, x, 64, { { 320, 1 } });
    EXPECT_EQ (y, x);
    EXPECT_EQ (engine->activeModelIndex, 1);
    // One pass over the signal makes 640 frames; a fade over the last 320 samples would have made
    // it 960.
    EXPECT_EQ (bank.stubs[0]->framesProcessed, 640);
}

TEST (BoostModelEngine, WithoutACaptureTheSignalPassesDry)
{
    Bank bank;
    bank.models[1] = nullptr;
    auto engine = makeEngine (bank, 0, 44100.0, 64);
    const auto x = sine (100.0, 44100.0, 640);
    const auto y = run (*engine, x, 64, { { 320, 1 } });
    // The dry signal is expected without delay, although at 44100 Hz a capture's output arrives 29
    // samples late.
    for (size_t n = 320; n < y.size(); ++n)
        ASSERT_EQ (y[n], x[n]) << n;

    // An index beyond the bank is handled like an empty slot: the signal passes unchanged and the
    // index still becomes the active one.
    engine->targetModelIndex.store (500);
    std::vector<double> out (64);
    engine->process (x.data(), out.data(), 64);
    EXPECT_EQ (out, std::vector<double> (x.begin(), x.begin() + 64));
    EXPECT_EQ (engine->activeModelIndex, 500);
}

TEST (BoostModelEngine, BeforePreparationTheOutputIsSilent)
{
    Bank bank;
    BoostModelEngine engine;
    engine.setModels (bank.models, 48000.0);
    engine.selectInitialModel (9);
    // The output starts at 3.0 so that the zeros must have been written by process and cannot be
    // left over.
    std::vector<double> in (32, 1.0), out (32, 3.0);
    engine.process (in.data(), out.data(), 32);
    EXPECT_EQ (out, std::vector<double> (32, 0.0));
    // Zero and negative lengths must be accepted without running the selected capture.
    engine.process (in.data(), out.data(), 0);
    engine.process (in.data(), out.data(), -5);
    EXPECT_EQ (bank.stubs[9]->framesProcessed, 0);
}

TEST (BoostModelEngine, ChunksLongerThanPreparedGiveTheSameOutputAsPreparedChunks)
{
    Bank bank ({ 1.0, 0.5 });
    const auto x = sine (300.0, 44100.0, 30000);
    auto longChunks = makeEngine (bank, 0, 44100.0, 256);
    auto shortChunks = makeEngine (bank, 0, 44100.0, 256);
    // Blocks of 10000 are far beyond the 256 prepared for, so the engine has to split them itself;
    // blocks of 250 fit. The switchable state is the same in both, so the outputs may differ by
    // rounding only.
    const auto longOut = run (*longChunks, x, 10000), shortOut = run (*shortChunks, x, 250);
    for (size_t n = 0; n < x.size(); ++n)
        ASSERT_NEAR (longOut[n], shortOut[n], 1e-12) << n; // the resampler's read positions round differently
}

TEST (BoostModelEngine, ProcessAllocatesNothing)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        Bank bank ({ 1.0, 0.5, 0.25 });
        auto engine = makeEngine (bank, 0, rate, 128);
        const auto x = sine (200.0, rate, 128);
        std::vector<double> out (128);

        fixtures::AllocationCounter counter;
        // At 48000 Hz a fade takes 75 blocks, so the switches at blocks 40 and 45 both interrupt a
        // fade that is still running. The last fade ends at block 120, and the rest is plain
        // playback, so starting, restarting and finishing a fade are all counted.
        for (int b = 0; b < 400; ++b)
        {
            if (b == 10 || b == 40 || b == 45)
                engine->targetModelIndex.store (b == 10 ? 1 : (b == 40 ? 2 : 0));
            engine->process (x.data(), out.data(), 128);
        }
        EXPECT_EQ (counter.count(), 0u) << rate;
    }
}

} // namespace
