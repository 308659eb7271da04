/*
 * Plays test signals through whole processors and checks the sound, the latency, the meters, the
 * tuner and the amplifier switch. Most tests set parameters, call prepareToPlay and then run
 * blocks, and that order matters: a value set before the preparation applies from the first
 * sample, while one set afterwards is ramped or crossfaded in. Many tests compare two processors
 * that differ in one respect only, such as block size, channel layout or what they played earlier.
 * Pass-through resources make the output predictable by hand as input times gains, while the
 * wavenet resources bring in models whose output depends on past input. Processors keep state
 * between runs, so consecutive runs continue one signal.
 */
#include "Parameters.h"
#include "support/processor_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using helpers::makeProcessor;
using helpers::maxDifference;
using helpers::peak;
using helpers::runMono;

// The cabinets' level at 48 kHz: -18 dB.
constexpr float cabinetGainAt48k = 0.12589254f;

// Copies the half-open range from start up to but not including end, so slice (x, 0, n) and slice
// (x, n, m) join without a gap or an overlap. Both bounds must lie within the signal.
std::vector<float> slice (const std::vector<float>& signal, size_t start, size_t end)
{
    return { signal.begin() + static_cast<long> (start), signal.begin() + static_cast<long> (end) };
}

// Zero is accepted explicitly because fpclassify gives it a class of its own. Subnormal values
// fail the check, as do infinities and NaN.
bool allFiniteAndNormal (const std::vector<float>& signal)
{
    return std::all_of (signal.begin(), signal.end(), [] (float x)
                        { return std::isfinite (x) && (x == 0.0f || std::fpclassify (x) == FP_NORMAL); });
}

//==============================================================================
TEST (Processing, SilentBeforePreparationOnEveryChannel)
{
    // There is deliberately no prepareToPlay here. The input is an audible sine, so a silent
    // output is the processor's doing.
    auto processor = makeProcessor();
    const auto output = helpers::run (*processor, helpers::sine (440.0, 48000.0, 1024), 256);
    for (const auto& channel : output)
        EXPECT_EQ (peak (channel), 0.0f);
}

TEST (Processing, UnusableRatesLeaveItSilentUntilAUsablePreparation)
{
    auto processor = makeProcessor();
    const auto input = helpers::sine (440.0, 48000.0, 1024);
    // Finite rates outside what the resampler supports must not throw out of prepareToPlay.
    for (const auto rate : { 0.0, -44100.0, std::nan (""), std::numeric_limits<double>::infinity(), 7000.0, 800000.0, 1.0e300 })
    {
        // Preparing at a usable rate first means every bad rate meets a working processor. The
        // silence below then shows that the failed preparation switched it off, not that it had
        // never started.
        processor->prepareToPlay (48000.0, 256);
        EXPECT_NO_THROW (processor->prepareToPlay (rate, 256)) << rate;
        EXPECT_EQ (peak (runMono (*processor, input, 256)), 0.0f) << rate;
        EXPECT_EQ (processor->getLatencySamples(), 0) << rate;
    }
    // The same instance has to recover after all the failures, so no bad rate may leave lasting
    // damage.
    processor->prepareToPlay (48000.0, 256);
    EXPECT_GT (peak (runMono (*processor, input, 256)), 0.05f);
}

TEST (Processing, ZeroSampleBlocksChangeNothing)
{
    // Two identical processors play the same signal in the same blocks, and only one of them gets
    // empty blocks half-way. Any state that an empty block moved would show up in the second half,
    // which is compared bit for bit.
    auto withEmptyBlocks = makeProcessor (standin::wavenetResources());
    auto reference = makeProcessor (standin::wavenetResources());
    const auto input = helpers::guitarLike (48000.0, 4096);
    for (auto* p : { withEmptyBlocks.get(), reference.get() })
        p->prepareToPlay (48000.0, 256);

    const auto first = runMono (*reference, slice (input, 0, 2048), 256);
    EXPECT_EQ (runMono (*withEmptyBlocks, slice (input, 0, 2048), 256), first);

    // An empty block must not count as silence for the meter, or the level would begin to fall.
    const auto levelBefore = withEmptyBlocks->getInputLevelDb();
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    for (int i = 0; i < 3; ++i)
        withEmptyBlocks->processBlock (empty, midi);
    EXPECT_EQ (withEmptyBlocks->getInputLevelDb(), levelBefore);

    EXPECT_EQ (runMono (*withEmptyBlocks, slice (input, 2048, 4096), 256), runMono (*reference, slice (input, 2048, 4096), 256));
}

