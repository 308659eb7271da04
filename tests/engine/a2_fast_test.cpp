/*
 * Checks the fixed-shape WaveNet engine against a slow double-precision version written from the
 * equations, and then its behaviour around blocks, sizes and memory. Models are built from a JSON
 * document holding one flat list of weights, and reference_output() reads that list in the
 * engine's order, so a change of layout has to be made there too. The reference starts from an
 * empty history, which is why the tests that use it switch prewarming off before reset().
 */
#include "engine/a2_fast/a2_fast.h"
#include "engine/loader/model_file.h"

#include "support/allocation_counter.h"
#include "support/model_fixtures.h"
#include "support/model_runs.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{

using tone::json;
using signals::run_model;
using signals::rms;
using signals::noisy_sine;

/** The fixed-shape WaveNet written out directly from its equations, over a whole signal at once. */
std::vector<double> reference_output (int C, const std::vector<float>& weights, const std::vector<double>& signal)
{
    size_t cursor = 0;
    // at() throws when the list is too short, and the check after the last read catches a list
    // that is too long. Together they tie the reference to the exact weight count.
    auto next = [&] { return static_cast<double> (weights.at (cursor++)); };
    const auto n = signal.size();

    std::vector<double> x (n);
    // Narrowed to float first, so the reference starts from the rounded input while all later sums
    // are in double.
    for (size_t t = 0; t < n; ++t)
        x[t] = static_cast<float> (signal[t]);

    std::vector<std::vector<double>> stream (n, std::vector<double> (static_cast<size_t> (C)));
    // Collects every layer's activations, so it has to start from zero. The stream, in contrast,
    // is passed on from layer to layer.
    std::vector<std::vector<double>> head (n, std::vector<double> (static_cast<size_t> (C), 0.0));
    std::vector<double> rechannel (static_cast<size_t> (C));
    for (auto& r : rechannel)
        r = next();
    for (size_t t = 0; t < n; ++t)
        for (int c = 0; c < C; ++c)
            stream[t][static_cast<size_t> (c)] = x[t] * rechannel[static_cast<size_t> (c)];

    for (int layer = 0; layer < 23; ++layer)
    {
        const auto index = static_cast<size_t> (layer);
        // Taken from the engine's own tables, so this comparison can't reveal a wrong entry in
        // them.
        const int k = tone::wavenet::a2_fast::a2_kernel_sizes[index], d = tone::wavenet::a2_fast::a2_dilations[index];
        // w[o][i][j]: output o, input i, tap j (tap j looks (k - 1 - j) * d back).
        std::vector<double> w (static_cast<size_t> (C * C * k)), bias (static_cast<size_t> (C)), mixin (static_cast<size_t> (C));
        std::vector<double> l1 (static_cast<size_t> (C * C)), l1_bias (static_cast<size_t> (C));
        // The order of these reads is the weight layout: convolution, its bias, the input mix-in,
        // then the 1x1 matrix and its bias.
        for (auto& v : w) v = next();
        for (auto& v : bias) v = next();
        for (auto& v : mixin) v = next();
        for (auto& v : l1) v = next();
        for (auto& v : l1_bias) v = next();

        // Residual sums go into a copy, because later frames still have to read this layer's
        // unchanged input through their delayed taps.
        auto next_stream = stream;
        for (size_t t = 0; t < n; ++t)
        {
            std::vector<double> a (static_cast<size_t> (C));
            for (int o = 0; o < C; ++o)
            {
                double z = bias[static_cast<size_t> (o)] + mixin[static_cast<size_t> (o)] * x[t];
                for (int i = 0; i < C; ++i)
                    for (int j = 0; j < k; ++j)
                    {
                        // Signed arithmetic, since the index goes below zero near the start. With
                        // k = 3 and d = 2, frame 1 would look at frames -3, -1 and 1, and the
                        // first two count as silence.
                        const long past = static_cast<long> (t) - static_cast<long> ((k - 1 - j) * d);
                        if (past >= 0)
                            z += w[static_cast<size_t> ((o * C + i) * k + j)] * stream[static_cast<size_t> (past)][static_cast<size_t> (i)];
                    }
                // A leaky rectifier: negative values keep a hundredth of their size. The head
                // takes this result before the 1x1 matrix is applied.
                a[static_cast<size_t> (o)] = z >= 0 ? z : 0.01 * z;
                head[t][static_cast<size_t> (o)] += a[static_cast<size_t> (o)];
            }
            for (int o = 0; o < C; ++o)
            {
                double r = l1_bias[static_cast<size_t> (o)];
                for (int i = 0; i < C; ++i)
                    r += l1[static_cast<size_t> (o * C + i)] * a[static_cast<size_t> (i)];
                next_stream[t][static_cast<size_t> (o)] += r;
            }
        }
        stream = std::move (next_stream);
    }

    // The head is a plain 16-tap filter over the summed activations, without dilation; the last
    // tap reads the current frame.
    std::vector<double> head_taps (static_cast<size_t> (16 * C)); // [c][j]
    for (auto& v : head_taps) v = next();
    const double head_bias = next();
    const double head_scale = next();
    EXPECT_EQ (cursor, weights.size());

    std::vector<double> y (n);
    for (size_t t = 0; t < n; ++t)
    {
        double sum = head_bias;
        for (int c = 0; c < C; ++c)
            for (int j = 0; j < 16; ++j)
            {
                const long past = static_cast<long> (t) - (15 - j);
                if (past >= 0)
                    sum += head_taps[static_cast<size_t> (c * 16 + j)] * head[static_cast<size_t> (past)][static_cast<size_t> (c)];
            }
        // The scale applies to the bias as well, because the sum starts from it.
        y[t] = sum * head_scale;
    }
    return y;
}


