#include "convnet.h"

#include "engine/loader/model_limits.h"

#include "engine/loader/json_read.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tone::convnet
{
namespace
{

/** The fixed cost of one ConvNet block a frame: a 1-channel block takes about as long as 150 multiply-adds of the
    dense model (bench/model_cost_bench.cpp); its objects with their allocator overhead take about 370 bytes. */
constexpr StepCost block_step { 192, 384 };

// With two taps, each block looks back by exactly its dilation, which is why dilations are simply
// summed further down.
constexpr int kernel_size = 2;

// The first block reads the model's inputs; each later one reads the channels of the block before
// it.
int block_inputs (const ConvNetConfig& config, size_t block)
{
    return block == 0 ? config.in_channels : config.channels;
}

} // namespace

//==============================================================================
std::unique_ptr<ModelConfig> make_convnet_config (const json& config, double expected_sample_rate)
{
    (void) expected_sample_rate;

    auto result = std::make_unique<ConvNetConfig>();
    result->channels = read_int (config.at ("channels"));
    const auto& dilations = config.at ("dilations");
    if (! dilations.is_array())
        throw json::type_error::create (302, std::string ("type must be array, but is ") + dilations.type_name(), &dilations);
    for (const auto& d : dilations)
        result->dilations.push_back (read_int (d));
    result->batchnorm = config.at ("batchnorm").get<bool>();
    result->activation = parse_activation_config (config.at ("activation"));
    result->groups = read_int (config, "groups", 1);
    result->in_channels = read_int (config, "in_channels", 1);
    result->out_channels = read_int (config, "out_channels", 1);
    check_channel_count (result->out_channels, "ConvNet", "out_channels");

    if (result->dilations.empty())
        throw std::runtime_error ("ConvNet: dilations must not be empty");
    if (result->channels < 1)
        throw std::runtime_error ("ConvNet: channels must be at least 1 (got " + std::to_string (result->channels) + ")");
    return result;
}

double ConvNetConfig::weight_count() const
{
    // Counts in double so that huge sizes in a document cannot overflow an int. The head has one
    // weight per channel plus a bias for each output.
    double count = static_cast<double> (out_channels) * (channels + 1.0);
    for (size_t b = 0; b < dilations.size(); ++b)
        count += 2.0 * channels * block_inputs (*this, b) / groups + (batchnorm ? 4.0 * channels + 1.0 : static_cast<double> (channels));
    return count;
}

std::unique_ptr<DSP> ConvNetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<ConvNet> (*this, weights, expected_sample_rate);
}

//==============================================================================
ConvNetBatchNorm::ConvNetBatchNorm (int channels, WeightCursor& weights)
{
    const auto read = [&]
    {
        Eigen::ArrayXf values (channels);
        for (auto& v : values)
            v = weights.next();
        return values;
    };
    // Declarators are initialised from left to right, so this line fixes the order in which the
    // four lists are read; reordering the names would assign the weights wrongly.
    const Eigen::ArrayXf mean = read(), variance = read(), weight = read(), bias = read();
    const float eps = weights.next();

    scale.resize (channels);
    for (int c = 0; c < channels; ++c)
        scale[c] = weight[c] / std::sqrt (eps + variance[c]);
    // Folds weight * (x - mean) / sqrt(eps + variance) + bias into x * scale + offset. With mean
    // 2, variance 3, eps 1, weight 4 and bias 1, scale is 2 and offset is -3, so an input of 5
    // gives 7 either way.
    offset = bias - mean * scale;
    // A zero sum under the root gives an infinity or NaN and a negative one gives NaN; both would
    // otherwise spread through every later block.
    if (! scale.allFinite() || ! offset.allFinite())
        throw std::runtime_error ("ConvNet: batch norm gives a non-finite scale or offset (eps + running variance must be positive)");
}

//==============================================================================
namespace
{

/** Weights, rings and buffers at blocks of max_block_frames, and multiply-adds per frame; grouped
    convolutions count as the dense matrices they are stored as. */
ModelCost convnet_cost (const ConvNetConfig& config)
{
    ModelCost cost;
    const long long c = config.channels;
    for (size_t b = 0; b < config.dilations.size(); ++b)
    {
        const long long in = block_inputs (config, b);
        cost.add_step (block_step);
        cost.add_product (ModelCost::product (kernel_size, c), in);
        cost.add_floats (in, ModelCost::sum (max_block_frames, ModelCost::product (2, std::max (config.dilations[b], 0))));
        cost.add_floats (c, max_block_frames);
        cost.add_floats (4, c);
        cost.add_multiply_adds (c);
    }
    cost.add_product (config.out_channels, c);
    // The staged input (32 x the block per channel, as the base history grows), the block's input, the head's
    // output and the base's per-channel outputs; each is written once a frame per channel.
    cost.add_floats (config.in_channels, ModelCost::product (66, max_block_frames));
    cost.add_floats (ModelCost::product (2, config.out_channels), max_block_frames);
    cost.add_multiply_adds (ModelCost::product (2, ModelCost::sum (config.in_channels, ModelCost::product (2, config.out_channels))));
    // The weight list the loader hands over, alive while the model is built.
    cost.add_floats (static_cast<long long> (std::min (config.weight_count(), 1e18)));
    cost.add_prewarm_blocks (config.in_channels, config.out_channels);
    return cost;
}

/** The checks that must pass before anything is sized by the document's numbers. */
const ConvNetConfig& checked (const ConvNetConfig& config, const std::vector<float>& weights)
{
    for (size_t b = 0; b < config.dilations.size(); ++b)
        check_group_sizes (block_inputs (config, b), config.channels, config.groups);

    const double expected = config.weight_count();
    const auto provided = static_cast<double> (weights.size());
    if (provided > expected)
        throw std::runtime_error ("Didn't touch all the weights when initializing ConvNet");
    if (provided < expected)
        throw std::runtime_error ("ConvNet: expected " + std::to_string (static_cast<long long> (expected)) + " weights, got "
                                  + std::to_string (weights.size()));

    long long receptive_field = 1;
    for (int d : config.dilations)
        receptive_field += std::max (d, 0);
    if (receptive_field > max_convnet_receptive_field)
        throw std::runtime_error ("ConvNet: 1 + the sum of the dilations (" + std::to_string (receptive_field) + ") exceeds "
                                  + std::to_string (max_convnet_receptive_field) + " frames");
    check_prewarm_frames (receptive_field, "ConvNet");
    charge_model_cost (convnet_cost (config), "ConvNet");
    return config;
}

} // namespace