TEST (Processing, ChainIsTheLevelsTimesTheCabinet)
{
    auto processor = makeProcessor();
    // Both levels are set before the preparation, so no ramp runs and the comparison can start at
    // sample 0.
    helpers::setParameter (*processor, "input gain", -12.0f);
    helpers::setParameter (*processor, "output gain", 20.0f);
    processor->prepareToPlay (48000.0, 128);

    const auto input = helpers::guitarLike (48000.0, 2048);
    const auto output = runMono (*processor, input, 128);
    // In decibels this is -12 - 18 + 20 = -10, a factor of about 0.316 on every sample.
    const auto gain = levelToGain (-12.0f) * cabinetGainAt48k * levelToGain (20.0f);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (output[i], input[i] * gain, 1.0e-6f) << i;
}

TEST (Processing, LevelChangesRampOverAFifthOfASecond)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 480);
    const auto input = std::vector<float> (48000, 0.5f);
    // Set after the preparation on purpose, so that the change is ramped. The ramp lasts 0.2 s, or
    // 9600 samples, and is linear in gain, not in decibels: from 1 to 0.1 it passes 0.55 at sample
    // 4800. Sample 9700 lies just past its end.
    helpers::setParameter (*processor, "output gain", -20.0f);
    const auto output = runMono (*processor, input, 480);

    EXPECT_NEAR (output[0], 0.5f * cabinetGainAt48k, 1.0e-4f);
    EXPECT_NEAR (output[4800], 0.5f * cabinetGainAt48k * 0.55f, 1.0e-4f); // halfway from 1 to 0.1
    EXPECT_NEAR (output[9700], 0.5f * cabinetGainAt48k * 0.1f, 1.0e-6f);
}

// Blocks of 1024 exceed the prepared 256 and must be handled as four pieces of 256. As the pieces
// match the other processor's blocks exactly, the outputs have to be identical and no tolerance is
// allowed.
TEST (Processing, OneLargeBlockEqualsFourPreparedBlocks)
{
    auto chunked = makeProcessor (standin::wavenetResources());
    auto blockwise = makeProcessor (standin::wavenetResources());
    for (auto* p : { chunked.get(), blockwise.get() })
        p->prepareToPlay (48000.0, 256);

    const auto input = helpers::guitarLike (48000.0, 8192);
    EXPECT_EQ (runMono (*chunked, input, 1024), runMono (*blockwise, input, 256));
}

