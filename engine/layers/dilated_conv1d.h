#pragma once

#include "engine/layers/conv1x1.h"
#include "engine/layers/ring_buffer.h"
#include "engine/layers/weight_cursor.h"

#include <Eigen/Core>

#include <vector>

namespace tone
{

/** The longest delay, in frames, that a convolution may read; longer ones are refused as absurd. */
inline constexpr long long max_receptive_field = 1LL << 24;

/** A grouped, causal, dilated 1-D convolution that keeps its own input history.
    Tap k weighs the input (kernel_size - 1 - k) x dilation frames back: the last tap sees the current frame. */
class DilatedConv1d
{
public:
    DilatedConv1d (int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int numGroups);

    /** Re-shapes with all weights zero; throws std::runtime_error for groups, channel counts, kernel sizes or dilations
        out of range (below 1, negative channels, a delay beyond max_receptive_field) before anything changes. */
    void set_size (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int numGroups);

    /** set_size, then set_weights. */
    void set_size_and_weights (int in_channels, int out_channels, int kernel_size, int dilation, bool do_bias, int numGroups,
                               WeightCursor& weights);

    /** Reads the weights group by group, output row by input column, taps innermost, then the bias. */
    void set_weights (WeightCursor& weights);

    /** Sizes for blocks of up to max_buffer_size frames and clears the history and the output. */
    void set_max_buffer_size (int max_buffer_size);

    /** Consumes the first num_frames columns of input (in_channels rows); the result replaces the first
        num_frames columns of the output. */
    void process (const ConstMatrixView& input, int num_frames);

    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    Eigen::MatrixXf& get_output() noexcept { return output; }

    int get_in_channels() const noexcept;
    int get_out_channels() const noexcept;
    int get_kernel_size() const noexcept { return kernel_size; }
    int get_dilation() const noexcept { return dilation; }
    /** (kernel_size - 1) x dilation: the longest delay read. */
    long long get_lookback() const noexcept { return static_cast<long long> (kernel_size - 1) * dilation; }

private:
    /** The taps by the CPU's product kernel; false when it has none. */
    bool process_with_kernel (int num_frames);
    void process_with_eigen (int num_frames);

    std::vector<Eigen::MatrixXf> weight;
    std::vector<Eigen::VectorXf> depthwise_weight;
    bool is_depthwise = false;
    int depthwise_channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int numGroups = 1;
    RingBuffer input_buffer;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;
    int kernel_size = 0;
    // Where each tap reads in the history during one block.
    std::vector<const float*> tap_inputs;
};

} // namespace tone