// The base history only stages the current block (the convolutions keep their own histories), so it is
// given no receptive field of its own: 32 x the largest dilation per channel would be spent for nothing.
ConvNet::ConvNet (const ConvNetConfig& config, const std::vector<float>& weights, double expected_sample_rate)
    : Buffer (checked (config, weights).in_channels, config.out_channels, 0, expected_sample_rate)
{
    check_activation_channels (config.activation, config.channels);

    WeightCursor cursor (weights);
    blocks.resize (config.dilations.size());
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        auto& block = blocks[b];
        block.uses_batch_norm = config.batchnorm;
        block.conv.set_size_and_weights (block_inputs (config, b), config.channels, kernel_size, config.dilations[b], ! config.batchnorm,
                                         config.groups, cursor);
        if (config.batchnorm)
            block.batch_norm = ConvNetBatchNorm (config.channels, cursor);
        block.activation = make_activation (config.activation);
        prewarm_sample_total += config.dilations[b];
    }

    head_weight.resize (config.out_channels, config.channels);
    for (int r = 0; r < config.out_channels; ++r)
        for (int c = 0; c < config.channels; ++c)
            head_weight (r, c) = cursor.next();
    head_bias.resize (config.out_channels);
    for (auto& b : head_bias)
        b = cursor.next();

    if (cursor.remaining() != 0)
        throw std::runtime_error ("Didn't touch all the weights when initializing ConvNet");
}

void ConvNet::set_max_buffer_size (int size)
{
    // Longer blocks run in pieces, so the buffers stay within what the model's cost counted.
    const int frames = std::clamp (size, 0, max_block_frames);
    DSP::set_max_buffer_size (frames);
    grow_buffers_for (frames);
    for (auto& block : blocks)
        block.conv.set_max_buffer_size (frames);
    block_input.setZero (in_channels, frames);
    head_output.setZero (out_channels, frames);
}

void ConvNet::process (double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (max_buffer_size <= 0)
        set_max_buffer_size (num_frames);

    // Longer blocks than prepared run in prepared-size pieces, so the convolutions never overflow.
    pieces.run (input, output, num_frames, max_buffer_size, [this] (double** in, double** out, int n) { process_chunk (in, out, n); });
}

// Needs n to be no larger than the prepared size, since block_input, head_output and the
// convolution outputs have only that many columns.
void ConvNet::process_chunk (double** input, double** output, int n)
{
    update_buffers (input, n);
    for (int c = 0; c < in_channels; ++c)
        block_input.row (c).head (n) = Eigen::Map<const Eigen::VectorXf> (input_buffers[static_cast<size_t> (c)].data() + input_buffer_offset, n);

    // Each block works in place on its convolution's output, which the next block reads.
    const Eigen::MatrixXf* x = &block_input;
    for (auto& block : blocks)
    {
        block.conv.process (x->leftCols (n), n);
        auto& y = block.conv.get_output();
        // Scale and offset hold one value per channel, so they are applied down each column, that
        // is, to every frame.
        if (block.uses_batch_norm)
            y.leftCols (n).array() = (y.leftCols (n).array().colwise() * block.batch_norm.scale).colwise() + block.batch_norm.offset;
        // A view without a stride fits because y is a whole matrix: its first n columns are
        // contiguous. Passing rows as channels lets a per-channel activation pick its slope by
        // row.
        block.activation->apply_block (activations::BlockView (y.data(), y.rows(), n));
        x = &y;
    }

    // x now points at the last block's output, and head_output is separate storage, as the
    // unaliased product requires.
    multiply_into (head_output, head_weight, x->leftCols (n), n);
    head_output.leftCols (n).colwise() += head_bias;
    for (int c = 0; c < out_channels; ++c)
        for (int t = 0; t < n; ++t)
            output[c][t] = static_cast<double> (head_output (c, t));

    // Must come last: until then input_buffer_offset marks the start of the current block, which
    // the copy into block_input depends on.
    advance_input_buffer (n);
}

} // namespace tone::convnet
