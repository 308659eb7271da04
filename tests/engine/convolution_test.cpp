/*
 * Checks pointwise and dilated convolutions, the matrix products for them and the ring buffer
 * against hand-made cases and a plain double-precision reference. A layer is used in a fixed
 * order: construct it, load its weights through a cursor, set the largest block size, then process
 * blocks no longer than that and read the output before the next call. Random weights and input go
 * both to the reference and to a streaming helper, which feeds the same signal in varied block
 * lengths and counts allocations. The results must agree within a tolerance that follows the
 * number of terms, while cases with small whole numbers must match exactly.
 */
#include "engine/layers/conv1x1.h"
#include "engine/layers/dilated_conv1d.h"
#include "engine/layers/ring_buffer.h"

#include "support/allocation_counter.h"
#include "support/test_signals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

using tone::Conv1x1;
using tone::DilatedConv1d;
using tone::WeightCursor;

template <typename Build>
std::string construction_error (Build build)
{
    // Only std::runtime_error is turned into text. Any other exception type leaves the helper and
    // fails the test, so the table also fixes the type that is thrown.
    try
    {
        build();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no error";
}

TEST (Convolution, ConstructionChecks)
{
    // The two last cases bracket the limit on the lookback: 2 x 2^30 = 2147483648 no longer fits a
    // signed 32-bit int yet must be reported correctly, and 2 x 2^23 = 16777216 equals the limit
    // and is accepted. Where neither channel count divides by the groups, as with 5 and 6 over 4,
    // the input count is reported.
    const std::pair<std::string, std::string> cases[] = {
        { construction_error ([] { Conv1x1 (5, 4, true, 2); }), "in_channels (5) must be divisible by numGroups (2)" },
        { construction_error ([] { Conv1x1 (4, 6, false, 4); }), "out_channels (6) must be divisible by numGroups (4)" },
        { construction_error ([] { Conv1x1 (5, 6, false, 4); }), "in_channels (5) must be divisible by numGroups (4)" },
        { construction_error ([] { Conv1x1 (4, 4, false, 0); }), "numGroups (0) must be at least 1" },
        { construction_error ([] { Conv1x1 (4, 4, false, -2); }), "numGroups (-2) must be at least 1" },
        { construction_error ([] { Conv1x1 (-3, 4, false, 1); }), "in_channels (-3) must not be negative" },
        { construction_error ([] { Conv1x1 (3, -4, false, 1); }), "out_channels (-4) must not be negative" },
        { construction_error ([] { DilatedConv1d (5, 4, 3, true, 1, 2); }), "in_channels (5) must be divisible by numGroups (2)" },
        { construction_error ([] { DilatedConv1d (4, 4, 3, true, 1, 0); }), "numGroups (0) must be at least 1" },
        { construction_error ([] { DilatedConv1d (4, 4, 0, true, 1, 1); }), "kernel_size (0) must be at least 1" },
        { construction_error ([] { DilatedConv1d (4, 4, -2, true, 1, 1); }), "kernel_size (-2) must be at least 1" },
        { construction_error ([] { DilatedConv1d (4, 4, 3, true, -1, 1); }), "dilation (-1) must be at least 1" },
        { construction_error ([] { DilatedConv1d (4, 4, 3, true, 0, 1); }), "dilation (0) must be at least 1" },
        { construction_error ([] { DilatedConv1d (1, 1, 3, true, 1 << 30, 1); }), "(kernel_size - 1) x dilation (2147483648) exceeds 16777216 frames" },
        { construction_error ([] { DilatedConv1d (1, 1, 3, true, 1 << 23, 1); }), "no error" },
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ (actual, expected);
}

TEST (Convolution, Conv1x1WeightOrderAndCounts)
{
    struct Case
    {
        int in, out;
        bool bias;
        int groups;
        size_t count;
    };
    const Case cases[] = { { 3, 3, false, 3, 3 }, { 3, 3, false, 1, 9 }, { 4, 6, true, 2, 18 }, { 1, 1, true, 1, 2 } };
    for (const auto& c : cases)
    {
        // Five surplus weights show that the layer stops at its own count, in x out / groups plus
        // one bias per output, and not at the end of the list. For 4 in, 6 out and 2 groups that
        // is 12 + 6 = 18.
        std::vector<float> weights (c.count + 5);
        for (size_t i = 0; i < weights.size(); ++i)
            weights[i] = static_cast<float> (i + 1);
        WeightCursor cursor (weights);
        Conv1x1 conv (c.in, c.out, c.bias, c.groups);
        conv.set_weights (cursor);
        EXPECT_EQ (cursor.consumed(), c.count) << c.in << " " << c.out << " " << c.groups;
    }

    // Groups 2, 4 in, 6 out: weights 1..12 fill the diagonal blocks row by row, then bias 13..18.
    std::vector<float> weights (18);
    for (size_t i = 0; i < weights.size(); ++i)
        weights[i] = static_cast<float> (i + 1);
    WeightCursor cursor (weights);
    Conv1x1 conv (4, 6, true, 2);
    conv.set_weights (cursor);
    conv.set_max_buffer_size (4);
    // Frame i of the identity holds a one in channel i alone, so output column i is column i of
    // the weight matrix plus the bias. That exposes the whole matrix in one call.
    conv.process (Eigen::MatrixXf::Identity (4, 4), 4);
    Eigen::MatrixXf expected (6, 4);
    expected << 1, 2, 0, 0,
                3, 4, 0, 0,
                5, 6, 0, 0,
                0, 0, 7, 8,
                0, 0, 9, 10,
                0, 0, 11, 12;
    // The bias is added to every frame, so output 0 at frame 0 is 1 + 13 = 14. Whole numbers this
    // small are exact in float, which permits the exact comparison.
    expected.colwise() += Eigen::VectorXf::LinSpaced (6, 13, 18);
    EXPECT_EQ (conv.get_output(), expected);

    // Depthwise: one gain per channel.
    const std::vector<float> gains { 2, 3, 4 };
    WeightCursor gain_cursor (gains);
    Conv1x1 depthwise (3, 3, false, 3);
    depthwise.set_weights (gain_cursor);
    depthwise.set_max_buffer_size (2);
    Eigen::MatrixXf input (3, 2);
    input << 1, -1, 2, -2, 3, -3;
    depthwise.process (input, 2);
    Eigen::MatrixXf scaled (3, 2);
    scaled << 2, -2, 6, -6, 12, -12;
    EXPECT_EQ (depthwise.get_output(), scaled);
}

TEST (Convolution, ImpulseThroughDilatedTaps)
{
    const std::vector<float> weights { 0.5f, -2.0f, 3.0f }; // a, b, c
    for (const std::vector<int>& split : std::vector<std::vector<int>> { { 16 }, { 1 }, { 2 }, { 3 }, { 7 }, { 5, 1, 10 } })
    {
        // A new layer for each split starts with silent history, so the results may differ only
        // through the block lengths.
        DilatedConv1d conv (1, 1, 3, false, 2, 1);
        WeightCursor cursor (weights);
        conv.set_weights (cursor);
        conv.set_max_buffer_size (16);
        std::vector<float> out;
        Eigen::MatrixXf block (1, 16);
        int frame = 0;
        for (size_t b = 0; frame < 16; ++b)
        {
            // The lengths repeat until 16 frames are done and the last is cut to fit: a split of 7
            // runs as 7, 7 and 2. Columns of the block past n keep older values, which process
            // must not use.
            const int n = std::min (split[b % split.size()], 16 - frame);
            for (int t = 0; t < n; ++t)
                block (0, t) = frame + t == 0 ? 1.0f : 0.0f;
            conv.process (block, n);
            for (int t = 0; t < n; ++t)
                out.push_back (conv.get_output() (0, t));
            frame += n;
        }
        std::vector<float> expected (16, 0.0f);
        // The weights are stored oldest tap first, so y(t) = a x(t - 4) + b x(t - 2) + c x(t). The
        // impulse at frame 0 therefore meets c at once, b at frame 2 and a at frame 4.
        expected[0] = 3.0f;
        expected[2] = -2.0f;
        expected[4] = 0.5f;
        EXPECT_EQ (out, expected) << "first block " << split[0];
    }
}

/** The convolution written out directly: y(o, t) = bias(o) + sum over taps and the group's inputs. */
Eigen::MatrixXd direct_convolution (const Eigen::MatrixXf& x, int in, int out, int kernel, int dilation, int groups, bool bias,
                                    const std::vector<float>& weights)
{
    // Outputs and inputs per group. The flat order is output, then input within the group, then
    // tap. With 4 in, 6 out and 2 groups, og is 3 and ig is 2, so output 4 belongs to group 1 and
    // reads inputs 2 and 3.
    const int og = out / groups, ig = in / groups;
    // w[o][i][k] with i relative to the group.
    std::vector<double> w (static_cast<size_t> (out * ig * kernel));
    // Widening the weights to double makes the sums below run in double, so nearly all the
    // measured error belongs to the float layer under test.
    size_t cursor = 0;
    for (auto& v : w)
        v = weights[cursor++];
    Eigen::MatrixXd y = Eigen::MatrixXd::Zero (out, x.cols());
    for (Eigen::Index t = 0; t < x.cols(); ++t)
        for (int o = 0; o < out; ++o)
        {
            const int j = o / og;
            // The biases follow all the tap weights, one for each output.
            double sum = bias ? static_cast<double> (weights[static_cast<size_t> (out * ig * kernel + o)]) : 0.0;
            for (int i = 0; i < ig; ++i)
                for (int k = 0; k < kernel; ++k)
                {
                    // The last tap is the current frame and the first the oldest: kernel 3 and
                    // dilation 2 reach back 4, 2 and 0 frames. Frames before the start count as
                    // silence, matching a layer whose history is still empty.
                    const Eigen::Index past = t - static_cast<Eigen::Index> (kernel - 1 - k) * dilation;
                    if (past >= 0)
                        sum += w[static_cast<size_t> ((o * ig + i) * kernel + k)] * x (j * ig + i, past);
                }
            y (o, t) = sum;
        }
    return y;
}

// The helpers divide both channel counts by groups, so groups must divide each without a
// remainder.
struct ConvShape
{
    int in, out, groups;
};

/** A DilatedConv1d with the weights, sized for max_block, fed x in blocks of the pattern (cycled): its output
    and the allocations its process calls made. */
std::pair<Eigen::MatrixXf, size_t> stream_through_convolution (const ConvShape& shape, int kernel, int dilation, bool bias, const std::vector<float>& weights,
                                                               const Eigen::MatrixXf& x, int max_block, const std::vector<int>& pattern)
{
    DilatedConv1d conv (shape.in, shape.out, kernel, bias, dilation, shape.groups);
    WeightCursor cursor (weights);
    conv.set_weights (cursor);
    // A leftover would mean that the layer and the random weight helper disagree about the count.
    EXPECT_EQ (cursor.remaining(), 0u);
    conv.set_max_buffer_size (max_block);

    const auto frames = static_cast<int> (x.cols());
    Eigen::MatrixXf block (shape.in, max_block);
    Eigen::MatrixXf actual (shape.out, frames);
    size_t allocations = 0;
    for (int start = 0, b = 0; start < frames; ++b)
    {
        // Pattern entries must be at least 1, or the loop would not move on, and at most
        // max_block, the width of the block. The last one is cut to the frames that are left.
        const int n = std::min (pattern[static_cast<size_t> (b) % pattern.size()], frames - start);
        block.leftCols (n) = x.middleCols (start, n);
        {
            // The counter lives only around process, so the copies into the block and out of the
            // output are not counted.
            const fixtures::AllocationCounter counter;
            conv.process (block, n);
            allocations += counter.count();
        }
        // The output is narrowed to the frames just processed, because it may be wider than this
        // block.
        actual.middleCols (start, n) = conv.get_output().leftCols (n);
        start += n;
    }
    return { actual, allocations };
}

/** Random weights and input for a convolution of the shape over frames. */
std::pair<std::vector<float>, Eigen::MatrixXf> random_convolution (const ConvShape& shape, int kernel, bool bias, int frames, std::uint32_t& seed)
{
    // Each output has in / groups inputs times kernel weights. For 4 in, 6 out, 2 groups and
    // kernel 3 with bias that is 6 x 2 x 3 + 6 = 42. The seed is taken by reference and moves on
    // by two per call, so the cases get different data.
    const auto count = static_cast<size_t> (shape.out * (shape.in / shape.groups) * kernel + (bias ? shape.out : 0));
    auto weights = signals::uniform_floats (count, seed++);
    const auto signal = signals::uniform_floats (static_cast<size_t> (shape.in * frames), seed++);
    // The map only views the local signal; converting it to the returned matrix copies the values
    // before that vector is destroyed. Eigen stores columns one after another, so each run of
    // shape.in values is one frame.
    return { std::move (weights), Eigen::Map<const Eigen::MatrixXf> (signal.data(), shape.in, frames) };
}

/** Float rounding grows with the number of terms in each sum (values and weights below 1). */
double rounding_tolerance (const ConvShape& shape, int kernel)
{
    // A single tap with one input is allowed 4e-7, and 16 inputs with 15 taps 2e-7 x 241, about
    // 4.8e-5.
    return 2e-7 * (shape.in / shape.groups * kernel + 1);
}

TEST (Convolution, DilatedStreamMatchesDirectReferenceInAnyBlocks)
{
    // Row counts below, at and above the product kernel's blocks of 8 and 16 rows, and one row.
    const ConvShape shapes[] = { { 3, 2, 1 }, { 4, 6, 2 }, { 4, 4, 4 }, { 1, 1, 1 }, { 5, 8, 1 }, { 16, 16, 1 }, { 6, 12, 2 }, { 3, 37, 1 } };
    const int max_block = 64;
    const int frames = 700;
    const std::vector<std::vector<int>> patterns { { 1 }, { 7 }, { max_block }, { 7, 64, 3, 1, 50 } };
    std::uint32_t seed = 1;
    for (const auto& shape : shapes)
        for (int kernel : { 1, 2, 3, 6, 15 })
            for (int dilation : { 1, 3, 13 })
            {
                // Odd kernels carry a bias and even ones do not, which covers both without another
                // loop. The longest reach, 14 x 13 = 182 frames, spans several of the largest
                // blocks, so history has to survive many calls.
                const bool bias = kernel % 2 == 1;
                const auto [weights, x] = random_convolution (shape, kernel, bias, frames, seed);
                const Eigen::MatrixXd expected = direct_convolution (x, shape.in, shape.out, kernel, dilation, shape.groups, bias, weights);

                // The reference does not depend on blocks, so one result serves all four patterns.
                for (const auto& pattern : patterns)
                {
                    const auto [actual, allocations] = stream_through_convolution (shape, kernel, dilation, bias, weights, x, max_block, pattern);
                    EXPECT_EQ (allocations, 0u);
                    const double error = (actual.cast<double>() - expected).cwiseAbs().maxCoeff();
                    EXPECT_LT (error, rounding_tolerance (shape, kernel)) << shape.in << "->" << shape.out << " groups " << shape.groups
                                                                         << " kernel " << kernel << " dilation " << dilation << " first block "
                                                                         << pattern[0];
                }
            }
}

TEST (Convolution, NarrowProductsMatchDirectReferenceForEveryRowCount)
{
    // One to eight rows, where the product kernel packs several inner values of each row into one vector:
    // inner sizes that fill those groups, leave a part of one, or are a single value, with few and many taps.
    const int max_block = 64;
    const int frames = 300;
    const std::vector<int> pattern { 7, 64, 3, 1, 50 };
    std::uint32_t seed = 200;
    for (int rows = 1; rows <= 8; ++rows)
        for (int inner : { 1, 2, 3, 4, 5, 8, 9 })
            for (int kernel : { 1, 3, 16 })
            {
                const ConvShape shape { inner, rows, 1 };
                const bool bias = kernel != 3;
                const auto [weights, x] = random_convolution (shape, kernel, bias, frames, seed);
                const Eigen::MatrixXd expected = direct_convolution (x, inner, rows, kernel, 2, 1, bias, weights);
                const auto [actual, allocations] = stream_through_convolution (shape, kernel, 2, bias, weights, x, max_block, pattern);
                EXPECT_EQ (allocations, 0u);
                const double error = (actual.cast<double>() - expected).cwiseAbs().maxCoeff();
                EXPECT_LT (error, rounding_tolerance (shape, kernel)) << inner << "->" << rows << " kernel " << kernel;
            }
}

TEST (Convolution, ProductsWriteOnlyTheirOwnRows)
{
    // The product fills a block of rows in the middle of a taller matrix, as grouped layers do: every row
    // count the kernel splits into vectors, lane groups or a last partial vector, and column counts below,
    // at and past its eight-column tiles. The rows around the block must keep their values.
    const int margin = 8;
    std::uint32_t seed = 300;
    for (int rows = 1; rows <= 20; ++rows)
        for (int inner : { 1, 3, 8 })
            for (int columns : { 1, 8, 13 })
                for (bool accumulate : { false, true })
                {
                    const auto w_values = signals::uniform_floats (static_cast<size_t> (rows * inner), seed++);
                    const auto x_values = signals::uniform_floats (static_cast<size_t> (inner * columns), seed++);
                    const Eigen::MatrixXf w = Eigen::Map<const Eigen::MatrixXf> (w_values.data(), rows, inner);
                    const Eigen::MatrixXf x = Eigen::Map<const Eigen::MatrixXf> (x_values.data(), inner, columns);
                    // The margins hold 0.25, which float represents exactly, so a single write
                    // outside the block shows up in an equality test. The same value inside the
                    // block tells adding apart from overwriting.
                    Eigen::MatrixXf out = Eigen::MatrixXf::Constant (rows + 2 * margin, columns, 0.25f);
                    if (accumulate)
                        tone::multiply_add_into (out.middleRows (margin, rows), w, x, columns);
                    else
                        tone::multiply_into (out.middleRows (margin, rows), w, x, columns);

                    // Adding must keep the 0.25 already there, while the plain product must
                    // replace it.
                    const Eigen::MatrixXf expected = w * x + Eigen::MatrixXf::Constant (rows, columns, accumulate ? 0.25f : 0.0f);
                    EXPECT_LT ((out.middleRows (margin, rows) - expected).cwiseAbs().maxCoeff(), 2e-6f) << rows << " x " << inner << ", " << columns << " columns";
                    EXPECT_TRUE ((out.topRows (margin).array() == 0.25f).all() && (out.bottomRows (margin).array() == 0.25f).all())
                        << rows << " x " << inner << ", " << columns << " columns, accumulate " << accumulate;
                }
}

TEST (Convolution, WideProductsMatchDirectReferenceWithoutAllocating)
{
    // Weights or inputs past the stack space of Eigen's product on the portable path: many rows, many
    // inner channels, long blocks, and an inner size that splits the sums.
    struct Case
    {
        ConvShape shape;
        int kernel;
    };
    // The cases are wide in different ways: 9000 outputs from 5 inputs, 192 inputs to as many
    // outputs, and two groups that split 384 channels into products of 192 x 192.
    const Case cases[] = { { { 192, 192, 1 }, 2 }, { { 160, 320, 1 }, 3 }, { { 200, 37, 1 }, 1 }, { { 9000, 5, 1 }, 1 }, { { 384, 384, 2 }, 2 } };
    const int max_block = 512;
    const int frames = 600;
    std::uint32_t seed = 100;
    for (const auto& c : cases)
    {
        const auto [weights, x] = random_convolution (c.shape, c.kernel, true, frames, seed);
        const Eigen::MatrixXd expected = direct_convolution (x, c.shape.in, c.shape.out, c.kernel, 3, c.shape.groups, true, weights);
        // The first pattern runs one full block of 512 and a rest of 88. The second alternates
        // single frames with 130, so short and long products share the same history.
        for (const std::vector<int>& pattern : { std::vector<int> { max_block }, { 1, 130 } })
        {
            const auto [actual, allocations] = stream_through_convolution (c.shape, c.kernel, 3, true, weights, x, max_block, pattern);
            EXPECT_EQ (allocations, 0u) << c.shape.in << "->" << c.shape.out;
            const double error = (actual.cast<double>() - expected).cwiseAbs().maxCoeff();
            EXPECT_LT (error, rounding_tolerance (c.shape, c.kernel)) << c.shape.in << "->" << c.shape.out << " first block " << pattern[0];
        }
    }
}

TEST (Convolution, RingBufferRewindRule)
{
    // No lookback: the capacity is the block size and a rewind only resets the position.
    tone::RingBuffer plain;
    plain.resize (2, 8);
    EXPECT_EQ (plain.capacity(), 8);
    const Eigen::MatrixXf ones = Eigen::MatrixXf::Ones (2, 8);
    plain.write (ones, 8);
    EXPECT_EQ (plain.get_write_pos(), 0);
    plain.advance (8);
    // The position is 8 after the advance. Zero more frames still fit, one more does not, and the
    // next write then rewinds by itself without a separate call.
    EXPECT_FALSE (plain.needs_rewind (0));
    EXPECT_TRUE (plain.needs_rewind (1));
    plain.write (ones, 1);
    EXPECT_EQ (plain.get_write_pos(), 0);

    // Lookback 2, blocks of 4: capacity 4 + 2 x 2; a block that exactly fills the storage does not rewind.
    tone::RingBuffer ring;
    ring.set_max_lookback (2);
    ring.resize (1, 4);
    // Writing starts at 2, behind room for the lookback. A block of at most 4 frames passes the
    // end only from a position above 4, so the two frames kept by a rewind lie beyond the first
    // two columns and the copy does not overlap itself.
    EXPECT_EQ (ring.capacity(), 8);
    EXPECT_EQ (ring.get_write_pos(), 2);
    Eigen::MatrixXf block (1, 4);
    block << 1, 2, 3, 4;
    ring.write (block, 4);
    ring.advance (4);
    block << 5, 6, 0, 0;
    ring.write (block, 2);
    // Writing leaves the position alone; it moves only with advance. Here it stays at 6 until the
    // two new frames are confirmed.
    EXPECT_EQ (ring.get_write_pos(), 6);
    ring.advance (2);
    EXPECT_EQ (ring.get_write_pos(), 8);
    block << 7, 0, 0, 0;
    ring.write (block, 1);
    // One more frame would need 9 columns, so the last two frames, 5 and 6, move to the front and
    // 7 lands at column 2. Reading 3 frames from a lookback of 2 then yields 5, 6, 7.
    EXPECT_EQ (ring.get_write_pos(), 2);
    Eigen::MatrixXf history = ring.read (3, 2);
    Eigen::MatrixXf expected (1, 3);
    expected << 5, 6, 7;
    EXPECT_EQ (history, expected);
}

TEST (Convolution, ResizingMidStreamStartsAfresh)
{
    const auto weights = signals::uniform_floats (2 * 3 * 4 + 2, 77);
    const auto signal = signals::uniform_floats (3 * 200, 78);
    const Eigen::MatrixXf x = Eigen::Map<const Eigen::MatrixXf> (signal.data(), 3, 200);
    auto make = [&] {
        DilatedConv1d conv (3, 2, 4, true, 5, 1);
        WeightCursor cursor (weights);
        conv.set_weights (cursor);
        conv.set_max_buffer_size (32);
        return conv;
    };
    DilatedConv1d used = make();
    for (int start = 0; start < 96; start += 32)
        used.process (x.middleCols (start, 32), 32);
    // The size does not change, yet the call must still clear the 15 frames of history, (4 - 1) x
    // 5, left by the first 96 frames. Otherwise the first outputs below would differ from those of
    // the fresh layer.
    used.set_max_buffer_size (32);

    DilatedConv1d fresh = make();
    for (int start = 96; start < 200; start += 26)
    {
        const int n = std::min (26, 200 - start);
        used.process (x.middleCols (start, n), n);
        fresh.process (x.middleCols (start, n), n);
        EXPECT_EQ (Eigen::MatrixXf (used.get_output().leftCols (n)), Eigen::MatrixXf (fresh.get_output().leftCols (n)));
    }
}

TEST (Convolution, WeightCursorStopsAtTheEnd)
{
    const std::vector<float> weights (5, 1.0f);
    WeightCursor cursor (weights);
    DilatedConv1d conv (1, 2, 3, false, 1, 1); // needs 6
    try
    {
        conv.set_weights (cursor);
        // Reached only if loading succeeds with one weight too few, since 2 outputs x 1 input x 3
        // taps need 6.
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Weight mismatch: provided 5 weights, but the model expects more.");
    }
    // The five available weights were handed out before the sixth request failed, and that failed
    // request did not move the cursor.
    EXPECT_EQ (cursor.consumed(), 5u);
}

} // namespace
