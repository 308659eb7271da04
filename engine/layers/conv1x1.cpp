/*
 * Computes grouped pointwise convolutions and the matrix products they share with other layers. A
 * product goes first to the CPU's kernel; without one, Eigen runs it in panels small enough to
 * stay off the heap. Conv1x1 keeps its groups in one full matrix, or a single vector when each
 * channel is only scaled, and set_weights fills whichever is in use. set_max_buffer_size must give
 * the output enough columns before process writes to it, while add_to leaves the output alone and
 * needs only a target.
 */
#include "engine/layers/conv1x1.h"

#include "engine/simd/kernel_dispatch.h"
#include "engine/simd/product_kernels.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tone
{
namespace
{

// Eigen's general product packs blocks of at most rows x inner of the weights and inner x columns of the
// input, on the stack up to EIGEN_STACK_ALLOCATION_LIMIT bytes and on the heap beyond. Products taken in
// panels whose two operands each stay within that size never allocate.
constexpr Eigen::Index stack_floats = EIGEN_STACK_ALLOCATION_LIMIT / static_cast<Eigen::Index> (sizeof (float));
// Long enough that only absurd widths split the sums; it leaves panels of at least 8 rows and columns.
constexpr Eigen::Index most_inner = stack_floats / 8;
// Caps the width for narrow weights too: with stack_floats at 32768 and an inner size of 64, the
// stack alone would allow 512 columns.
constexpr Eigen::Index most_columns = 256;

/** The step that cuts size into the fewest pieces of at most most, as even as possible; at least 1. */
Eigen::Index even_step (Eigen::Index size, Eigen::Index most)
{
    // Rounds up, so 600 columns with most = 256 make 3 pieces of 200 rather than 256, 256 and 88.
    const Eigen::Index pieces = (size + most - 1) / most;
    // A size of 0 has no pieces; returning 1 avoids dividing by zero here and where the caller
    // divides by the step.
    return pieces == 0 ? 1 : (size + pieces - 1) / pieces;
}

/** The product kernel of this CPU; null when only Eigen's products run. */
kernels::ProductFunction product_kernel()
{
    return fastest_kernel<kernels::avx2_product>();
}

// Returns false before touching out, so a caller can fall back to Eigen on the same target. The
// outer stride is passed along because out may be a block of a taller matrix.
bool kernel_product (Eigen::Ref<Eigen::MatrixXf>& out, const float* const* weights, int rows, int inner, const float* const* inputs,
                     Eigen::Index input_stride, int taps, int num_frames, bool accumulate, const float* bias = nullptr)
{
    const auto kernel = product_kernel();
    if (kernel == nullptr)
        return false;
    kernel ({ rows, inner, num_frames, taps, weights, inputs, static_cast<long> (input_stride), out.data(), static_cast<long> (out.outerStride()),
              accumulate, bias });
    return true;
}

// accumulate is a template parameter so that one body serves both the overwriting and the adding
// product.
template <bool accumulate>
void product_in_panels (Eigen::Ref<Eigen::MatrixXf>& out, const Eigen::MatrixXf& w, const ConstMatrixView& in, int num_frames)
{
    // One-element arrays present a plain product to the kernel as a sum over a single tap.
    const float* weights[] = { w.data() };
    const float* inputs[] = { in.data() };
    if (kernel_product (out, weights, static_cast<int> (w.rows()), static_cast<int> (w.cols()), inputs, in.outerStride(), 1, num_frames, accumulate))
        return;

    const Eigen::Index rows = w.rows(), inner = w.cols();
    // With no inner channels the sum is empty and the loops below would write nothing, so the
    // overwriting form must clear the stale columns itself.
    if (inner == 0)
    {
        if constexpr (! accumulate)
            out.leftCols (num_frames).setZero();
        return;
    }
    const Eigen::Index inner_step = even_step (inner, most_inner);
    // Rows and columns are each bounded by what inner_step leaves. With stack_floats at 32768, an
    // inner size of 10000 splits into steps of 3334, which allows 9 rows or columns a panel (30006
    // floats).
    const Eigen::Index row_step = even_step (rows, stack_floats / inner_step);
    const Eigen::Index column_step = even_step (num_frames, std::min (most_columns, stack_floats / inner_step));
    for (Eigen::Index column = 0; column < num_frames; column += column_step)
    {
        const auto n = std::min<Eigen::Index> (column_step, num_frames - column);
        for (Eigen::Index row = 0; row < rows; row += row_step)
        {
            const auto m = std::min (row_step, rows - row);
            auto target = out.block (row, column, m, n);
            for (Eigen::Index k = 0; k < inner; k += inner_step)
            {
                const auto depth = std::min (inner_step, inner - k);
                const auto product = w.block (row, k, m, depth) * in.block (k, column, depth, n);
                // Only the first inner slice may overwrite; later slices hold further terms of the
                // same sums and must add. noalias skips Eigen's temporary, so out must not overlap
                // w or in.
                if (accumulate || k > 0)
                    target.noalias() += product;
                else
                    target.noalias() = product;
            }
        }
    }
}

} // namespace

void check_group_sizes (int in_channels, int out_channels, int groups)
{
    // Comes first because the remainders below would divide by zero with groups at 0.
    if (groups < 1)
        throw std::runtime_error ("numGroups (" + std::to_string (groups) + ") must be at least 1");
    // The sign needs its own test: -4 % 2 is 0 and would pass the divisibility check.
    if (in_channels < 0)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) + ") must not be negative");
    if (out_channels < 0)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels) + ") must not be negative");
    if (in_channels % groups != 0)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) + ") must be divisible by numGroups (" + std::to_string (groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels) + ") must be divisible by numGroups (" + std::to_string (groups) + ")");
}