TEST (Processing, BlockSizesDoNotChangeTheResultAtAnyRate)
{
    for (const auto rate : { 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto input = helpers::guitarLike (rate, 12000);
        auto reference = makeProcessor (standin::wavenetResources());
        reference->prepareToPlay (rate, 256);
        const auto expected = runMono (*reference, input, 256);
        // Two silent outputs would also match each other, so the reference must carry a signal
        // before it is used.
        EXPECT_GT (peak (expected), 1.0e-3f);

        // All are run on a preparation for 256: 1 is the smallest block, 7 and 333 do not line up
        // with 256, and 4097 is 16 * 256 + 1, which leaves a single sample over.
        for (const auto blockSize : { 1, 7, 333, 4097 })
        {
            SCOPED_TRACE (blockSize);
            auto processor = makeProcessor (standin::wavenetResources());
            processor->prepareToPlay (rate, 256);
            // Splits that differ from the reference may round differently, hence a small tolerance
            // instead of equality.
            EXPECT_LT (maxDifference (runMono (*processor, input, blockSize), expected), 1.0e-5f);
        }
    }
}

TEST (Processing, LargePreparedBlocksAtAnotherRate)
{
    auto processor = makeProcessor (standin::wavenetResources());
    processor->prepareToPlay (44100.0, 16384);
    auto reference = makeProcessor (standin::wavenetResources());
    reference->prepareToPlay (44100.0, 512);

    // Three prepared blocks, which are 96 blocks of 512 for the reference, so both processors play
    // the whole signal.
    const auto input = helpers::guitarLike (44100.0, 3 * 16384);
    const auto output = runMono (*processor, input, 16384);
    EXPECT_TRUE (allFiniteAndNormal (output));
    EXPECT_LT (maxDifference (output, runMono (*reference, input, 512)), 1.0e-5f);
}

TEST (Processing, UnusualRatesAndAMissingBlockSize)
{
    // A prepared block size of 0 must still give a working processor. Playback below uses blocks
    // of 512 in every case, which is more than the first three cases were prepared for.
    const struct { double rate; int blockSize; } cases[] = { { 8000.0, 64 }, { 11025.0, 0 }, { 44100.5, 300 }, { 192000.0, 2048 }, { 384000.0, 4096 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " / " + juce::String (c.blockSize));
        auto processor = makeProcessor();
        processor->prepareToPlay (c.rate, c.blockSize);
        const auto input = helpers::sine (200.0, c.rate, static_cast<int> (c.rate * 0.2), 0.5f);
        const auto output = runMono (*processor, input, 512);
        EXPECT_TRUE (allFiniteAndNormal (output));
        // Only the second half is examined, which leaves out the start-up of the rate conversion.
        // The threshold is a tenth of the level expected at 48 kHz, so this asks whether a signal
        // comes through and not how loud it is.
        EXPECT_GT (peak (slice (output, output.size() / 2, output.size())), 0.1f * 0.5f * cabinetGainAt48k);
    }
}

//==============================================================================
struct LayoutCase
{
    int numInputs, numOutputs;
};

class Layouts : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (Layouts, EveryOutputCarriesTheMonoResultOfTheInputMix)
{
    const auto [numInputs, numOutputs] = GetParam();
    auto reference = makeProcessor (standin::wavenetResources());
    // The layout has to be set before prepareToPlay, here and for the processor under test, so
    // that the preparation sees the final channel counts.
    helpers::setLayout (*reference, 1, 1);
    reference->prepareToPlay (48000.0, 256);

    auto processor = makeProcessor (standin::wavenetResources());
    helpers::setLayout (*processor, numInputs, numOutputs);
    processor->prepareToPlay (48000.0, 256);

    const auto input = helpers::guitarLike (48000.0, 4096);
    const auto expected = runMono (*reference, input, 256);
    const auto output = helpers::run (*processor, input, 256);
    // Checked first, because the loop below would pass without a complaint if channels were
    // absent.
    ASSERT_EQ (output.size(), static_cast<size_t> (numOutputs));
    for (const auto& channel : output)
        EXPECT_EQ (channel, expected);
}

// The generated names read 1In2Out and 2In2Out. Test names must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (Processing, Layouts, ::testing::Values (LayoutCase { 1, 2 }, LayoutCase { 2, 2 }),
                          [] (const auto& testInfo) { return std::to_string (testInfo.param.numInputs) + "In" + std::to_string (testInfo.param.numOutputs) + "Out"; });

// With 0.4 on the left and -0.2 on the right, the average is 0.1, whereas a plain sum would give
// 0.2. The buffer is processed in place, so both channels end up holding the same result.
TEST (Processing, StereoInputIsAveraged)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample (0, i, 0.4f);
        buffer.setSample (1, i, -0.2f);
    }
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    EXPECT_NEAR (buffer.getSample (0, 63), 0.1f * cabinetGainAt48k, 1.0e-6f);
    EXPECT_EQ (buffer.getSample (1, 63), buffer.getSample (0, 63));
}

TEST (Processing, NonFiniteInputSamplesCountAsSilence)
{
    auto processor = makeProcessor (standin::wavenetResources());
    auto reference = makeProcessor (standin::wavenetResources());
    for (auto* p : { processor.get(), reference.get() })
        p->prepareToPlay (48000.0, 256);

    auto input = helpers::guitarLike (48000.0, 8192);
    auto spoilt = input;
    // Two neighbouring samples in the first block and two single ones in later blocks, so a bad
    // value is met both at the start and with history already built up.
    const size_t spoiltAt[] = { 100, 101, 3000, 5000 };
    const float badValues[] = { std::nanf (""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), std::nanf ("") };
    for (size_t k = 0; k < std::size (spoiltAt); ++k)
    {
        spoilt[spoiltAt[k]] = badValues[k];
        // The reference gets a zero wherever the other signal is spoilt. Equal outputs then prove
        // that a bad sample is replaced by itself alone and that its neighbours and the rest of
        // the block are kept.
        input[spoiltAt[k]] = 0.0f;
    }

    const auto output = runMono (*processor, spoilt, 256);
    EXPECT_TRUE (allFiniteAndNormal (output));
    EXPECT_EQ (output, runMono (*reference, input, 256));
    // One NaN in a sum of squares would make a whole level reading NaN, so the meters are checked
    // apart from the audio.
    EXPECT_TRUE (std::isfinite (processor->getInputLevelDb()));
    EXPECT_TRUE (std::isfinite (processor->getOutputLevelDb()));
}

