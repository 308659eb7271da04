/*
 * Decides whether a WaveNet configuration has the one fixed shape the fast model handles, and
 * builds that model from a flat list of weights. The matching functions answer false for a setting
 * outside the shape, and matches_a2_shape hands out the channel count, 3 or 8, once they agree.
 * That count travels in an A2FastConfig until create() charges the model's cost, unpacks the
 * stream into A2Parameters and passes them to make_a2_fast_model. Because the shape is fixed, the
 * number and order of weights are too, and read_parameters refuses a list that is too short or too
 * long.
 */
#include "a2_fast.h"

#include "a2_parameters.h"

#include "engine/loader/json_read.h"
#include "engine/loader/model_limits.h"
#include "engine/wavenet/wavenet_config.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tone::wavenet::a2_fast
{
namespace
{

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
    // The integer test comes first, so a fraction or a string is a mismatch and never reaches
    // read_int. The order of the entries counts as well as their values.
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
    if (! entries.is_array() || entries.size() != a2_num_layers)
        return false;
    for (const auto& entry : entries)
    {
        if (! entry.is_object() || entry.value ("type", std::string()) != "LeakyReLU")
            return false;
        // A missing slope reads as 0 and so fails. The negated comparison also rejects NaN, which
        // a plain greater-than test would let through.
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
    // An empty list passes the loop, so the count must be checked as well.
    return modes.size() == a2_num_layers;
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
    return entries.size() == a2_num_layers;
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
    const auto sites = film_sites<LayerArrayParams>();
    return std::all_of (sites.begin(), sites.end(), [&] (const auto& site) { return is_inactive_film (array, site.key); });
}

bool matches_layer_array (const json& a, int& channels)
{
    // The default 0 makes a missing key fail here, whereas the group counts further down default
    // to 1, so leaving them out is accepted.
    if (read_int (a, "input_size", 0) != 1)
        return false;
    if (! a.contains ("condition_size") || read_int (a.at ("condition_size"), "condition_size") != 1)
        return false;

    // The bottleneck must equal the channel count, and only 3 and 8 have an instantiation in
    // A2FastConfig::create; a new count has to be added in both places.
    const int c = read_int (a, "channels", 0);
    if (read_int (a, "bottleneck", 0) != c || (c != 3 && c != 8))
        return false;

    if (! matches_int_table (a, "kernel_sizes", a2_kernel_sizes) || ! matches_int_table (a, "dilations", a2_dilations))
        return false;
    if (! matches_activations (a) || ! matches_gating (a) || ! matches_secondary_activation (a))
        return false;

    // Leaving out head1x1 means it is off, which is what the shape wants; layer1x1 below must be
    // stated and active.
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
// The weight stream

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

    std::vector<float> read_vector (int count)
    {
        std::vector<float> values (static_cast<size_t> (count));
        for (auto& value : values)
            value = next();
        return values;
    }

    size_t remaining() const { return weights.size() - position; }

private:
    // A reference, not a copy: the vector has to outlive the cursor.
    const std::vector<float>& weights;
    size_t position = 0;
};

/** The parameters in the stream's order; matrices are read row by row (output channel outer). */
template <int C>
A2Parameters<C> read_parameters (const std::vector<float>& weights)
{
    A2Parameters<C> p;
    for (size_t i = 0; i < p.layers.size(); ++i)
    {
        auto& layer = p.layers[i];
        layer.kernel_size = a2_kernel_sizes[i];
        layer.dilation = a2_dilations[i];
        // How many past frames the oldest tap reaches back: a kernel of 6 with dilation 4 needs 5
        // * 4 = 20.
        layer.history_length = (layer.kernel_size - 1) * layer.dilation;
        layer.conv_taps.assign (static_cast<size_t> (layer.kernel_size * C * C), 0.0f);
    }

    WeightCursor cursor (weights);
    for (auto& value : p.input_rechannel)
        value = cursor.next();

    for (auto& layer : p.layers)
    {
        const int k = layer.kernel_size;
        // The stream runs over taps fastest, then input, then output channels; the store runs over
        // output channels fastest, then input channels, then taps. With C = 3 and k = 6, the
        // layer's ninth weight is o = 0, i = 1, j = 2 and goes to 2 * 9 + 1 * 3 + 0 = 21.
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int j = 0; j < k; ++j)
                    layer.conv_taps[static_cast<size_t> (j * C * C + i * C + o)] = cursor.next();
        layer.conv_bias = cursor.read_vector (C);
        layer.input_mixin = cursor.read_vector (C);
        // Transposed as it is read: with C = 3 the second value, o = 0 and i = 1, is stored at
        // index 3, so the weights of one input channel lie together.
        layer.layer1x1_weights.assign (C * C, 0.0f);
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                layer.layer1x1_weights[static_cast<size_t> (i * C + o)] = cursor.next();
        layer.layer1x1_bias = cursor.read_vector (C);
    }

    for (int c = 0; c < C; ++c)
        for (int j = 0; j < a2_head_taps; ++j)
            p.head_taps[static_cast<size_t> (j * C + c)] = cursor.next();
    // The scale used is this last value of the stream; the configuration's head_scale is only
    // checked to be a number.
    p.head_bias = cursor.next();
    p.head_scale = cursor.next();

    if (cursor.remaining() > 0)
        throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string (cursor.remaining()) + " trailing bytes");
    return p;
}

