/*
 * Runs a dilated convolution block by block over a history held in a ring buffer. Each block is
 * written to the history, every tap reads it at its own delay, and only then does the write
 * position advance. The taps go through the CPU's kernel in one call where possible, otherwise one
 * after another through Eigen. set_size leaves history and output as they were, so
 * set_max_buffer_size must follow it before process runs.
 */
#include "engine/layers/dilated_conv1d.h"

#include <stdexcept>
#include <string>

namespace tone
{

DilatedConv1d::DilatedConv1d (int in_channels, int out_channels, int kernel, bool with_bias, int dilation_, int groups)
{
    set_size (in_channels, out_channels, kernel, with_bias, dilation_, groups);
}

void DilatedConv1d::set_size (int in_channels, int out_channels, int kernel, bool do_bias, int dilation_, int groups)
{
    check_group_sizes (in_channels, out_channels, groups);
    if (kernel < 1)
        throw std::runtime_error ("kernel_size (" + std::to_string (kernel) + ") must be at least 1");
    if (dilation_ < 1)
        throw std::runtime_error ("dilation (" + std::to_string (dilation_) + ") must be at least 1");
    // Widened before multiplying, so a large kernel and dilation cannot overflow int ahead of the
    // limit check. A kernel of 3 with dilation 512 gives 1024.
    const long long lookback = static_cast<long long> (kernel - 1) * dilation_;
    if (lookback > max_receptive_field)
        throw std::runtime_error ("(kernel_size - 1) x dilation (" + std::to_string (lookback) + ") exceeds "
                                  + std::to_string (max_receptive_field) + " frames");

    numGroups = groups;
    dilation = dilation_;
    kernel_size = kernel;
    is_depthwise = in_channels == groups && in_channels == out_channels;
    const auto taps = static_cast<size_t> (kernel);
    // Only one of the two weight lists is filled and the other is cleared; the channel getters
    // read their counts from the one in use.
    if (is_depthwise)
    {
        depthwise_channels = in_channels;
        depthwise_weight.assign (taps, Eigen::VectorXf::Zero (in_channels));
        weight.clear();
    }
    else
    {
        depthwise_channels = 0;
        weight.assign (taps, Eigen::MatrixXf::Zero (out_channels, in_channels));
        depthwise_weight.clear();
    }
    // An empty vector stands for no bias; set_weights and both processing paths go by its size.
    bias = do_bias ? Eigen::VectorXf::Zero (out_channels) : Eigen::VectorXf();
    // Sized here so that process_with_kernel only has to overwrite the pointers for each block.
    tap_inputs.assign (taps, nullptr);
}

// A list that runs short throws from set_weights, after the new shape has already replaced the old
// one.
void DilatedConv1d::set_size_and_weights (int in_channels, int out_channels, int kernel, int dilation_, bool do_bias, int groups,
                                          WeightCursor& weights)
{
    set_size (in_channels, out_channels, kernel, do_bias, dilation_, groups);
    set_weights (weights);
}

void DilatedConv1d::set_weights (WeightCursor& weights)
{
    if (is_depthwise)
    {
        for (int c = 0; c < depthwise_channels; ++c)
            for (int k = 0; k < kernel_size; ++k)
                depthwise_weight[static_cast<size_t> (k)] (c) = weights.next();
    }
    else
    {
        const int out_per_group = get_out_channels() / numGroups;
        const int in_per_group = get_in_channels() / numGroups;
        // With 4 inputs, 2 outputs, 2 groups and a kernel of 3, the first six values fill row 0,
        // columns 0 and 1. The seventh goes to tap 0 at row 1, column 2.
        for (int j = 0; j < numGroups; ++j)
            for (int o = 0; o < out_per_group; ++o)
                for (int i = 0; i < in_per_group; ++i)
                    for (int k = 0; k < kernel_size; ++k)
                        weight[static_cast<size_t> (k)] (j * out_per_group + o, j * in_per_group + i) = weights.next();
    }
    for (Eigen::Index c = 0; c < bias.size(); ++c)
        bias (c) = weights.next();
}

void DilatedConv1d::set_max_buffer_size (int max_frames)
{
    max_buffer_size = std::max (max_frames, 0);
    // Must precede resize, which takes both the storage size and the start position from the
    // lookback.
    input_buffer.set_max_lookback (get_lookback());
    input_buffer.resize (get_in_channels(), max_buffer_size);
    output.setZero (get_out_channels(), max_buffer_size);
}

// The reads count back from the start of the block just written, so advancing any earlier would
// shift every delay by num_frames. num_frames must stay within the prepared block size.
void DilatedConv1d::process (const ConstMatrixView& input, int num_frames)
{
    input_buffer.write (input, num_frames);
    if (is_depthwise || ! process_with_kernel (num_frames))
        process_with_eigen (num_frames);
    input_buffer.advance (num_frames);
}

// The pointers are found anew for each block because the write position moves and a rewind shifts
// the history. Kernel 3 with dilation 4 reads 8, 4 and 0 frames back.
bool DilatedConv1d::process_with_kernel (int num_frames)
{
    // All taps in one pass, so the partial sums stay in registers.
    for (int k = 0; k < kernel_size; ++k)
        tap_inputs[static_cast<size_t> (k)] = input_buffer.read (num_frames, static_cast<Eigen::Index> (kernel_size - 1 - k) * dilation).data();
    // The history has exactly one row per input channel, so the channel count is its column
    // stride.
    return multiply_taps_into (output, weight.data(), tap_inputs.data(), get_in_channels(), kernel_size, num_frames, &bias);
}

void DilatedConv1d::process_with_eigen (int num_frames)
{
    auto out = output.leftCols (num_frames);
    for (int k = 0; k < kernel_size; ++k)
    {
        const auto delayed = input_buffer.read (num_frames, static_cast<Eigen::Index> (kernel_size - 1 - k) * dilation);
        const auto tap = static_cast<size_t> (k);
        // The first tap overwrites, which equals clearing and adding.
        if (is_depthwise)
        {
            // Tap 0 has to overwrite, or the previous block's output would leak into the sum.
            if (k == 0)
                out.noalias() = depthwise_weight[tap].asDiagonal() * delayed;
            else
                out.noalias() += depthwise_weight[tap].asDiagonal() * delayed;
        }
        else if (k == 0)
            multiply_into (output, weight[tap], delayed, num_frames);
        else
            multiply_add_into (output, weight[tap], delayed, num_frames);
    }
    // Added once, after the last tap, since tap 0 would have overwritten it.
    if (bias.size() > 0)
        out.colwise() += bias;
}

int DilatedConv1d::get_in_channels() const noexcept
{
    if (is_depthwise)
        return depthwise_channels;
    return weight.empty() ? 0 : static_cast<int> (weight.front().cols());
}

int DilatedConv1d::get_out_channels() const noexcept
{
    if (is_depthwise)
        return depthwise_channels;
    return weight.empty() ? 0 : static_cast<int> (weight.front().rows());
}

} // namespace tone
