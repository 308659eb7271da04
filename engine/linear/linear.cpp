#include "linear.h"

#include "partitioned_convolution.h"

#include "engine/loader/json_read.h"
#include "engine/loader/model_limits.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace tone
{
namespace linear
{
namespace
{

/** The fixed cost of the Linear filter a frame (bench/model_cost_bench.cpp). */
constexpr StepCost filter_step { 64, 0 };

/** What each input and output channel costs a frame beyond its taps: its history and conversions take about as
    long as 26 multiply-adds of the dense model. */
constexpr long long channel_multiply_adds = 32;

/** A direct tap takes about as long as 2.2 multiply-adds of the dense model: its history streams from memory. */
constexpr long long direct_tap_multiply_adds = 3;

// Channel c is filtered from channel c alone, so the count only multiplies memory; this keeps a
// malformed file from asking for millions of histories.
constexpr int max_channels = 256;

/** Checks the weight count before the base allocates histories sized by the receptive field. */
int checked_receptive_field (int receptive_field, bool bias, const std::vector<float>& weights)
{
    // The sum is widened so that a receptive field of INT_MAX plus a bias cannot overflow. A
    // receptive field of 3 with bias needs exactly 4 weights.
    const auto expected = static_cast<long long> (receptive_field) + (bias ? 1 : 0);
    if (receptive_field < 0 || static_cast<long long> (weights.size()) != expected)
        throw std::runtime_error ("Params vector does not match expected size based on architecture parameters");
    return receptive_field;
}

} // namespace

LinearImplementation parse_linear_implementation (const std::string& text)
{
    std::string word = text;
    // Matching ignores case on a copy, leaving the original text for the error message. The
    // unsigned char cast is needed because std::tolower is undefined for negative char values.
    for (auto& ch : word)
        ch = static_cast<char> (std::tolower (static_cast<unsigned char> (ch)));

    if (word == "auto")
        return LinearImplementation::automatic;
    if (word == "direct" || word == "legacy" || word == "old")
        return LinearImplementation::direct;
    if (word == "fft" || word == "partitioned_fft" || word == "partitioned-fft")
        return LinearImplementation::partitioned_fft;
    throw std::runtime_error ("Unsupported Linear implementation: " + text);
}

std::unique_ptr<ModelConfig> make_linear_config (const json& config, double expected_sample_rate)
{
    (void) expected_sample_rate;

    auto result = std::make_unique<LinearConfig>();
    result->receptive_field = read_int (config.at ("receptive_field"));
    result->bias = config.at ("bias").get<bool>();
    result->in_channels = read_int (config, "in_channels", 1);
    result->out_channels = read_int (config, "out_channels", 1);
    result->implementation = parse_linear_implementation (config.contains ("implementation") ? config.at ("implementation").get<std::string>()
                                                                                             : std::string ("auto"));

    // Also catches a float too large for int, such as 1e12, which read_int turns into INT_MIN.
    if (result->receptive_field < 0)
        throw std::runtime_error ("Linear: receptive_field must not be negative (got " + std::to_string (result->receptive_field) + ")");
    if (result->in_channels > max_channels || result->out_channels > max_channels)
        throw std::runtime_error ("Linear: in_channels and out_channels must be at most " + std::to_string (max_channels) + " (got "
                                  + std::to_string (result->in_channels) + " and " + std::to_string (result->out_channels) + ")");
    return result;
}

ModelCost LinearConfig::cost() const
{
    ModelCost cost;
    const long long taps = receptive_field;
    const long long filtered = std::min (in_channels, out_channels);
    cost.add_step (filter_step);
    cost.add_multiply_adds (ModelCost::product (ModelCost::sum (in_channels, out_channels), channel_multiply_adds));
    // The taps, reversed, their reversed head, and the loader's weight list alive while the model is built.
    cost.add_floats (4, ModelCost::sum (taps, 1));
    // A history grows to a power of two of at least 32 x the block plus the filter, and starts at 32 x the filter.
    cost.add_floats (in_channels, ModelCost::sum (ModelCost::product (32, taps), ModelCost::product (2, ModelCost::sum (32LL * max_block_frames, taps))));
    cost.add_floats (out_channels, max_block_frames);
    const bool direct = implementation == LinearImplementation::direct || (implementation == LinearImplementation::automatic && taps <= 256);
    if (direct)
    {
        cost.add_multiply_adds (ModelCost::product (ModelCost::product (filtered, taps), direct_tap_multiply_adds));
        return cost;
    }
    // Spectra of every partition, each channel's delay line of as many, and per frame a complex product per partition
    // (measured at about 15 multiply-adds of the dense model each).
    const long long block = PartitionedConvolution::block_size_for (receptive_field);
    const long long partitions = (taps + block - 1) / block + 1;
    const long long spectrum_bytes = ModelCost::product (2 * block, 8);
    cost.add_bytes (ModelCost::product (ModelCost::product (partitions, spectrum_bytes), ModelCost::sum (filtered, 1)));
    // Each channel's block input (2B) and output ring (4B); the transform's scratch, output block, accumulator and tables.
    cost.add_floats (filtered, 6 * block);
    cost.add_floats (16, block);
    cost.add_multiply_adds (ModelCost::product (filtered, ModelCost::sum (ModelCost::product (16, partitions), 64)));
    return cost;
}

std::unique_ptr<DSP> LinearConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    checked_receptive_field (receptive_field, bias, weights);
    charge_model_cost (cost(), "Linear");
    return std::make_unique<Linear> (in_channels, out_channels, receptive_field, bias, weights, expected_sample_rate, implementation);
}

} // namespace linear