//==============================================================================
/** The delay of a smooth pulse through the processor, to a fraction of a sample (the peak of the
    cross-correlation, refined by a parabola). A smooth pulse, because above 48 kHz the
    resampler keeps every other sample only and a single-sample impulse may fall between them. */
double measuredDelay (EqAudioProcessor& processor, double rate)
{
    const auto length = static_cast<int> (rate * 0.1);
    // The pulse is a Gaussian with a standard deviation of a quarter of a millisecond: 12 samples
    // at 48 kHz, 24 at 96 kHz. Its centre at sample 2000 leaves room on both sides even at 22050
    // Hz, where the signal is 2205 samples long.
    const double centre = 2000.0, width = rate / 4000.0;
    std::vector<float> pulse (static_cast<size_t> (length));
    for (int i = 0; i < length; ++i)
        pulse[static_cast<size_t> (i)] = static_cast<float> (std::exp (-0.5 * std::pow ((i - centre) / width, 2.0)));
    const auto output = runMono (processor, pulse, 512);

    // Lags run from 0 to 399, so a delay of 400 samples or more cannot be found. Raise this count
    // if the latency ever grows that far.
    std::vector<double> correlation (400);
    for (size_t lag = 0; lag < correlation.size(); ++lag)
        for (size_t i = 0; i + lag < pulse.size(); ++i)
            correlation[lag] += static_cast<double> (pulse[i]) * output[i + lag];
    const auto best = static_cast<size_t> (std::max_element (correlation.begin(), correlation.end()) - correlation.begin());
    // At either end of the search one neighbour is absent, so the parabola cannot be fitted and
    // the whole lag is returned. A processor without delay takes this path with lag 0.
    if (best == 0 || best + 1 == correlation.size())
        return static_cast<double> (best);
    const auto before = correlation[best - 1], at = correlation[best], after = correlation[best + 1];
    // The vertex of the parabola through three points moves towards the larger neighbour. With 8,
    // 10 and 9 the shift is 0.5 * (8 - 9) / (8 - 20 + 9), about +0.17 samples.
    return static_cast<double> (best) + 0.5 * (before - after) / (before - 2.0 * at + after);
}

