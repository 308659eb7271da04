#pragma once

#include "blending_activation.h"
#include "film.h"
#include "gating_activation.h"
#include "wavenet_config.h"

#include "engine/layers/conv1x1.h"
#include "engine/layers/dilated_conv1d.h"

#include <Eigen/Core>

#include <memory>
#include <optional>

namespace tone::wavenet
{

/** The settings of one layer, taken from its layer array. */
struct LayerParams
{
    int condition_size = 0;
    int channels = 0;
    int bottleneck = 0;
    int kernel_size = 1;
    int dilation = 1;
    ActivationConfig activation;
    GatingMode gating_mode = GatingMode::none;
    int groups_input = 1;
    int groups_input_mixin = 1;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    ActivationConfig secondary_activation;
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;
};

/** One residual layer: a dilated convolution of the input plus a pointwise mix of the condition, activated plainly,
    gated or blended, mapped back to the residual channels (layer1x1) and handed to the head (optionally through head1x1),
    with feature-wise modulation from the condition at up to eight points. */
class Layer
{
public:
    /** Builds every member; throws std::invalid_argument for inconsistent switches and the convolutions' errors. */
    explicit Layer (const LayerParams& params);

    Layer (Layer&&) = default;
    Layer& operator= (Layer&&) = default;

    /** Reads the convolution, input mix-in, layer1x1, head1x1 and the active FiLMs' weights, in that order. */
    void set_weights (WeightCursor& weights);

    /** Sizes every buffer and clears the convolution history. */
    void set_max_buffer_size (int max_buffer_size);

    /** input: channels rows; condition: condition_size rows; the first num_frames columns of each are used. */
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);

    /** The next layer's input (channels rows). */
    const Eigen::MatrixXf& get_output() const noexcept { return layer_output; }

    /** This layer's contribution to the head (head1x1 out_channels rows with head1x1, else bottleneck rows). */
    const Eigen::MatrixXf& get_head_output() const noexcept { return head_reads_mixed ? mixed : head_output; }

    int get_kernel_size() const noexcept { return conv.get_kernel_size(); }
    int get_dilation() const noexcept { return conv.get_dilation(); }

private:
    /** Calls function on each present FiLM, in weight order. */
    template <typename Function>
    void for_each_film (Function&& function);

    /** The activated signal: the first bottleneck rows of mixed. */
    auto activated_block (int num_frames) { return mixed.topRows (bottleneck).leftCols (num_frames); }

    DilatedConv1d conv;
    Conv1x1 input_mixin;
    std::optional<Conv1x1> layer1x1;
    std::optional<Conv1x1> head1x1;
    Eigen::MatrixXf mixed;
    Eigen::MatrixXf layer_output;
    Eigen::MatrixXf head_output;
    std::shared_ptr<activations::Activation> activation;
    GatingMode gating_mode;
    int bottleneck;
    bool head_reads_mixed;
    std::optional<GatingActivation> gating;
    std::optional<BlendingActivation> blending;
    std::unique_ptr<FiLM> conv_pre_film;
    std::unique_ptr<FiLM> conv_post_film;
    std::unique_ptr<FiLM> input_mixin_pre_film;
    std::unique_ptr<FiLM> input_mixin_post_film;
    std::unique_ptr<FiLM> activation_pre_film;
    std::unique_ptr<FiLM> activation_post_film;
    std::unique_ptr<FiLM> layer1x1_post_film;
    std::unique_ptr<FiLM> head1x1_post_film;
};

} // namespace tone::wavenet
