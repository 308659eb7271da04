/*
 * Checks the container that runs a block function at a fixed 48 kHz inside a host running at
 * another rate. reset sets the host rate and latency; process then converts the input to the model
 * rate, hands it to the function in slices and converts the result back, giving as many samples as
 * it was given. The converters keep history and phase between calls, so the tests compare block
 * patterns, repeated resets and separate containers. Most signals go through run with the identity
 * function, which leaves the delay and error of the conversion alone.
 */
#include "dsp/ResamplingContainer.h"

#include "support/allocation_counter.h"
#include "support/test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Container = dsp::ResamplingContainer<double, 1, 12>;

constexpr double modelRate = 48000.0;
using signals::pi;
using signals::sine;

const Container::BlockFunction identity = [] (double** in, double** out, int n) { std::copy_n (in[0], n, out[0]); };

/** Runs the signal through the container in blocks of the given lengths, cycling through them. */
std::vector<double> run (Container& container, const std::vector<double>& signal, const std::vector<int>& blocks,
                         const Container::BlockFunction& function = identity)
{
    // Works on a copy of the signal, since process takes mutable pointers, and returns exactly as
    // many samples as it was given.
    std::vector<double> in = signal, out (signal.size(), 0.0);
    signals::for_each_block (signal.size(), blocks, [&] (size_t start, int n)
    {
        double* inputs[] = { in.data() + start };
        double* outputs[] = { out.data() + start };
        container.process (inputs, outputs, n, function);
    });
    return out;
}

/** Delay of a smooth pulse through the container, from the centroid of what comes out. */
double measuredDelay (double rate)
{
    Container container (modelRate);
    container.reset (rate);
    // The width grows with the rate, 12 samples at 48 kHz and 48 at 192 kHz, so the pulse lasts
    // equally long at every rate and keeps its energy at low frequencies. With its centre at 200
    // in 1000 samples there is room for the delay.
    const double centre = 200.0, width = rate / 4000.0;
    std::vector<double> pulse (1000);
    for (size_t n = 0; n < pulse.size(); ++n)
        pulse[n] = std::exp (-0.5 * std::pow ((static_cast<double> (n) - centre) / width, 2.0));

    const auto out = run (container, pulse, { 128 });
    double sum = 0.0, moment = 0.0;
    for (size_t n = 0; n < out.size(); ++n)
    {
        sum += out[n];
        moment += static_cast<double> (n) * out[n];
    }
    // Dividing by the sum makes the result independent of the converters' gain.
    return moment / sum - centre;
}

struct RateCase
{
    double rate;
    int prepopulated;  // zeros pushed into the up-converter by reset
    int latency;       // the true delay, rounded
};

// The true delay is the pre-population plus one input sample in each converter:
// zeros + 1 + rate / 48000 host samples.
const RateCase rateCases[] = {
    { 22050.0, 21, 22 }, { 32000.0, 24, 26 }, { 44100.0, 27, 29 }, { 48000.0, 29, 31 },
    { 88200.0, 39, 42 }, { 96000.0, 42, 45 }, { 176400.0, 65, 70 }, { 192000.0, 70, 75 },
};

// The delay before rounding, in host samples: at 44.1 kHz it is 27 + 1 + 0.919 = 28.919, which is
// reported as 29.
double exactDelay (const RateCase& c) { return c.prepopulated + 1.0 + c.rate / modelRate; }

TEST (ResamplingContainer, ReportedLatencyIsTheMeasuredDelay)
{
    for (const auto& c : rateCases)
    {
        Container container (modelRate);
        container.reset (c.rate);
        EXPECT_EQ (container.latencySamples(), c.latency) << c.rate;
        EXPECT_NEAR (measuredDelay (c.rate), exactDelay (c), 0.05) << c.rate;
    }
}

