/*
 * Checks the impulse response convolver by sending impulses and noise through it and comparing the
 * output with the taps or with a sum worked out directly. An object is built from samples and
 * their rate plus the processing rate, then prepared for a block size, then fed through process or
 * skipBlock. It carries input history from call to call, so several tests vary the block lengths
 * or compare two objects fed alike. The remaining tests cover refused input, extreme rates and
 * memory allocation.
 */
#include "dsp/ImpulseResponse.h"

#include "support/allocation_counter.h"
#include "support/test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

// Gives Gaussian noise under an exponential decay, the same for the same seed. The decay constant
// is length / 4 + 1 samples: with 24000 samples it is 6001, so at tap 8192 the envelope is still
// about 0.26 and a cut there is plain to see.
std::vector<float> randomResponse (size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    std::vector<float> samples (length);
    for (size_t k = 0; k < length; ++k)
        samples[k] = normal (random) * std::exp (-static_cast<float> (k) / static_cast<float> (length / 4 + 1));
    return samples;
}

/** The response's gain (-18 dB at 48 kHz, scaled by 48000 / rate) at the rates tested, worked out
    offline and written to the float's full precision. */
float gainAt (double rate)
{
    const std::pair<double, float> gains[] = { { 48000.0, 0.125892535f }, { 96000.0, 0.0629462674f }, { 44100.0, 0.137025893f } };
    for (const auto& [known, gain] : gains)
        if (rate == known)
            return gain;
    // ADD_FAILURE records the failure and lets the function go on to return a value; FAIL would
    // not compile here, as it returns void.
    ADD_FAILURE() << "no gain written down for " << rate;
    return 0.0f;
}

/** Runs the signal through in blocks of the given lengths (cycled) and returns channel 0. */
std::vector<double> convolve (dsp::ImpulseResponse& ir, const std::vector<double>& signal, const std::vector<int>& blocks)
{
    // The signal is copied because process takes pointers to mutable samples.
    std::vector<double> in = signal, out;
    signals::for_each_block (signal.size(), blocks, [&] (size_t start, int n)
    {
        double* inputs[] = { in.data() + start };
        double** outputs = ir.process (inputs, 1, static_cast<size_t> (n));
        // Copied out at once, so nothing here relies on the returned pointers after the next call
        // to process.
        out.insert (out.end(), outputs[0], outputs[0] + n);
    });
    return out;
}

std::vector<double> impulse (size_t length)
{
    std::vector<double> x (length, 0.0);
    // The length must be at least 1.
    x[0] = 1.0;
    return x;
}

TEST (ImpulseResponse, AnImpulseReturnsTheScaledResponseCutAt8192Taps)
{
    const dsp::ImpulseResponseData data { randomResponse (24000, 1), 48000.0 };
    const auto source = [&data] (size_t i) { return i < data.samples.size() ? static_cast<double> (data.samples[i]) : 0.0; };
    // At twice the rate even taps land on source samples, odd ones halfway between, where the
    // cubic gives (-p0 + 9 p1 + 9 p2 - p3) / 16.
    const auto halfway = [&source] (size_t i) { return (-(i > 0 ? source (i - 1) : 0.0) + 9.0 * source (i) + 9.0 * source (i + 1) - source (i + 2)) / 16.0; };
    const struct
    {
        double rate;
        std::function<double (size_t)> response;
        // A tolerance of 0 demands the exact value. That works at 48 kHz, where each tap is a
        // source sample times the gain in single precision; the interpolated taps at 96 kHz may
        // round differently.
        double tolerance;
    } cases[] = {
        { 48000.0, source, 0.0 },
        { 96000.0, [&] (size_t k) { return k % 2 == 0 ? source (k / 2) : halfway (k / 2); }, 1e-7 },
    };
    for (const auto& c : cases)
    {
        dsp::ImpulseResponse ir (data, c.rate);
        ir.prepare (512);
        // 9000 samples leave 808 after the last possible tap. The source is far longer than 8192
        // samples at either rate, so the zeros there come from the cut and not from the response
        // running out.
        const auto y = convolve (ir, impulse (9000), { 512 });
        for (size_t k = 0; k < 8192; ++k)
            ASSERT_NEAR (y[k], gainAt (c.rate) * static_cast<float> (c.response (k)), c.tolerance) << c.rate << " " << k;
        for (size_t k = 8192; k < y.size(); ++k)
            ASSERT_EQ (y[k], 0.0) << c.rate << " " << k;
    }
}