// The smallest power of two that holds a block and the history, plus one more block. With a block
// of 64 and a history of 20, 84 rounds up to 128 and the result is 192.
long long ring_frames (long long history)
{
    long long size = 1;
    while (size < max_block_frames + history)
        size *= 2;
    return max_block_frames + size;
}

/** The fixed shape's state at blocks of max_block_frames: the weight list it is built from, the parameters, a ring
    per layer and for the head, the block buffers and the base's prewarm blocks; and its multiply-adds per frame. */
ModelCost a2_cost (long long c, long long weight_count)
{
    ModelCost cost;
    cost.add_floats (weight_count);
    cost.add_product (1, c);
    for (size_t i = 0; i < a2_kernel_sizes.size(); ++i)
    {
        // Follows read_parameters: the taps, the 1x1 matrix, then three vectors of c for the two
        // biases and the mixin, and a ring for the same history length. A change to a layer there
        // has to be repeated here.
        const long long k = a2_kernel_sizes[i];
        cost.add_product (c, k * c);
        cost.add_product (c, c);
        cost.add_floats (3, c);
        cost.add_multiply_adds (3 * c);
        cost.add_floats (c, ring_frames ((k - 1) * a2_dilations[i]));
    }
    cost.add_product (1, a2_head_taps * c);
    cost.add_floats (c, ring_frames (a2_head_taps - 1));
    cost.add_floats (3 * c + 2, max_block_frames);
    cost.add_prewarm_blocks (1, 1);
    return cost;
}

struct A2FastConfig final : public ModelConfig
{
    int channels = 0;

    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override
    {
        // Charged before read_parameters allocates anything, and before the move below, after
        // which the size of weights can't be relied on.
        charge_model_cost (a2_cost (channels, static_cast<long long> (weights.size())), "WaveNet");
        const std::vector<float> stream = std::move (weights);
        if (channels == 3)
            return make_a2_fast_model (read_parameters<3> (stream), expected_sample_rate);
        if (channels == 8)
            return make_a2_fast_model (read_parameters<8> (stream), expected_sample_rate);
        throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
    }
};

} // namespace

// The channels pointer may be null when only the answer is wanted; its target is written on a
// match and otherwise left untouched.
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

// Takes the count without a check: a 5 is accepted here and fails only when create() is called.
std::unique_ptr<ModelConfig> create_a2_fast_config_for_channels (int channels)
{
    auto config = std::make_unique<A2FastConfig>();
    config->channels = channels;
    return config;
}

} // namespace tone::wavenet::a2_fast