TEST (Processing, ReportedLatencyIsTheMeasuredDelay)
{
    for (const auto rate : { 48000.0, 22050.0, 44100.0, 88200.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto processor = makeProcessor();
        processor->prepareToPlay (rate, 512);
        if (rate == 48000.0)
        {
            EXPECT_EQ (processor->getLatencySamples(), 0);
        }
        // The reported latency is a whole number while the real delay may have a fraction.
        // Rounding can account for half a sample, which leaves a quarter for the measurement.
        EXPECT_NEAR (measuredDelay (*processor, rate), processor->getLatencySamples(), 0.75);
    }
}

//==============================================================================
struct PreparationCase
{
    double rate;
    int blockSize;
};

// GoogleTest prints the parameter through this operator when a case fails. It has to stay in the
// namespace of the type to be found.
std::ostream& operator<< (std::ostream& stream, const PreparationCase& c)
{
    return stream << c.rate << " Hz, blocks of " << c.blockSize;
}

class PreparationAgain : public ::testing::TestWithParam<PreparationCase>
{
};

/** The output after a preparation depends only on the settings and the input: a processor that
    played something else before, under other settings, sounds exactly like a new one. */
TEST_P (PreparationAgain, ForgetsWhatWasPlayedBefore)
{
    const auto [rate, blockSize] = GetParam();
    struct Settings
    {
        float amp, isAmp1;
    };
    // Called before each prepareToPlay, so the settings are starting values and no ramp or
    // crossfade is under way when the comparison begins.
    const auto apply = [] (EqAudioProcessor& p, Settings settings)
    {
        helpers::setParameter (p, "amp", settings.amp);
        helpers::setParameter (p, "is amp 1", settings.isAmp1);
    };
    // Both ways round: a new processor starts on amplifier 1, so only the second order differs
    // from it in the capture that was playing.
    const std::pair<Settings, Settings> changes[] = { { { 20.0f, 1.0f }, { 90.0f, 0.0f } }, { { 90.0f, 0.0f }, { 20.0f, 1.0f } } };
    const auto input = helpers::guitarLike (rate, static_cast<int> (rate * 0.5));

    for (const auto& [before, after] : changes)
    {
        SCOPED_TRACE ("from AMP " + std::to_string (before.amp) + " to " + std::to_string (after.amp));
        auto played = makeProcessor (standin::wavenetResources());
        apply (*played, before);
        played->prepareToPlay (rate, blockSize);
        // A length that leaves the rate converters part-way through their cycle of phases.
        runMono (*played, helpers::guitarLike (rate, 10007), blockSize);
        apply (*played, after);
        // The second preparation is the step under test: it must clear the history of models,
        // cabinets and rate converters, and must start on the new settings without blending from
        // the old ones.
        played->prepareToPlay (rate, blockSize);

        auto fresh = makeProcessor (standin::wavenetResources());
        apply (*fresh, after);
        fresh->prepareToPlay (rate, blockSize);
        EXPECT_EQ (played->getLatencySamples(), fresh->getLatencySamples());

        const auto expected = runMono (*fresh, input, blockSize);
        const auto output = runMono (*played, input, blockSize);
        // Guards against a comparison of silence with silence.
        ASSERT_GT (peak (expected), 1.0e-3f);
        const auto difference = maxDifference (output, expected);
        // Equality is exact, as both processors run the same arithmetic in the same blocks. The
        // difference is printed in decibels with a floor of -300, so that even a tiny residue gets
        // a readable size.
        EXPECT_EQ (difference, 0.0f) << "difference " << juce::Decibels::gainToDecibels (difference, -300.0f)
                                     << " dBFS against a peak of " << juce::Decibels::gainToDecibels (peak (expected)) << " dBFS";
    }
}

INSTANTIATE_TEST_SUITE_P (Processing, PreparationAgain,
                          ::testing::Values (PreparationCase { 44100.0, 64 }, PreparationCase { 44100.0, 333 }, PreparationCase { 44100.0, 2048 },
                                             PreparationCase { 48000.0, 64 }, PreparationCase { 48000.0, 333 },
                                             PreparationCase { 88200.0, 128 }, PreparationCase { 88200.0, 1000 },
                                             PreparationCase { 96000.0, 256 }, PreparationCase { 96000.0, 333 }),
                          [] (const auto& testInfo)
                          { return std::to_string (static_cast<int> (testInfo.param.rate)) + "HzBlock" + std::to_string (testInfo.param.blockSize); });

//==============================================================================
struct MeterCase
{
    float inputGainDb;
    float amplitude;
};

// Gives failure messages readable values for the gain and the amplitude.
std::ostream& operator<< (std::ostream& stream, const MeterCase& c)
{
    return stream << "input gain " << c.inputGainDb << " dB, sine of amplitude " << c.amplitude;
}

class InputGainMeters : public ::testing::TestWithParam<MeterCase>
{
};

/** A sine reads its RMS level plus the input gain (so a full-scale sine at 0 dB reads -3.01 dB);
    after silence both meters fall to the floor in half a second. */
TEST_P (InputGainMeters, ASineReadsItsLevelAfterTheInputGainAndSilenceFallsToTheFloorInHalfASecond)
{
    const auto [inputGainDb, amplitude] = GetParam();
    auto processor = makeProcessor();
    helpers::setParameter (*processor, "input gain", inputGainDb);
    processor->prepareToPlay (48000.0, 480);
    // A preparation puts both meters on their floor of -100 dB, before any block has been played.
    EXPECT_EQ (processor->getInputLevelDb(), -100.0f);
    EXPECT_EQ (processor->getOutputLevelDb(), -100.0f);

    runMono (*processor, helpers::sine (1000.0, 48000.0, 4800, amplitude), 480);
    // A sine's RMS is its peak divided by the square root of 2, which is 3.01 dB lower. For an
    // amplitude of 0.25 and a gain of +12 dB this gives -12.04 - 3.01 + 12 = -3.05 dB. A block of
    // 480 samples holds exactly ten periods of 1 kHz, so every block measures the same level.
    const auto expectedInputDb = juce::Decibels::gainToDecibels (amplitude) - 3.0103f + inputGainDb;
    EXPECT_NEAR (processor->getInputLevelDb(), expectedInputDb, 0.01f);
    const auto expectedOutputDb = expectedInputDb + juce::Decibels::gainToDecibels (cabinetGainAt48k);
    EXPECT_NEAR (processor->getOutputLevelDb(), expectedOutputDb, 0.01f);

    // The first silent block sets the fall's target; the meters reach the floor 0.5 s after it.
    const std::vector<float> silence (480, 0.0f);
    // A block lasts 10 ms. Block 1 sets the target, and blocks 2 to 51 are the 50 blocks, or 0.5
    // s, of the fall.
    for (int block = 1; block <= 51; ++block)
    {
        runMono (*processor, silence, 480);
        if (block == 26)
        {
            // After 25 of 50 steps the reading is midway in decibels between the start and -100,
            // so from -3.01 it stands at about -51.5. The fall takes the same time from any level,
            // which means that its speed depends on where it starts.
            EXPECT_NEAR (processor->getInputLevelDb(), (expectedInputDb - 100.0f) / 2.0f, 0.02f);
            EXPECT_NEAR (processor->getOutputLevelDb(), (expectedOutputDb - 100.0f) / 2.0f, 0.02f);
        }
        if (block == 50)
        {
            // One of the 50 steps is still to go, so the meter may not have reached the floor yet.
            EXPECT_GT (processor->getInputLevelDb(), -100.0f);
        }
    }
    EXPECT_EQ (processor->getInputLevelDb(), -100.0f);
    EXPECT_EQ (processor->getOutputLevelDb(), -100.0f);
}

INSTANTIATE_TEST_SUITE_P (Meters, InputGainMeters,
                          ::testing::Values (MeterCase { 0.0f, 1.0f }, MeterCase { -12.0f, 1.0f }, MeterCase { -5.5f, 0.5f },
                                             MeterCase { 12.0f, 0.25f }),
                          [] (const auto& testInfo)
                          {
                              // Only the gain goes into the name, in tenths of a decibel without
                              // sign or point: -5.5 becomes Minus55TenthsDb. Two cases with equal
                              // gain would therefore get the same name, which GoogleTest does not
                              // allow.
                              const auto gain = testInfo.param.inputGainDb;
                              return (gain < 0.0f ? "Minus" : "Plus") + std::to_string (static_cast<int> (std::abs (gain) * 10.0f)) + "TenthsDb";
                          });

TEST (Meters, RiseAtOnce)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 480);
    // A single 10 ms block has to bring the meter all the way up, as only the fall is gradual. An
    // amplitude of 0.1 is -20 dB, less 3.01 dB for the RMS.
    runMono (*processor, helpers::sine (1000.0, 48000.0, 480, 0.1f), 480);
    EXPECT_NEAR (processor->getInputLevelDb(), -23.0103f, 0.01f);
}