// Tap 0 lies at source position 0 whatever the ratio of the rates, so no interpolation touches it
// and the comparison can be exact.
TEST (ImpulseResponse, At44100TheFirstOutputIsTheFirstSourceSampleScaled)
{
    const dsp::ImpulseResponseData data { randomResponse (24000, 3), 48000.0 };
    dsp::ImpulseResponse ir (data, 44100.0);
    ir.prepare (64);
    const auto y = convolve (ir, impulse (64), { 64 });
    EXPECT_EQ (y[0], static_cast<double> (gainAt (44100.0) * data.samples[0]));
}

TEST (ImpulseResponse, RandomBlocksAcrossHistoryRewindsMatchADoublePrecisionConvolution)
{
    const dsp::ImpulseResponseData data { randomResponse (300, 4), 48000.0 };
    dsp::ImpulseResponse ir (data, 48000.0);
    ir.prepare (64);

    std::mt19937 random (5);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    // Lengths stay within the 64 samples prepared, since a longer block drops the history.
    std::uniform_int_distribution<int> length (1, 64);
    std::vector<double> x (30000);
    for (auto& s : x)
        s = uniform (random);
    std::vector<int> blocks (97);
    for (auto& b : blocks)
        b = length (random);

    const auto y = convolve (ir, x, blocks); // the history of 2990 samples rewinds about ten times
    const double gain = gainAt (48000.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double expected = 0.0;
        // The bound k <= n treats the input before the first sample as silence. The input is
        // rounded to float first, as the expected value allows for single-precision history, while
        // the sum itself runs in double.
        for (size_t k = 0; k < data.samples.size() && k <= n; ++k)
            expected += gain * data.samples[k] * static_cast<double> (static_cast<float> (x[n - k]));
        ASSERT_NEAR (y[n], expected, 2e-5) << n;
    }
}

// At 44.1 kHz the 2000 samples become about 1838 taps, a little over 14 blocks of 128. The first
// block processed after the 100 skipped ones therefore depends on input seen only by skipBlock,
// and it must match the object that processed everything, bit for bit.
TEST (ImpulseResponse, SkippingBlocksKeepsTheHistoryCurrent)
{
    const dsp::ImpulseResponseData data { randomResponse (2000, 6), 48000.0 };
    dsp::ImpulseResponse always (data, 44100.0), skipping (data, 44100.0);
    always.prepare (128);
    skipping.prepare (128);

    std::mt19937 random (8);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<double> block (128);
    for (int b = 0; b < 300; ++b)
    {
        for (auto& s : block)
            s = uniform (random);
        double* inputs[] = { block.data() };
        const double* expected = always.process (inputs, 1, block.size())[0];
        if (b < 100)
        {
            skipping.skipBlock (inputs, block.size());
            continue;
        }
        const double* got = skipping.process (inputs, 1, block.size())[0];
        for (size_t i = 0; i < block.size(); ++i)
            ASSERT_EQ (got[i], expected[i]) << b << " " << i;
    }
}

TEST (ImpulseResponse, EveryOutputChannelCarriesChannelZero)
{
    dsp::ImpulseResponse ir ({ randomResponse (50, 9), 48000.0 }, 48000.0);
    ir.prepare (32);
    // The 5.0 in the other inputs would make their outputs differ from channel 0 if a channel were
    // computed from its own input.
    std::vector<double> x (32, 0.0), unused (32, 5.0);
    x[3] = 1.0;
    double* inputs[] = { x.data(), unused.data(), unused.data() };
    double** outputs = ir.process (inputs, 3, 32);
    for (int c = 1; c < 3; ++c)
        for (size_t i = 0; i < 32; ++i)
            ASSERT_EQ (outputs[c][i], outputs[0][i]);
    // Guards against outputs that agree only because they are all zero; the impulse at sample 3
    // brings out the first tap there.
    EXPECT_NE (outputs[0][3], 0.0);
}

