#pragma once

#include "layer_array.h"
#include "post_stack_head.h"
#include "wavenet_config.h"

#include "engine/base/block_pieces.h"
#include "engine/base/dsp.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <vector>

namespace tone::wavenet
{

/** The general WaveNet: layer arrays of dilated convolutions, an optional nested condition model that turns the input
    into the condition signal, and an optional post-stack head. Computes in float; samples enter and leave as double. */
class WaveNet : public DSP
{
public:
    /** Builds the arrays and the head and takes the weights; the last weight is the output scale.
        Throws std::runtime_error for missing arrays, mismatched sizes between the input, the condition model and the
        arrays, and a weight list of the wrong length; the layers' own checks propagate. */
    WaveNet (int in_channels, const std::vector<LayerArrayParams>& layers, float head_scale, bool with_head,
             std::optional<PostStackHeadParams> head, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
             double expected_sample_rate);

    /** Runs any number of frames: a block larger than the prepared size runs in pieces of that size, and a model never
        sized sizes itself to the block first. */
    void process (double** input, double** output, int num_frames) override;

    /** The condition model's count (1 without one) plus every array's receptive field and the head's kernels. */
    int prewarm_sample_count() override { return prewarm_samples; }

    /** Also reaches the condition model. */
    void set_prewarm_on_reset (bool should_prewarm) override;

    /** Sizes every buffer, the condition model's included; clears every history. */
    void set_max_buffer_size (int size) override;

    /** Fills the condition signal for the block in the input matrix. */
    virtual void compute_condition (int num_frames);

    /** Copies the block into the input matrix as float. */
    virtual void set_input (double** input, int num_frames);

    /** Channels fed to the condition model: the model's own input channels. */
    virtual int condition_input_channels() const { return in_channels; }

    /** The weight walk: arrays, head, then the output scale. Throws std::runtime_error when the list is short or long. */
    void set_weights (std::vector<float>& weights);

private:
    void process_block (double** input, double** output, int num_frames);
    void check_array_sizes (size_t index, const LayerArrayParams& params, const std::vector<LayerArrayParams>& all) const;

    Eigen::MatrixXf input_matrix;
    Eigen::MatrixXf condition_matrix;
    std::unique_ptr<DSP> condition_dsp;
    std::vector<std::vector<double>> condition_input_buffers;
    std::vector<std::vector<double>> condition_output_buffers;
    std::vector<double*> condition_input_pointers;
    std::vector<double*> condition_output_pointers;
    std::vector<LayerArray> layer_arrays;
    float head_scale;
    std::unique_ptr<PostStackHead> post_stack_head;
    Eigen::MatrixXf head_input;
    int prewarm_samples = 0;
    BlockPieces pieces { in_channels, out_channels };
};

} // namespace tone::wavenet
