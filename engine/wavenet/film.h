#pragma once

#include "wavenet_config.h"

#include "engine/layers/conv1x1.h"

#include <Eigen/Core>

#include <memory>

namespace tone::wavenet
{

/** Feature-wise modulation: scales (and optionally shifts) each row of a signal by values computed from the condition
    through a pointwise convolution. */
class FiLM
{
public:
    /** condition_size inputs, (shift ? 2 : 1) x input_dim outputs with bias, the given groups. */
    FiLM (int condition_size, int input_dim, const FiLMParams& params);

    void set_weights (WeightCursor& weights) { conv.set_weights (weights); }
    void set_max_buffer_size (int max_buffer_size);

    /** Writes input x scale + shift into the first num_frames columns of the output. */
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);

    /** Replaces the first num_frames columns of target by their modulated values. */
    void process_in_place (Eigen::Ref<Eigen::MatrixXf> target, const ConstMatrixView& condition, int num_frames);

    const Eigen::MatrixXf& get_output() const noexcept { return output; }
    int get_input_dim() const noexcept { return shift ? conv.get_out_channels() / 2 : conv.get_out_channels(); }

private:
    Conv1x1 conv;
    Eigen::MatrixXf output;
    bool shift;
};

/** A FiLM for the switch when it is active, else none. */
std::unique_ptr<FiLM> make_film (int condition_size, int input_dim, const FiLMParams& params);

} // namespace tone::wavenet