// With 40 taps, the 16 ones fed first would still sound in the next block if the history survived.
// Equality with a fresh object given the same oversized block shows that they are dropped.
TEST (ImpulseResponse, ABlockLongerThanPreparedStartsFromSilence)
{
    dsp::ImpulseResponse ir ({ randomResponse (40, 10), 48000.0 }, 48000.0);
    ir.prepare (16);
    convolve (ir, std::vector<double> (16, 1.0), { 16 });

    dsp::ImpulseResponse fresh ({ randomResponse (40, 10), 48000.0 }, 48000.0);
    fresh.prepare (16);
    const auto x = impulse (1000);
    EXPECT_EQ (convolve (ir, x, { 1000 }), convolve (fresh, x, { 1000 }));
}

TEST (ImpulseResponse, RefusesWhatCannotBeConvolved)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        dsp::ImpulseResponseData data;
        double rate;
    } cases[] = {
        { { {}, 48000.0 }, 48000.0 },          // no tap at all
        { { { 0.5f, nan }, 48000.0 }, 48000.0 },
        { { { 0.5f }, 0.0 }, 48000.0 },
        { { { 0.5f }, 48000.0 }, -44100.0 },   // would step backwards for ever
        { { { 0.5f }, 48000.0 }, static_cast<double> (nan) },
    };
    for (const auto& c : cases)
        EXPECT_THROW (dsp::ImpulseResponse (c.data, c.rate), std::invalid_argument);

    dsp::ImpulseResponse single ({ { 0.5f }, 48000.0 }, 48000.0);
    single.prepare (8);
    std::vector<double> x (8, 1.0);
    double* inputs[] = { x.data() };
    // Having no channel is refused by process and not by the constructor. The object stays usable:
    // the next line runs blocks of 3, 3 and 2 samples through it.
    EXPECT_THROW (single.process (inputs, 0, 8), std::runtime_error);
    EXPECT_EQ (convolve (single, x, { 3 }), std::vector<double> (8, static_cast<double> (gainAt (48000.0) * 0.5f)));
}

TEST (ImpulseResponse, ExtremeRatesGiveABoundedResponse)
{
    const dsp::ImpulseResponseData data { randomResponse (24000, 11), 48000.0 };
    // At 1 Hz one tap spans 48000 source samples, more than the whole response. At 1e9 Hz the
    // response would need 5e8 taps, and the 8192 kept cover less than one source sample.
    for (double rate : { 1.0, 8000.0, 768000.0, 1e9 })
    {
        dsp::ImpulseResponse ir (data, rate);
        ir.prepare (64);
        const auto y = convolve (ir, impulse (9000), { 64 });
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (double s) { return std::isfinite (s); })) << rate;
        EXPECT_TRUE (std::all_of (y.begin() + 8192, y.end(), [] (double s) { return s == 0.0; })) << rate;
    }
}

TEST (ImpulseResponse, ProcessAndSkipAllocateNothingWithinThePreparedSize)
{
    dsp::ImpulseResponse ir ({ randomResponse (24000, 12), 48000.0 }, 96000.0);
    ir.prepare (256);
    std::vector<double> x (256, 0.1);
    double* inputs[] = { x.data() };

    // Counting starts after construction, prepare and the vector, which may allocate.
    fixtures::AllocationCounter counter;
    for (int b = 0; b < 200; ++b)
    {
        // As 37 and 256 share no factor, the 200 lengths all differ: 1, 38, 75 and so on, with the
        // full 256 reached at b = 83.
        const size_t n = static_cast<size_t> (1 + (b * 37) % 256);
        if (b % 3 == 0)
            ir.skipBlock (inputs, n);
        else
            ir.process (inputs, 1, n);
    }
    EXPECT_EQ (counter.count(), 0u);
}

} // namespace