std::unique_ptr<tone::DSP> build (int C, const std::vector<float>& weights)
{
    return tone::create_model_from_json (fixtures::a2_document (C, weights));
}


TEST (A2Fast, WeightStreamCounts)
{
    struct Case
    {
        int channels, count;
        const char* message; // null: accepted
    };
    // The right count for C channels is C + 156 * C * C + 23 * (C * C + 3 * C) + 16 * C + 2, where
    // 156 is the sum of the kernel sizes. For C = 3 that is 3 + 1404 + 414 + 50 = 1871, and for C
    // = 8 it is 12146. The number in the message is the surplus of weights: 12150 - 12146 = 4.
    const Case cases[] = {
        { 3, 1871, nullptr },
        { 8, 12146, nullptr },
        { 8, 12145, "A2FastModel: weight stream exhausted" },
        { 8, 12147, "A2FastModel: weight stream has 1 trailing bytes" },
        { 8, 12150, "A2FastModel: weight stream has 4 trailing bytes" },
        { 8, 0, "A2FastModel: weight stream exhausted" },
        { 3, 1872, "A2FastModel: weight stream has 1 trailing bytes" },
    };
    for (const auto& c : cases)
    {
        const std::vector<float> weights (static_cast<size_t> (c.count), 0.01f);
        try
        {
            const auto model = build (c.channels, weights);
            // Reached only when the model was accepted, so a case that should have been refused
            // fails here.
            EXPECT_EQ (c.message, nullptr) << c.count;
            // The same for 3 and 8 channels, so it must not depend on the width.
            EXPECT_EQ (model->prewarm_sample_count(), 6346);
        }
        catch (const std::runtime_error& e)
        {
            ASSERT_NE (c.message, nullptr) << c.count << ": " << e.what();
            EXPECT_STREQ (e.what(), c.message);
        }
    }
}

TEST (A2Fast, MatchesTheDirectEquationsAcrossIrregularBlocksAndRingWraps)
{
    for (int C : { 3, 8 })
    {
        const auto weights = fixtures::random_a2_weights (C, 11u + static_cast<unsigned> (C));
        const auto signal = noisy_sine (9000, 5);
        const auto expected = reference_output (C, weights, signal);

        auto model = build (C, weights);
        // Has to come before reset(), which would otherwise run the prewarm and leave a history
        // that the reference lacks.
        model->set_prewarm_on_reset (false);
        model->reset (48000.0, 256);
        // Odd block sizes up to the maximum; 9000 frames wrap the 256-frame rings many times.
        const auto actual = run_model (*model, signal, { 1, 77, 256, 3, 128, 200, 255, 17 });

        // Relative to the signal's own level, with a small floor so that a quiet signal doesn't
        // demand more than float precision can give.
        const double tolerance = 1e-5 * rms (expected) + 1e-7;
        ASSERT_GT (rms (expected), 1e-3) << "fixture too quiet to show anything";
        for (size_t t = 0; t < signal.size(); ++t)
            ASSERT_NEAR (actual[t], expected[t], tolerance) << "C = " << C << ", frame " << t;
    }
}