//==============================================================================
TEST (Tuner, OpeningMutesTheOutputWithinThirtyMillisecondsAndClosingBringsItBack)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 96);
    const auto input = std::vector<float> (4800, 0.5f);
    // 30 ms are 1440 samples. The gain already drops on the first sample, so the last step to zero
    // falls on index 1439, which is why the checks below use rampLength - 2 and rampLength - 1.
    const auto rampLength = static_cast<size_t> (48000.0 * 0.03);

    processor->tunerActive = true;
    processor->tunerMutesOutput = true;
    auto output = runMono (*processor, input, 96);
    EXPECT_GT (output[0], 0.0f);
    EXPECT_GT (output[rampLength - 2], 0.0f);
    EXPECT_EQ (peak (slice (output, rampLength - 1, output.size())), 0.0f);

    processor->tunerActive = false;
    processor->tunerMutesOutput = false;
    output = runMono (*processor, input, 96);
    // On the way back the first sample has made one step of 1440, about 0.07 % of the full level,
    // so the sound must not jump back in.
    EXPECT_LT (output[0], 0.5f * cabinetGainAt48k * 0.01f);
    for (size_t i = rampLength; i < output.size(); ++i)
        ASSERT_FLOAT_EQ (output[i], 0.5f * cabinetGainAt48k) << i;
}

