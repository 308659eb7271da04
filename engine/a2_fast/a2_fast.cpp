#include "a2_fast.h"

#include "a2_kernels.h"

#include "../cpu_features.h"
#include "../json_read.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tone::wavenet::a2_fast
{
namespace
{

constexpr int num_layers = 23;
constexpr int head_taps_count = 16;
constexpr float leaky_slope = 0.01f;

//==============================================================================
// Shape test

bool is_absent_or_null (const json& object, const char* key)
{
    return ! object.contains (key) || object.at (key).is_null();
}

template <size_t N>
bool matches_int_table (const json& object, const char* key, const std::array<int, N>& table)
{
    if (! object.contains (key))
        return false;
    const auto& entries = object.at (key);
    if (! entries.is_array() || entries.size() != N)
        return false;
    for (size_t i = 0; i < N; ++i)
        if (! entries[i].is_number_integer() || read_int (entries[i], std::string (key) + "[" + std::to_string (i) + "]") != table[i])
            return false;
    return true;
}

bool matches_activations (const json& array)
{
    if (! array.contains ("activation"))
        return false;
    const auto& entries = array.at ("activation");
    if (! entries.is_array() || entries.size() != num_layers)
        return false;
    for (const auto& entry : entries)
    {
        if (! entry.is_object() || entry.value ("type", std::string()) != "LeakyReLU")
            return false;
        const float slope = entry.value ("negative_slope", 0.0f);
        if (! (std::fabs (slope - 0.01f) <= 1e-7f))
            return false;
    }
    return true;
}

bool matches_gating (const json& array)
{
    if (is_absent_or_null (array, "gating_mode"))
    {
        // The general reader then takes the legacy "gated" switch; anything but false changes the layers.
        return ! array.contains ("gated") || array.at ("gated") == json (false);
    }
    const auto& modes = array.at ("gating_mode");
    if (! modes.is_array())
        return false;
    for (const auto& mode : modes)
        if (! mode.is_string() || mode.get<std::string>() != "none")
            return false;
    return modes.size() == num_layers;
}

bool matches_secondary_activation (const json& array)
{
    if (is_absent_or_null (array, "secondary_activation"))
        return true;
    const auto& entries = array.at ("secondary_activation");
    if (! entries.is_array())
        return false;
    for (const auto& entry : entries)
        if (! entry.is_null())
            return false;
    return entries.size() == num_layers;
}

bool is_inactive_film (const json& array, const char* key)
{
    if (is_absent_or_null (array, key))
        return true;
    const auto& film = array.at (key);
    if (film.is_boolean())
        return ! film.get<bool>();
    // The general reader takes a missing "active" as true, so it must be stated.
    return film.is_object() && film.contains ("active") && ! film.at ("active").get<bool>();
}

bool matches_films (const json& array)
{
    static const char* const keys[] = { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                                        "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" };
    return std::all_of (std::begin (keys), std::end (keys), [&] (const char* key) { return is_inactive_film (array, key); });
}

bool matches_layer_array (const json& a, int& channels)
{
    if (read_int (a, "input_size", 0) != 1)
        return false;
    if (! a.contains ("condition_size") || read_int (a.at ("condition_size"), "condition_size") != 1)
        return false;

    const int c = read_int (a, "channels", 0);
    if (read_int (a, "bottleneck", 0) != c || (c != 3 && c != 8))
        return false;

    if (! matches_int_table (a, "kernel_sizes", a2_kernel_sizes) || ! matches_int_table (a, "dilations", a2_dilations))
        return false;
    if (! matches_activations (a) || ! matches_gating (a) || ! matches_secondary_activation (a))
        return false;

    if (a.contains ("head1x1") && a.at ("head1x1").is_object() && a.at ("head1x1").value ("active", false))
        return false;

    if (! a.contains ("layer1x1") || ! a.at ("layer1x1").is_object())
        return false;
    const auto& layer1x1 = a.at ("layer1x1");
    if (! layer1x1.value ("active", false) || read_int (layer1x1, "groups", 1) != 1)
        return false;

    if (! a.contains ("head") || ! a.at ("head").is_object())
        return false;
    const auto& head = a.at ("head");
    if (read_int (head, "out_channels", 0) != 1 || read_int (head, "kernel_size", 0) != 16)
        return false;
    if (! head.contains ("bias") || ! head.at ("bias").get<bool>())
        return false;

    if (! matches_films (a))
        return false;
    if (read_int (a, "groups_input", 1) != 1 || read_int (a, "groups_input_mixin", 1) != 1)
        return false;
    if (! is_absent_or_null (a, "slimmable"))
        return false;

    channels = c;
    return true;
}

//==============================================================================
// The model


int next_power_of_two_at_least (int value)
{
    int size = 1;
    while (size < value)
        size *= 2;
    return size;
}

/** Reads the weight stream one float at a time, failing when it runs dry. */
class WeightCursor
{
public:
    explicit WeightCursor (const std::vector<float>& w) : weights (w) {}

    float next()
    {
        if (position == weights.size())
            throw std::runtime_error ("A2FastModel: weight stream exhausted");
        return weights[position++];
    }

    size_t remaining() const { return weights.size() - position; }

private:
    const std::vector<float>& weights;
    size_t position = 0;
};

/** A ring of frames of C floats with a mirror tail of max_block frames, so that any block of up
    to max_block frames starting at any ring frame reads contiguously. */
template <int C>
struct FrameRing
{
    std::vector<float> frames;
    int size = 0;
    int mask = 0;
    int write_index = 0;

    /** Sizes and clears the ring for blocks of up to max_block frames and the given history. */
    void prepare (int max_block, int history)
    {
        size = next_power_of_two_at_least (max_block + history);
        mask = size - 1;
        frames.assign (static_cast<size_t> (max_block + size) * C, 0.0f);
        write_index = history;
    }

    /** Writes n frames at the write index (wrapping) and keeps the tail mirrored. */
    void write (const float* block, int n, int max_block)
    {
        int done = 0;
        int position = write_index;
        while (done < n)
        {
            const int count = std::min (n - done, size - position);
            std::copy_n (block + static_cast<size_t> (done) * C, static_cast<size_t> (count) * C, frame (position));
            // Only frames below max_block have a mirror copy in the tail.
            const int mirrored = std::min (position + count, max_block) - position;
            if (mirrored > 0)
                std::copy_n (block + static_cast<size_t> (done) * C, static_cast<size_t> (mirrored) * C, frame (size + position));
            done += count;
            position = 0;
        }
        write_index = (write_index + n) & mask;
    }

    /** The first of n contiguous frames that start back frames before the block just written. */
    const float* block_before_write (int n, int back) const
    {
        return frames.data() + static_cast<size_t> ((write_index - back - n) & mask) * C;
    }

private:
    float* frame (int index) { return frames.data() + static_cast<size_t> (index) * C; }
};

template <int C>
struct A2Layer
{
    int kernel_size = 0;
    int dilation = 0;
    int history_length = 0;
    std::vector<float> conv_taps;
    std::vector<float> conv_bias;
    std::vector<float> input_mixin;
    std::vector<float> layer1x1_weights;
    std::vector<float> layer1x1_bias;
    FrameRing<C> ring;
};

/** Portable layer: fixed-size Eigen products over the whole block. */
template <int C>
void portable_layer (const kernels::LayerWeights& w, const float* const* tap_inputs, const float* input,
                     float* activations, float* head_sum, float* stream, int n)
{
    using Matrix = Eigen::Matrix<float, C, C>;
    using Vector = Eigen::Matrix<float, C, 1>;
    using Block = Eigen::Matrix<float, C, Eigen::Dynamic>;

    Eigen::Map<Block> z (activations, C, n);
    const Eigen::Map<const Vector> bias (w.conv_bias);
    const Eigen::Map<const Vector> mixin (w.input_mixin);
    const Eigen::Map<const Eigen::Matrix<float, 1, Eigen::Dynamic>> x (input, 1, n);

    z.noalias() = mixin * x;
    z.colwise() += bias;
    for (int j = 0; j < w.kernel_size; ++j)
        z.noalias() += Eigen::Map<const Matrix> (w.conv_taps + C * C * j) * Eigen::Map<const Block> (tap_inputs[j], C, n);

    z = z.cwiseMax (z * leaky_slope);
    Eigen::Map<Block> (head_sum, C, n) += z;

    Eigen::Map<Block> residual (stream, C, n);
    residual.noalias() += Eigen::Map<const Matrix> (w.layer1x1) * z;
    residual.colwise() += Eigen::Map<const Vector> (w.layer1x1_bias);
}

template <int C>
kernels::LayerFunction choose_layer_kernel()
{
    if constexpr (C == 8)
    {
        // The kernel's own file is compiled for AVX2: call nothing in it before the CPU check.
        static const bool fast = tone::cpu_has_avx2_fma();
        if (fast)
            if (auto kernel = kernels::avx2_layer8(); kernel != nullptr)
                return kernel;
    }
    return portable_layer<C>;
}

template <int C>
class A2FastModel final : public DSP
{
public:
    A2FastModel (const std::vector<float>& weights, double expected_sample_rate)
        : DSP (1, 1, expected_sample_rate), layer_kernel (choose_layer_kernel<C>())
    {
        for (int i = 0; i < num_layers; ++i)
        {
            auto& layer = layers[static_cast<size_t> (i)];
            layer.kernel_size = a2_kernel_sizes[static_cast<size_t> (i)];
            layer.dilation = a2_dilations[static_cast<size_t> (i)];
            layer.history_length = (layer.kernel_size - 1) * layer.dilation;
            layer.conv_taps.assign (static_cast<size_t> (layer.kernel_size * C * C), 0.0f);
        }
        read_weights (weights);

        prewarm_count = head_taps_count - 1;
        for (const auto& layer : layers)
            prewarm_count += layer.history_length;
    }

    int prewarm_sample_count() override { return prewarm_count; }

    void set_max_buffer_size (int requested) override
    {
        // Unsized until every buffer exists, so a failed allocation cannot leave short buffers in use.
        max_buffer_size = 0;
        const int m = std::max (requested, 0);
        const auto frames = static_cast<size_t> (m);
        layer_stream.assign (frames * C, 0.0f);
        head_sum.assign (frames * C, 0.0f);
        conv_output.assign (frames * C, 0.0f);
        input_copy.assign (frames, 0.0f);
        output_copy.assign (frames, 0.0f);

        for (auto& layer : layers)
            layer.ring.prepare (m, layer.history_length);
        head_ring.prepare (m, head_taps_count - 1);
        max_buffer_size = m;
    }

    void process (double** input, double** output, int n) override
    {
        if (n <= 0)
            return;
        if (max_buffer_size < n)
            set_max_buffer_size (n);

        for (int t = 0; t < n; ++t)
        {
            const float x = static_cast<float> (input[0][t]);
            input_copy[static_cast<size_t> (t)] = x;
            for (int c = 0; c < C; ++c)
                layer_stream[static_cast<size_t> (t * C + c)] = x * input_rechannel[c];
        }
        std::fill_n (head_sum.begin(), static_cast<size_t> (n) * C, 0.0f);

        for (auto& layer : layers)
            run_layer (layer, n);

        run_head (n);
        for (int t = 0; t < n; ++t)
            output[0][t] = static_cast<double> (output_copy[static_cast<size_t> (t)]);
    }

private:
    void read_weights (const std::vector<float>& weights)
    {
        WeightCursor cursor (weights);
        for (auto& value : input_rechannel)
            value = cursor.next();

        for (auto& layer : layers)
        {
            const int k = layer.kernel_size;
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    for (int j = 0; j < k; ++j)
                        layer.conv_taps[static_cast<size_t> (j * C * C + i * C + o)] = cursor.next();
            layer.conv_bias = read_vector (cursor, C);
            layer.input_mixin = read_vector (cursor, C);
            layer.layer1x1_weights.assign (C * C, 0.0f);
            for (int o = 0; o < C; ++o)
                for (int i = 0; i < C; ++i)
                    layer.layer1x1_weights[static_cast<size_t> (i * C + o)] = cursor.next();
            layer.layer1x1_bias = read_vector (cursor, C);
        }

        for (int c = 0; c < C; ++c)
            for (int j = 0; j < head_taps_count; ++j)
                head_taps[static_cast<size_t> (j * C + c)] = cursor.next();
        head_bias = cursor.next();
        head_scale = cursor.next();

        if (cursor.remaining() > 0)
            throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string (cursor.remaining()) + " trailing bytes");
    }

    static std::vector<float> read_vector (WeightCursor& cursor, int count)
    {
        std::vector<float> values (static_cast<size_t> (count));
        for (auto& value : values)
            value = cursor.next();
        return values;
    }

    void run_layer (A2Layer<C>& layer, int n)
    {
        if (layer.kernel_size != 6 && layer.kernel_size != 15)
            throw std::runtime_error ("A2FastModel: unexpected kernel_size " + std::to_string (layer.kernel_size));

        layer.ring.write (layer_stream.data(), n, max_buffer_size);

        // Tap j weighs the input (kernel_size - 1 - j) * dilation frames back.
        const float* tap_inputs[15];
        for (int j = 0; j < layer.kernel_size; ++j)
            tap_inputs[j] = layer.ring.block_before_write (n, (layer.kernel_size - 1 - j) * layer.dilation);

        const kernels::LayerWeights weights { layer.kernel_size, layer.conv_taps.data(), layer.conv_bias.data(),
                                              layer.input_mixin.data(), layer.layer1x1_weights.data(), layer.layer1x1_bias.data() };
        layer_kernel (weights, tap_inputs, input_copy.data(), conv_output.data(), head_sum.data(), layer_stream.data(), n);
    }

    void run_head (int n)
    {
        head_ring.write (head_sum.data(), n, max_buffer_size);

        // Tap j weighs the head input 15 - j frames back.
        std::fill_n (output_copy.begin(), n, head_bias);
        for (int j = 0; j < head_taps_count; ++j)
        {
            const float* frames = head_ring.block_before_write (n, head_taps_count - 1 - j);
            const float* tap = head_taps.data() + j * C;
            for (int t = 0; t < n; ++t)
            {
                float sum = 0.0f;
                for (int c = 0; c < C; ++c)
                    sum += tap[c] * frames[t * C + c];
                output_copy[static_cast<size_t> (t)] += sum;
            }
        }
        for (int t = 0; t < n; ++t)
            output_copy[static_cast<size_t> (t)] *= head_scale;
    }

    std::array<A2Layer<C>, num_layers> layers;
    std::array<float, C> input_rechannel {};
    std::array<float, head_taps_count * C> head_taps {};
    float head_bias = 0.0f;
    float head_scale = 1.0f;

    FrameRing<C> head_ring;
    std::vector<float> layer_stream;
    std::vector<float> head_sum;
    std::vector<float> conv_output;
    std::vector<float> input_copy;
    std::vector<float> output_copy;

    int prewarm_count = 0;
    kernels::LayerFunction layer_kernel;
};

struct A2FastConfig final : public ModelConfig
{
    int channels = 0;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override
    {
        const std::vector<float> stream = std::move (weights);
        if (channels == 3)
            return std::make_unique<A2FastModel<3>> (stream, expected_sample_rate);
        if (channels == 8)
            return std::make_unique<A2FastModel<8>> (stream, expected_sample_rate);
        throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
    }
};

} // namespace

bool matches_a2_shape (const json& config, int* channels)
{
    if (! config.is_object() || ! config.contains ("layers"))
        return false;
    const auto& arrays = config.at ("layers");
    if (! arrays.is_array() || arrays.size() != 1)
        return false;
    if (! is_absent_or_null (config, "head"))
        return false;
    if (! config.contains ("head_scale") || ! config.at ("head_scale").is_number())
        return false;
    if (read_int (config, "in_channels", 1) != 1)
        return false;

    int c = 0;
    if (! matches_layer_array (arrays.at (0), c))
        return false;
    // The fast model has no condition model; such files go to the general WaveNet.
    if (! is_absent_or_null (config, "condition_dsp"))
        return false;
    if (channels != nullptr)
        *channels = c;
    return true;
}

std::unique_ptr<ModelConfig> create_a2_fast_config (const json& config)
{
    int channels = 0;
    if (! matches_a2_shape (config, &channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
    return create_a2_fast_config_for_channels (channels);
}

std::unique_ptr<ModelConfig> create_a2_fast_config_for_channels (int channels)
{
    auto config = std::make_unique<A2FastConfig>();
    config->channels = channels;
    return config;
}

} // namespace tone::wavenet::a2_fast