// The base is initialised before the members, so a wrong weight count throws before taps copies
// its range out of weights.
Linear::Linear (int in_channels_, int out_channels_, int receptive_field_, bool has_bias, const std::vector<float>& weights,
                double expected_sample_rate, linear::LinearImplementation implementation_)
    : Buffer (in_channels_, out_channels_, linear::checked_receptive_field (receptive_field_, has_bias, weights), expected_sample_rate),
      reversed_taps (receptive_field_),
      taps (weights.begin(), weights.begin() + receptive_field_),
      implementation (implementation_)
{
    // Weights 1, 2, 3 are stored as 3, 2, 1, so a plain dot product with samples running from
    // oldest to newest applies the first weight to the newest one.
    for (int i = 0; i < receptive_field_; ++i)
        reversed_taps[i] = weights[static_cast<size_t> (receptive_field_ - 1 - i)];
    bias = has_bias ? weights[static_cast<size_t> (receptive_field_)] : 0.0f;
    prepare_linear_convolution();
}

Linear::~Linear() = default;

void Linear::set_max_buffer_size (int size)
{
    // Longer blocks run in pieces, so the histories stay within what the model's cost counted.
    size = std::clamp (size, 0, max_block_frames);
    DSP::set_max_buffer_size (size);
    grow_buffers_for (size);
    prepare_linear_convolution();
}

void Linear::prepare_linear_convolution()
{
    using linear::LinearImplementation;
    active_implementation = implementation;
    // The choice goes into a separate field, so the configured automatic setting survives later
    // calls. A receptive field of 256 runs directly, 257 uses the FFT.
    if (implementation == LinearImplementation::automatic)
        active_implementation = receptive_field <= 256 ? LinearImplementation::direct : LinearImplementation::partitioned_fft;

    partitioned.reset();
    if (active_implementation == LinearImplementation::partitioned_fft)
        partitioned = std::make_unique<linear::PartitionedConvolution> (*this);
}

void Linear::process (double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (max_buffer_size <= 0)
        set_max_buffer_size (num_frames);

    // Longer blocks than prepared run in prepared-size pieces: the history never grows (and clears) mid-stream.
    pieces.run (input, output, num_frames, max_buffer_size, [this] (double** in, double** out, int n) { process_piece (in, out, n); });
}

void Linear::process_piece (double** input, double** output, int num_frames)
{
    update_buffers (input, num_frames);
    if (partitioned != nullptr)
        partitioned->process (*this, input, output, num_frames);
    else
        process_direct (output, num_frames);
    zero_unfiltered_outputs (output, num_frames);
    advance_input_buffer (num_frames);
}

void Linear::process_direct (double** output, int num_frames)
{
    const int filtered = std::min (in_channels, out_channels);
    for (int c = 0; c < filtered; ++c)
        for (int k = 0; k < num_frames; ++k)
            output[c][k] = static_cast<double> (history_dot (reversed_taps, c, input_buffer_offset + k) + bias);
}

void Linear::zero_unfiltered_outputs (double** output, int num_frames) const
{
    // The direct path writes only channels that have an input, so without this step the caller's
    // old samples would remain in the others.
    for (int c = std::min (in_channels, out_channels); c < out_channels; ++c)
        std::fill_n (output[c], num_frames, 0.0);
}

float Linear::history_dot (const Eigen::VectorXf& reversed, int channel, int end) const
{
    const auto length = reversed.size();
    // The window ends at end inclusive: with end 10 and 3 taps it covers samples 8, 9 and 10. The
    // history therefore has to hold length - 1 samples before the block's first frame. With no
    // taps the window is empty and the dot product is 0, leaving just the bias.
    const float* first = input_buffers[static_cast<size_t> (channel)].data() + end - length + 1;
    return reversed.dot (Eigen::Map<const Eigen::VectorXf> (first, length));
}

} // namespace tone