TEST (Tuner, AnalysesTheRawInputOnlyWhileOpen)
{
    auto processor = makeProcessor();
    // The lowered input level tells the two measuring points apart: the raw tone has an RMS of
    // about 0.354, while after -12 dB it would be about 0.089.
    helpers::setParameter (*processor, "input gain", -12.0f);
    processor->prepareToPlay (48000.0, 256);
    const auto tone = helpers::sine (440.0, 48000.0, 24000, 0.5f);

    runMono (*processor, tone, 256);
    // A loud tone has just been played, so the absence of a signal here shows that the detector is
    // not fed while the tuner is closed.
    EXPECT_FALSE (processor->pitchDetector.reading().signalPresent);

    processor->tunerActive = true;
    runMono (*processor, tone, 256);
    const auto reading = processor->pitchDetector.reading();
    EXPECT_TRUE (reading.hasPitch);
    // 440 Hz is the A with MIDI note number 69, and the tone is exactly in tune, hence a deviation
    // close to 0 cents.
    EXPECT_EQ (reading.midiNote, 69);
    EXPECT_NEAR (reading.cents, 0.0f, 2.0f);
    EXPECT_NEAR (reading.rms, 0.5f / std::sqrt (2.0f), 0.02f); // before the input level

    // Reopened, it starts afresh instead of holding the last note.
    processor->tunerActive = false;
    // The processor has to run one block with the tuner closed, so that the reopening is a change
    // it can notice. Silence is used for both blocks because it holds no pitch: any note still
    // shown would be the old one.
    runMono (*processor, std::vector<float> (256, 0.0f), 256);
    processor->tunerActive = true;
    runMono (*processor, std::vector<float> (256, 0.0f), 256);
    EXPECT_FALSE (processor->pitchDetector.reading().hasPitch);
    EXPECT_EQ (processor->pitchDetector.reading().midiNote, -1);
}

TEST (Tuner, MutedFromThePreparationWhenTheTunerIsAlreadyOpen)
{
    auto processor = makeProcessor();
    // Both flags are set before the preparation, so the mute has to be complete from the first
    // sample. A 30 ms ramp would let sound through for longer than the 960 samples played here.
    processor->tunerActive = true;
    processor->tunerMutesOutput = true;
    processor->prepareToPlay (48000.0, 96);
    EXPECT_EQ (peak (runMono (*processor, std::vector<float> (960, 0.5f), 96)), 0.0f);
}

//==============================================================================
TEST (StartupFade, FadesInAfterEveryPreparationWhenSwitchedOn)
{
    // The second argument switches the fade on; the plain processor runs without it and serves as
    // the reference.
    auto fading = makeProcessor (standin::passThroughResources(), true);
    auto plain = makeProcessor();
    const auto input = std::vector<float> (24000, 0.5f);
    const auto fadeLength = static_cast<size_t> (48000.0 * 0.3);

    // The second round shows that the fade starts again with each preparation and not just with
    // the first.
    for (int preparation = 0; preparation < 2; ++preparation)
    {
        SCOPED_TRACE (preparation);
        for (auto* p : { fading.get(), plain.get() })
            p->prepareToPlay (48000.0, 480);
        const auto faded = runMono (*fading, input, 480);
        const auto reference = runMono (*plain, input, 480);

        EXPECT_LT (faded[0], reference[0] * 0.001f);
        // Half-way through the 14400 samples the gain is about one half, which is what a linear
        // fade gives. From sample 14400 on, the two outputs must be identical.
        EXPECT_NEAR (faded[fadeLength / 2], reference[fadeLength / 2] * 0.5f, reference[0] * 0.01f);
        EXPECT_EQ (slice (faded, fadeLength, faded.size()), slice (reference, fadeLength, reference.size()));
        EXPECT_FLOAT_EQ (reference[0], 0.5f * cabinetGainAt48k);
    }
}