TEST (ResamplingContainer, RandomBlockLengthsGiveEveryOutputSampleAndReproduceASine)
{
    std::mt19937 random (7);
    // Lengths above 8192 are included on purpose, so that process also has to split calls; the
    // fixed lengths 1 and 8192 below make sure both edges occur.
    std::uniform_int_distribution<int> length (1, 16384);
    for (const auto& c : rateCases)
    {
        if (c.rate == 32000.0 || c.rate == 48000.0)
            continue; // six rates are plenty; 48 kHz is tested for exact reproduction
        std::vector<int> blocks (40);
        for (auto& b : blocks)
            b = length (random);
        blocks[1] = 1;
        blocks[2] = 8192;

        Container container (modelRate);
        container.reset (c.rate);
        const auto x = sine (1000.0, c.rate, static_cast<size_t> (3 * c.rate));

        // A message written to stderr while the blocks run fails the test, even if the samples
        // look right.
        testing::internal::CaptureStderr();
        const auto y = run (container, x, blocks);
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "") << c.rate;

        double worst = 0.0;
        // The first 200 samples are skipped because they hold the start-up, with delays of up to
        // 75. The reference uses the unrounded delay: at 44.1 kHz, taking 29 for 28.919 would
        // alone give an error of about 0.006, over the limit of 0.001.
        for (size_t n = 200; n < y.size(); ++n)
            worst = std::max (worst, std::abs (y[n] - 0.5 * std::sin (2.0 * pi * 1000.0 * (static_cast<double> (n) - exactDelay (c)) / c.rate)));
        EXPECT_LT (worst, 1e-3) << c.rate;
    }
}

TEST (ResamplingContainer, EqualRatesReproduceTheInputDelayed)
{
    Container container (modelRate);
    container.reset (modelRate);
    const auto x = signals::uniform_floats<double> (3000, 3, 1.0);

    const auto y = run (container, x, { 1, 700, 64, 8192 });
    const int delay = container.latencySamples();
    // At equal rates the delay is the whole number 29 + 1 + 1 = 31, so output can be matched to
    // input sample by sample, even for noise. Starting at the delay keeps the index from going
    // below zero.
    for (size_t n = static_cast<size_t> (delay); n < y.size(); ++n)
        ASSERT_NEAR (y[n], x[n - static_cast<size_t> (delay)], 1e-12) << n;
}

TEST (ResamplingContainer, LongCallsEqualCallsOfAtMost8192)
{
    for (double rate : { 22050.0, 44100.0, 192000.0 })
    {
        Container whole (modelRate), halves (modelRate);
        whole.reset (rate);
        halves.reset (rate);
        const auto x = sine (440.0, rate, 3 * 16384);
        // Exact equality: cutting a long call into pieces of 8192 must leave the converters in the
        // same state as separate calls would.
        EXPECT_EQ (run (whole, x, { 16384 }), run (halves, x, { 8192 })) << rate;
    }
}

TEST (ResamplingContainer, SlicesStayWithinTheEncapsulatedBlockTheModelIsSizedFor)
{
    for (const auto& c : rateCases)
    {
        Container container (modelRate);
        container.reset (c.rate);
        for (int n : { 1, 100, 8192, 20000 })
        {
            int longest = 0;
            const Container::BlockFunction probe = [&longest] (double** in, double** out, int m)
            {
                longest = std::max (longest, m);
                std::copy_n (in[0], m, out[0]);
            };
            run (container, std::vector<double> (static_cast<size_t> (n), 0.1), { n }, probe);
            // The model has to be sized for this bound. At 44.1 kHz, 8192 host samples come to
            // 8916.5 model samples, so 8917; a call of 20000 is split and has the same limit. At
            // 22.05 kHz a single host sample may give up to 3.
            EXPECT_LE (longest, static_cast<int> (std::ceil (std::min (n, 8192) * modelRate / c.rate))) << c.rate << " " << n;
        }
    }
}

TEST (ResamplingContainer, FractionalRateWarnsOnceForEachConverterAndConvertsAsTheWholeRate)
{
    Container fractional (modelRate), whole (modelRate);
    testing::internal::CaptureStderr();
    fractional.reset (44100.5);
    const std::string expected = "Expected long-like sample rate; got 44100.5 instead! Truncating...\n";
    // The message is expected twice, once for each of the two converters, and must match to the
    // character.
    EXPECT_EQ (testing::internal::GetCapturedStderr(), expected + expected);

    whole.reset (44100.0);
    EXPECT_EQ (fractional.latencySamples(), whole.latencySamples());
    const auto x = sine (1000.0, 44100.0, 20000);
    // The rate is cut to 44100, so both containers must give identical samples and not merely
    // similar ones.
    EXPECT_EQ (run (fractional, x, { 512 }), run (whole, x, { 512 }));
}

