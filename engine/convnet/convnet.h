#pragma once

#include "engine/layers/activation_config.h"
#include "engine/base/block_pieces.h"
#include "engine/base/buffer.h"
#include "engine/layers/dilated_conv1d.h"
#include "engine/base/model_config.h"
#include "engine/loader/registry.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace tone::convnet
{

/** The longest total receptive field (1 + the sum of the dilations) a ConvNet may have: about 22 s at
    48 kHz, far beyond any trained model, and it bounds the histories a malformed file can ask for. */
inline constexpr long long max_convnet_receptive_field = 1LL << 20;

/** The parsed "ConvNet" configuration. */
struct ConvNetConfig : public ModelConfig
{
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    /** Throws std::runtime_error when the weight count is not exactly the model's, before anything is sized. */
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    /** Per block 2 x channels x inputs / groups, plus channels (conv bias) or 4 x channels + 1 (batch norm);
        then out_channels x (channels + 1) for the head. In double, so that absurd sizes cannot overflow. */
    double weight_count() const;
};

/** The parser registered as "ConvNet". Throws std::runtime_error for empty dilations or fewer than one channel. */
std::unique_ptr<ModelConfig> make_convnet_config (const json& config, double expected_sample_rate);

/** Batch normalisation folded from its trained statistics into one affine map per channel. */
struct ConvNetBatchNorm
{
    /** Reads channels running means, variances, weights, biases and one eps; throws std::runtime_error
        when eps + variance is not positive (the scale would be infinite or NaN). */
    ConvNetBatchNorm (int channels, WeightCursor& weights);
    ConvNetBatchNorm() = default;

    Eigen::ArrayXf scale;
    Eigen::ArrayXf offset;
};

/** A two-tap dilated convolution, then an optional batch normalisation, then the activation. */
struct ConvNetBlock
{
    DilatedConv1d conv { 0, 0, 1, false, 1, 1 };
    ConvNetBatchNorm batch_norm;
    bool uses_batch_norm = false;
    std::shared_ptr<activations::Activation> activation;
};

/** A chain of dilated convolution blocks and a pointwise linear head. */
class ConvNet : public Buffer
{
public:
    /** Weights in the order of ConvNetConfig::weight_count; throws std::runtime_error for a short or long list. */
    ConvNet (const ConvNetConfig& config, const std::vector<float>& weights, double expected_sample_rate);

    void process (double** input, double** output, int num_frames) override;

    /** 1 + the sum of the dilations: enough silence to fill every block's history. */
    int prewarm_sample_count() override { return prewarm_sample_total; }

    /** Sizes every block for blocks of up to size frames and clears their histories. */
    void set_max_buffer_size (int size) override;

private:
    /** One block of at most max_buffer_size frames. */
    void process_chunk (double** input, double** output, int num_frames);

    std::vector<ConvNetBlock> blocks;
    Eigen::MatrixXf block_input;
    Eigen::MatrixXf head_weight;
    Eigen::VectorXf head_bias;
    Eigen::MatrixXf head_output;
    int prewarm_sample_total = 1;
    BlockPieces pieces { in_channels, out_channels };
};

} // namespace tone::convnet