void multiply_into (Eigen::Ref<Eigen::MatrixXf> out, const Eigen::MatrixXf& w, const ConstMatrixView& in, int num_frames)
{
    product_in_panels<false> (out, w, in, num_frames);
}

void multiply_add_into (Eigen::Ref<Eigen::MatrixXf> out, const Eigen::MatrixXf& w, const ConstMatrixView& in, int num_frames)
{
    product_in_panels<true> (out, w, in, num_frames);
}

Conv1x1::Conv1x1 (int in, int out, bool with_bias, int groups)
{
    check_group_sizes (in, out, groups);
    numGroups = groups;
    in_channels = in;
    out_channels = out;
    // One input, one output and one group also qualify, so a 1-to-1 convolution runs as a gain.
    // Zero channels never do, since groups is at least 1.
    is_depthwise = in == groups && in == out;
    if (is_depthwise)
    {
        depthwise_channels = in;
        depthwise_weight = Eigen::VectorXf::Zero (in);
    }
    else
        weight = Eigen::MatrixXf::Zero (out, in);
    do_bias = with_bias;
    if (do_bias)
        bias = Eigen::VectorXf::Zero (out);
}

void Conv1x1::set_weights (WeightCursor& weights)
{
    if (is_depthwise)
    {
        for (int c = 0; c < depthwise_channels; ++c)
            depthwise_weight (c) = weights.next();
    }
    else
    {
        const int out_per_group = out_channels / numGroups;
        const int in_per_group = in_channels / numGroups;
        // Fills the diagonal blocks only; the entries between groups keep the constructor's zeros,
        // which makes the full product equal the grouped one. With 4 inputs, 6 outputs and 2
        // groups, the second group fills rows 3 to 5 of columns 2 and 3.
        for (int j = 0; j < numGroups; ++j)
            for (int o = 0; o < out_per_group; ++o)
                for (int i = 0; i < in_per_group; ++i)
                    weight (j * out_per_group + o, j * in_per_group + i) = weights.next();
    }
    if (do_bias)
        for (int c = 0; c < out_channels; ++c)
            bias (c) = weights.next();
}

// Runs the taps in passes of up to 64, where the first pass overwrites out and the later ones add
// to it. 100 taps make a pass of 64 and one of 36. All taps must have the shape of weights[0].
bool multiply_taps_into (Eigen::Ref<Eigen::MatrixXf> out, const Eigen::MatrixXf* weights, const float* const* inputs, Eigen::Index input_stride,
                         int taps, int num_frames, const Eigen::VectorXf* bias)
{
    if (product_kernel() == nullptr || taps < 1)
        return false;
    // At most a few dozen taps: their weight pointers fit on the stack.
    constexpr int most_taps = 64;
    const float* tap_weights[most_taps];
    bool done = true;
    for (int first = 0; first < taps && done; first += most_taps)
    {
        const int count = std::min (most_taps, taps - first);
        for (int k = 0; k < count; ++k)
            tap_weights[k] = weights[first + k].data();
        // The bias joins the first pass only; handing it to each pass would add it more than once.
        const float* start = first == 0 && bias != nullptr && bias->size() > 0 ? bias->data() : nullptr;
        done = kernel_product (out, tap_weights, static_cast<int> (weights[0].rows()), static_cast<int> (weights[0].cols()), inputs + first,
                               input_stride, count, num_frames, first > 0, start);
    }
    return done;
}

// The kernel call includes the bias, so its early return skips the separate bias step at the end.
// A depthwise layer never reaches the kernel, as its weight matrix is empty.
void Conv1x1::add_to (const ConstMatrixView& input, Eigen::Ref<Eigen::MatrixXf> target, int num_frames) const
{
    const float* weights[] = { weight.data() };
    const float* inputs[] = { input.data() };
    if (! is_depthwise
        && kernel_product (target, weights, out_channels, in_channels, inputs, input.outerStride(), 1, num_frames, true,
                           do_bias ? bias.data() : nullptr))
        return;
    // The diagonal product scales each row by its own weight, without mixing channels.
    if (is_depthwise)
        target.leftCols (num_frames).noalias() += depthwise_weight.asDiagonal() * input.leftCols (num_frames);
    else
        multiply_add_into (target, weight, input, num_frames);
    if (do_bias)
        target.leftCols (num_frames).colwise() += bias;
}

void Conv1x1::set_max_buffer_size (int max_buffer_size)
{
    output.conservativeResize (is_depthwise ? depthwise_channels : out_channels, std::max (max_buffer_size, 0));
}

// num_frames must not exceed the columns set by set_max_buffer_size, because nothing here grows
// the output.
void Conv1x1::process (const ConstMatrixView& input, int num_frames)
{
    if (! is_depthwise)
    {
        const float* inputs[] = { input.data() };
        // The bias can be passed unconditionally: it is empty without do_bias, and
        // multiply_taps_into then passes none on.
        if (multiply_taps_into (output, &weight, inputs, input.outerStride(), 1, num_frames, &bias))
            return;
    }
    if (is_depthwise)
        output.leftCols (num_frames).noalias() = depthwise_weight.asDiagonal() * input.leftCols (num_frames);
    else
        multiply_into (output, weight, input, num_frames);
    // Must follow the product, which overwrites these columns.
    if (do_bias)
        output.leftCols (num_frames).colwise() += bias;
}

} // namespace tone