TEST (ResamplingContainer, ResetAtTheSameRateSilencesTheHistoryAndKeepsTheDelay)
{
    Container container (modelRate);
    container.reset (44100.0);
    run (container, sine (1000.0, 44100.0, 5000), { 333 });

    testing::internal::CaptureStderr();
    container.reset (44100.0);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ (container.latencySamples(), 29);
    // After a sine, an input of zeros must come out as exact zeros; any sample left in either
    // converter would show as a tail.
    const auto y = run (container, std::vector<double> (2000, 0.0), { 333 });
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (double s) { return s == 0.0; }));

    container.reset (96000.0);
    EXPECT_EQ (container.latencySamples(), 45);
}

TEST (ResamplingContainer, ResetAtTheSameRateBehavesAsANewContainer)
{
    for (const auto& c : rateCases)
    {
        Container used (modelRate), fresh (modelRate);
        used.reset (c.rate);
        // An odd count of samples leaves the converters part-way through their cycle of phases.
        run (used, sine (1000.0, c.rate, 5001), { 333 });
        used.reset (c.rate);
        fresh.reset (c.rate);
        // Equal latency alone would not reveal a leftover phase, so the samples are compared as
        // well.
        EXPECT_EQ (used.latencySamples(), fresh.latencySamples()) << c.rate;

        const auto x = sine (440.0, c.rate, 6000);
        EXPECT_EQ (run (used, x, { 256 }), run (fresh, x, { 256 })) << c.rate;
    }
}

TEST (ResamplingContainer, ZeroLengthBlockDoesNothing)
{
    Container container (modelRate);
    container.reset (44100.0);
    int calls = 0;
    const Container::BlockFunction counting = [&calls] (double**, double**, int) { ++calls; };
    double sample = 7.0;
    // One sample serves as input and output, so the final check that it is still 7.0 shows that
    // nothing was written.
    double* channels[] = { &sample };
    testing::internal::CaptureStderr();
    container.process (channels, channels, 0, counting);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (sample, 7.0);
}

TEST (ResamplingContainer, UnsupportedRatesAreRefusedAndLeaveSilence)
{
    // 7999 and 768001 lie just outside the accepted range; its ends, 8000 and 768000, are run
    // further down.
    for (double rate : { 0.0, -44100.0, 7999.0, 768001.0, 1e12, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        Container container (modelRate);
        EXPECT_THROW (container.reset (rate), std::runtime_error) << rate;
        // After the refused reset, process can still be called, and the input of ones does not
        // reach the output.
        const auto y = run (container, std::vector<double> (100, 1.0), { 100 });
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (double s) { return s == 0.0; })) << rate;
    }
    // A bad model rate is refused by the constructor with invalid_argument, whereas a bad host
    // rate makes reset throw runtime_error.
    EXPECT_THROW (Container (0.0), std::invalid_argument);
    EXPECT_THROW (Container (std::nan ("")), std::invalid_argument);

    for (double rate : { 8000.0, 768000.0 })
    {
        Container container (modelRate);
        container.reset (rate);
        const auto y = run (container, sine (300.0, rate, 20000), { 8192 });
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (double s) { return std::isfinite (s) && std::abs (s) < 0.6; })) << rate;
    }
}

TEST (ResamplingContainer, ConvertersBuiltOnManyThreadsAtOnceAgree)
{
    const auto x = sine (1000.0, 44100.0, 4000);
    // Sized before the threads start, so the references they hold stay valid. Each thread writes
    // only its own slot, and the results are read after all the joins.
    std::vector<std::vector<double>> results (8);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back ([&result, &x]
        {
            Container container (modelRate);
            container.reset (44100.0);
            result = run (container, x, { 256 });
        });
    for (auto& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_EQ (result, results[0]);
}

TEST (ResamplingContainer, ProcessAllocatesNothing)
{
    Container container (modelRate);
    container.reset (44100.0);
    // The buffers are made before counting starts, and process is called directly because run
    // allocates vectors of its own. The length 20000 takes the path that splits long calls.
    std::vector<double> in (20000, 0.25), out (20000);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };

    fixtures::AllocationCounter counter;
    for (int n : { 1, 128, 8192, 20000 })
        container.process (inputs, outputs, n, identity);
    EXPECT_EQ (counter.count(), 0u);
}

} // namespace