TEST (A2Fast, OutputDoesNotDependOnBlockSize)
{
    const auto weights = fixtures::random_a2_weights (8, 21);
    const auto signal = noisy_sine (6000, 9);
    auto small = build (8, weights);
    auto large = build (8, weights);
    // Both are prepared for 512 frames, so the one difference left is how many frames each call
    // brings.
    small->reset (48000.0, 512);
    large->reset (48000.0, 512);
    const auto a = run_model (*small, signal, { 64 });
    const auto b = run_model (*large, signal, { 512 });
    const double tolerance = 1e-6 * rms (a);
    for (size_t t = 0; t < signal.size(); ++t)
        ASSERT_NEAR (a[t], b[t], tolerance) << t;
}

TEST (A2Fast, PrewarmReachesTheSteadyResponseToSilence)
{
    auto model = build (8, fixtures::random_a2_weights (8, 4));
    model->reset (48000.0, 128);
    const std::vector<double> silence (1024, 0.0);
    const auto out = run_model (*model, silence, { 128 });
    // Biases can make the answer to silence a constant other than zero, so the samples are
    // compared with the first one. A prewarm that was too short would show as a drift while old
    // history runs out.
    for (double y : out)
        ASSERT_NEAR (y, out.front(), 1e-6 * std::max (1.0, std::fabs (out.front())));
}

TEST (A2Fast, OversizedBlockRunsInPreparedPieces)
{
    const auto weights = fixtures::random_a2_weights (8, 6);
    const auto signal = noisy_sine (300, 2);

    auto model = build (8, weights);
    model->reset (48000.0, 128);
    // The second block exceeds the prepared 128 and has to be split into 128 + 108. The prepared
    // size stays as it was, and the result must equal those pieces bit for bit.
    const auto oversized = run_model (*model, signal, { 64, 236 });
    EXPECT_EQ (model->get_max_buffer_size(), 128);

    auto pieces = build (8, weights);
    pieces->reset (48000.0, 128);
    EXPECT_EQ (oversized, run_model (*pieces, signal, { 64, 128, 108 }));
}

TEST (A2Fast, ProcessWithoutResetSizesItself)
{
    const auto weights = fixtures::random_a2_weights (3, 12);
    const auto signal = noisy_sine (700, 3);
    auto unprepared = build (3, weights);
    // The first call comes without any reset(), so the model has to take its size from the block.
    const auto first = run_model (*unprepared, signal, { 700 });
    EXPECT_EQ (unprepared->get_max_buffer_size(), 700);

    auto prepared = build (3, weights);
    // Without this the two could differ: sizing on demand starts from an empty history, not a
    // prewarmed one.
    prepared->set_prewarm_on_reset (false);
    prepared->reset (48000.0, 700);
    EXPECT_EQ (first, run_model (*prepared, signal, { 700 }));
}

TEST (A2Fast, NegativeSizesCountAsZero)
{
    const auto weights = fixtures::random_a2_weights (8, 2);
    auto model = build (8, weights);
    model->set_prewarm_on_reset (false);
    model->reset (48000.0, -100);
    EXPECT_EQ (model->get_max_buffer_size(), 0);
    const auto signal = noisy_sine (64, 1);
    const auto out = run_model (*model, signal, { 64 });
    // From a prepared size of 0 the model grows to fit the block, whereas a model with a size of
    // its own keeps it and splits the block.
    EXPECT_EQ (model->get_max_buffer_size(), 64);

    // Sized on demand from nothing, it still computes the direct equations from silence.
    const auto expected = reference_output (8, weights, signal);
    for (size_t t = 0; t < signal.size(); ++t)
        ASSERT_NEAR (out[t], expected[t], 1e-5 * rms (expected) + 1e-7) << "frame " << t;
}

TEST (A2Fast, ProcessAllocatesNothingWithinThePreparedSize)
{
    for (int C : { 3, 8 })
    {
        auto model = build (C, fixtures::random_a2_weights (C, 8));
        // May allocate, as may the vectors below; all of that has to be done before the counter
        // starts.
        model->reset (48000.0, 512);
        std::vector<double> in (512, 0.1), out (512);
        double* inputs[] = { in.data() };
        double* outputs[] = { out.data() };

        const fixtures::AllocationCounter counter;
        // The largest block equals the prepared size. Zero and negative counts are included
        // because they too must return without allocating.
        for (int n : { 512, 1, 100, 511, 0, -3 })
            model->process (inputs, outputs, n);
        EXPECT_EQ (counter.count(), 0u) << "C = " << C;
    }
}

} // namespace