//==============================================================================
TEST (AmplifierSwitch, AfterTheCrossfadeAndTheCabinetLengthTheOutputIsTheOtherAmplifiers)
{
    const double rate = 48000.0;
    auto switching = makeProcessor (standin::wavenetResources());
    auto onAmplifier2 = makeProcessor (standin::wavenetResources());
    helpers::setParameter (*onAmplifier2, "is amp 1", 0.0f);
    for (auto* p : { switching.get(), onAmplifier2.get() })
        p->prepareToPlay (rate, 256);

    const auto input = helpers::guitarLike (rate, 48000);
    // 4864 is 19 * 256, so the switch falls on a block boundary and both processors go on in step.
    const size_t switchAt = 4864;
    const auto before = runMono (*switching, slice (input, 0, switchAt), 256);
    const auto reference = runMono (*onAmplifier2, input, 256);
    // The two amplifiers must sound different to begin with, or the match after the switch would
    // prove nothing.
    EXPECT_GT (maxDifference (before, slice (reference, 0, switchAt)), 1.0e-3f);

    helpers::setParameter (*switching, "is amp 1", 0.0f);
    const auto after = runMono (*switching, slice (input, switchAt, input.size()), 256);
    // 9600 samples are the 0.2 s crossfade, and 8192 are the cabinet's length. Until both have
    // passed, the output may still carry traces of the first amplifier.
    const size_t settled = 9600 + 8192;
    const auto expected = slice (reference, switchAt, reference.size());
    // While the crossfade runs, the output must still differ from amplifier 2 alone.
    EXPECT_GT (maxDifference (slice (after, 0, 9600), slice (expected, 0, 9600)), 1.0e-3f);
    EXPECT_LT (maxDifference (slice (after, settled, after.size()), slice (expected, settled, expected.size())), 1.0e-6f);
    EXPECT_EQ (switching->getEngine().activeModelIndex, 28);
}

TEST (AmplifierSwitch, TheIncomingCabinetAlreadyHoldsTheInputFromBeforeTheSwitch)
{
    // Cabinet 2 delays by 480 samples: what it gives in the blend's first 480 samples is input
    // that only its history, kept while amplifier 1 played, can hold.
    const int delay = 480;
    auto processor = makeProcessor (standin::passThroughResources (delay));
    processor->prepareToPlay (48000.0, 256);
    // Fills the histories with a constant 0.5, so that every delayed sample has a known value.
    runMono (*processor, std::vector<float> (4096, 0.5f), 256);

    helpers::setParameter (*processor, "is amp 1", 0.0f);
    // From here on the input is silent. The outgoing cabinet has no delay and adds nothing, so all
    // that is heard must come from the incoming cabinet's history.
    const auto output = runMono (*processor, std::vector<float> (2048, 0.0f), 256);
    const auto blendSteps = 48000.0f * 0.2f;
    for (int i = 0; i < delay; ++i)
        ASSERT_NEAR (output[static_cast<size_t> (i)], static_cast<float> (i + 1) / blendSteps * 0.5f * cabinetGainAt48k, 1.0e-6f) << i;
    // After 480 samples the delayed input is silent too, so the output is exactly zero although
    // the blend is still running.
    EXPECT_EQ (peak (slice (output, delay, output.size())), 0.0f);
}

TEST (AmplifierSwitch, OutputStaysFiniteAndBoundedThroughRepeatedSwitches)
{
    auto processor = makeProcessor (standin::wavenetResources());
    processor->prepareToPlay (44100.0, 128);
    const auto input = helpers::guitarLike (44100.0, 44100);
    std::vector<float> output;
    // The integer division gives 344 whole blocks and leaves out the last 68 samples, so no slice
    // reaches past the input.
    for (int block = 0; block < 44100 / 128; ++block)
    {
        // 40 blocks of 128 samples last about 116 ms, which is shorter than the 0.2 s crossfade,
        // so each new switch arrives while the previous one is still blending. Block 0 already
        // switches, because a new processor starts on amplifier 1.
        if (block % 40 == 0)
            helpers::setParameter (*processor, "is amp 1", (block / 40) % 2 == 0 ? 0.0f : 1.0f);
        if (block % 25 == 0)
            helpers::setParameter (*processor, "amp", static_cast<float> ((block * 7) % 100));
        const auto part = runMono (*processor, slice (input, static_cast<size_t> (block) * 128, static_cast<size_t> (block + 1) * 128), 128);
        output.insert (output.end(), part.begin(), part.end());
    }
    EXPECT_TRUE (allFiniteAndNormal (output));
    EXPECT_LT (peak (output), 10.0f);
}

} // namespace
