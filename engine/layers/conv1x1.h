#pragma once

#include "engine/layers/weight_cursor.h"

#include <Eigen/Core>

namespace tone
{

/** A read-only float matrix view, channels as rows, with any column stride (whole matrices and row blocks). */
using ConstMatrixView = Eigen::Ref<const Eigen::MatrixXf>;

/** A grouped pointwise convolution: a matrix product across channels, frame by frame, with an optional bias.
    Groups live as diagonal blocks of one full matrix; in == out == groups is a per-channel gain. */
class Conv1x1
{
public:
    /** Throws std::runtime_error for groups below 1, negative channel counts and counts not divisible by the groups. */
    Conv1x1 (int in_channels, int out_channels, bool bias, int numGroups);

    /** Reads the weights group by group, output row by input column, then the bias. */
    void set_weights (WeightCursor& weights);

    /** Sizes the output for blocks of up to max_buffer_size frames (the contents are kept). */
    void set_max_buffer_size (int max_buffer_size);

    /** Replaces the first num_frames columns of the output by the convolution of the input's first num_frames columns. */
    void process (const ConstMatrixView& input, int num_frames);

    /** Adds the convolution of the input's first num_frames columns to those of target (out_channels rows)
        instead of writing the output: the same sum without a pass over a separate result. */
    void add_to (const ConstMatrixView& input, Eigen::Ref<Eigen::MatrixXf> target, int num_frames) const;

    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    Eigen::MatrixXf& get_output() noexcept { return output; }

    int get_in_channels() const noexcept { return in_channels; }
    int get_out_channels() const noexcept { return out_channels; }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf depthwise_weight;
    bool is_depthwise = false;
    int depthwise_channels = 0;
    Eigen::VectorXf bias;
    int numGroups = 1;
    Eigen::MatrixXf output;
    bool do_bias = false;
    int in_channels = 0;
    int out_channels = 0;
};

/** Throws std::runtime_error unless groups >= 1, both counts are non-negative and both divide by the groups. */
void check_group_sizes (int in_channels, int out_channels, int numGroups);

/** out = w * in over the first num_frames columns, in column chunks small enough that the product never allocates. */
void multiply_into (Eigen::Ref<Eigen::MatrixXf> out, const Eigen::MatrixXf& w, const ConstMatrixView& in, int num_frames);

/** out += w * in, in the same chunks. */
void multiply_add_into (Eigen::Ref<Eigen::MatrixXf> out, const Eigen::MatrixXf& w, const ConstMatrixView& in, int num_frames);

/** out = bias (when given and not empty) + the sum over taps of weights[k] * (inner rows from inputs[k], column stride
    input_stride), over the first num_frames columns, by the CPU's product kernel. False, with nothing done, when this
    CPU has none. */
bool multiply_taps_into (Eigen::Ref<Eigen::MatrixXf> out, const Eigen::MatrixXf* weights, const float* const* inputs,
                         Eigen::Index input_stride, int taps, int num_frames, const Eigen::VectorXf* bias = nullptr);

} // namespace tone
