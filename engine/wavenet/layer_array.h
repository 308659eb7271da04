#pragma once

#include "layer.h"
#include "wavenet_config.h"

#include "engine/layers/conv1x1.h"
#include "engine/layers/dilated_conv1d.h"

#include <Eigen/Core>

#include <vector>

namespace tone::wavenet
{

/** One stage of a WaveNet: a rechannel to the working width, a chain of layers, and a head that accumulates the
    layers' head contributions (seeded by the previous stage's head output) before a final convolution. */
class LayerArray
{
public:
    /** Builds the rechannel, the head convolution and one layer per dilation; the layers' errors propagate. */
    explicit LayerArray (const LayerArrayParams& params);

    LayerArray (LayerArray&&) = default;
    LayerArray& operator= (LayerArray&&) = default;

    /** Clears the whole head accumulator, then runs the array. */
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);

    /** Seeds the head accumulator with the first num_frames columns of head_input, then runs the array. */
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, const ConstMatrixView& head_input, int num_frames);

    /** Reads the rechannel, each layer and the head convolution, in that order. */
    void set_weights (WeightCursor& weights);

    /** Sizes every buffer; clears every history. */
    void set_max_buffer_size (int max_buffer_size);

    /** The last layer's output: the next array's input. */
    const Eigen::MatrixXf& get_array_output() const noexcept { return array_output; }

    /** The head convolution's output (head_size rows). */
    const Eigen::MatrixXf& get_head_output() const noexcept { return head_rechannel.get_output(); }

    /** The sum over the layers of (kernel_size - 1) x dilation, plus head_kernel_size - 1. */
    int get_receptive_field() const noexcept { return receptive_field; }

private:
    void run (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);

    Conv1x1 rechannel;
    std::vector<Layer> layers;
    Eigen::MatrixXf array_output;
    Eigen::MatrixXf head_inputs;
    DilatedConv1d head_rechannel;
    int head_input_size;
    int channels;
    int receptive_field;
};

} // namespace tone::wavenet
