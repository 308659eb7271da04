/*
 * Compares the general WaveNet with a slow reference written as plain loops, then checks
 * construction errors, prewarm counts, buffer sizing, allocation and nesting. Both sides get the
 * same JSON config and weight list: the reference reads the weights through one Reader into
 * RefArray records and then filters whole signals, while the model is built by
 * create_model_from_json and run block by block. The same walk tells weights_for how many weights
 * a config needs, so the order of reads in read_array and reference_wavenet fixes both the
 * expected output and the length of the generated weight lists.
 */
#include "engine/container/container_model.h"
#include "engine/loader/model_file.h"
#include "engine/wavenet/wavenet_model.h"

#include "support/allocation_counter.h"
#include "support/model_fixtures.h"
#include "support/model_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using tone::json;
using Signal = std::vector<std::vector<double>>; // [channel][frame]

//==============================================================================
// A loop reference of the general WaveNet, written from its equations in double precision and driven by the
// same "config" object. Weights are read in the walk order into plain records first, then applied to a whole
// signal at once (silence before frame 0).

struct Reader
{
    // The reader keeps a reference, so the list must outlive it. The records are filled through
    // one shared position, which makes the order of their construction the weight layout; at()
    // throws when a config asks for more than the list holds.
    const std::vector<float>& weights;
    size_t position = 0;
    double next() { return static_cast<double> (weights.at (position++)); }
};

// Causal dilated convolution with optional bias and groups. in and out must both be multiples of
// groups, because the weight count and the index arithmetic divide by it.
struct RefConv
{
    int in = 0, out = 0, kernel = 1, dilation = 1, groups = 1;
    bool bias = false;
    std::vector<double> w; // [o][i within group][k]
    std::vector<double> b;

    RefConv (Reader& r, int in_, int out_, int kernel_, int dilation_, bool bias_, int groups_)
        : in (in_), out (out_), kernel (kernel_), dilation (dilation_), groups (groups_), bias (bias_)
    {
        // Group by group, row by column, taps innermost; depthwise is the same walk with one column per row.
        w.assign (static_cast<size_t> (out * (in / groups) * kernel), 0.0);
        for (auto& v : w)
            v = r.next();
        if (bias)
            for (int o = 0; o < out; ++o)
                b.push_back (r.next());
    }

    Signal apply (const Signal& x) const
    {
        const size_t frames = x.at (0).size();
        // ig and og are the inputs and outputs of one group. Output o belongs to group o / og and
        // reads the inputs from (o / og) * ig on. With 2 inputs, 8 outputs and 2 groups, ig is 1
        // and og is 4, so output 5 is in group 1 and reads input 1 only.
        const int ig = in / groups, og = out / groups;
        Signal y (static_cast<size_t> (out), std::vector<double> (frames, 0.0));
        for (int o = 0; o < out; ++o)
            for (size_t t = 0; t < frames; ++t)
            {
                double sum = bias ? b[static_cast<size_t> (o)] : 0.0;
                for (int i = 0; i < ig; ++i)
                    for (int k = 0; k < kernel; ++k)
                    {
                        // The last tap sits on the current frame and tap 0 lies furthest back:
                        // with kernel 3 and dilation 4, tap 0 at frame 10 reads frame 2, and at
                        // frame 5 it would read -3, which counts as silence. The arithmetic is
                        // signed so that such a frame turns negative instead of wrapping round.
                        const long past = static_cast<long> (t) - static_cast<long> (kernel - 1 - k) * dilation;
                        if (past >= 0)
                            sum += w[static_cast<size_t> ((o * ig + i) * kernel + k)] * x[static_cast<size_t> ((o / og) * ig + i)][static_cast<size_t> (past)];
                    }
                y[static_cast<size_t> (o)][t] = sum;
            }
        return y;
    }
};

// A setting is either a bare type name or an object with a type entry. PReLU is the one type that
// uses the row. A type missing from this list throws, so a test cannot pass on an activation the
// reference does not compute.
double activate (const json& setting, double x, size_t row)
{
    const std::string type = setting.is_string() ? setting.get<std::string>() : setting.at ("type").get<std::string>();
    if (type == "Tanh")
        return std::tanh (x);
    if (type == "Sigmoid")
        return 1.0 / (1.0 + std::exp (-x));
    if (type == "Softsign")
        return x / (std::fabs (x) + 1.0);
    if (type == "ReLU")
        return x > 0 ? x : 0.0;
    if (type == "LeakyReLU")
        return x > 0 ? x : x * (setting.is_object() ? setting.value ("negative_slope", 0.01) : 0.01);
    if (type == "PReLU")
    {
        const auto slopes = setting.at ("negative_slopes").get<std::vector<double>>();
        // A single slope serves every row, since row % 1 is 0; with one slope per row the
        // remainder is the row itself.
        return x > 0 ? x : x * slopes[row % slopes.size()];
    }
    throw std::runtime_error ("reference lacks " + type);
}

Signal activate_all (const json& setting, Signal x)
{
    for (size_t r = 0; r < x.size(); ++r)
        for (auto& v : x[r])
            v = activate (setting, v, r);
    return x;
}

Signal rows (const Signal& x, size_t first, size_t count)
{
    return Signal (x.begin() + static_cast<long> (first), x.begin() + static_cast<long> (first + count));
}

Signal add (Signal a, const Signal& b)
{
    for (size_t r = 0; r < a.size(); ++r)
        for (size_t t = 0; t < a[r].size(); ++t)
            a[r][t] += b[r][t];
    return a;
}

// Scales, and optionally shifts, each row and frame by values computed from the condition. conv
// yields the dim scale rows first and the dim shift rows after them: with dim 3, row 1 is
// multiplied by output 1 and gets output 4 added.
struct RefFiLM
{
    int dim;
    bool shift;
    RefConv conv;

    Signal apply (const Signal& x, const Signal& condition) const
    {
        const auto m = conv.apply (condition);
        Signal y = x;
        for (size_t r = 0; r < x.size(); ++r)
            for (size_t t = 0; t < x[r].size(); ++t)
                y[r][t] = x[r][t] * m[r][t] + (shift ? m[r + static_cast<size_t> (dim)][t] : 0.0);
        return y;
    }
};

// The order counts twice: it is the order in which read_array reads the FiLM weights, and it pairs
// each key with the entry of dims at the same index.
const char* const film_keys[] = { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                                  "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" };

// One layer with its weights already read. conv and mixin give bottleneck rows without gating and
// twice that with it; an empty optional or a key absent from films means that the stage is
// skipped.
struct RefLayer
{
    int channels, bottleneck;
    std::string mode;
    json activation, secondary;
    RefConv conv, mixin;
    std::optional<RefConv> layer1x1, head1x1;
    std::map<std::string, RefFiLM> films;

    /** Returns the residual output and stores the head contribution. */
    Signal run (const Signal& x, const Signal& c, Signal& head) const
    {
        auto film = [&] (const char* key, const Signal& s, const Signal& cond) { return films.count (key) ? films.at (key).apply (s, cond) : s; };
        Signal z = film ("conv_post_film", conv.apply (film ("conv_pre_film", x, c)), c);
        // Before the mix-in the condition is modulated by itself, since it is both signal and
        // condition there.
        Signal m = film ("input_mixin_post_film", mixin.apply (film ("input_mixin_pre_film", c, c)), c);
        Signal mixed = film ("activation_pre_film", add (z, m), c);
        const auto b = static_cast<size_t> (bottleneck);
        Signal a;
        if (mode == "none")
            a = activate_all (activation, mixed);
        else
        {
            const Signal top = rows (mixed, 0, b);
            // Rows 0 to b - 1 are the signal and rows b to 2b - 1 the gate. Gated multiplies the
            // activated signal by the gate; blended fades from the raw to the activated signal, so
            // a gate of 0.25 with raw 2 and activated 1 gives 0.75 x 2 + 0.25 x 1 = 1.75.
            const Signal gate = activate_all (secondary, rows (mixed, b, b));
            const Signal primary = activate_all (activation, top);
            a = top;
            for (size_t r = 0; r < b; ++r)
                for (size_t t = 0; t < top[r].size(); ++t)
                    a[r][t] = mode == "gated" ? primary[r][t] * gate[r][t] : (1.0 - gate[r][t]) * top[r][t] + gate[r][t] * primary[r][t];
        }
        a = film ("activation_post_film", a, c);
        // The head contribution and the residual both start from a after its last FiLM. Without
        // head1x1 the head gets a itself, which has bottleneck rows.
        head = head1x1 ? film ("head1x1_post_film", head1x1->apply (a), c) : a;
        return layer1x1 ? add (x, film ("layer1x1_post_film", layer1x1->apply (a), c)) : x;
    }
};

int integer (const json& object, const char* key, int fallback) { return object.contains (key) ? object.at (key).get<int>() : fallback; }

struct RefArray
{
    RefConv rechannel;
    std::vector<RefLayer> layers;
    RefConv head;
};

// Builds the records in the order the weights are stored: rechannel, then for each layer conv,
// mixin, layer1x1, head1x1 and its FiLMs, and the array head last. Moving a constructor call
// shifts the weights of the records read after it.
RefArray read_array (Reader& r, const json& a)
{
    const int C = a.at ("channels").get<int>(), B = integer (a, "bottleneck", C), K = a.at ("condition_size").get<int>();
    const auto dilations = a.at ("dilations").get<std::vector<int>>();
    const bool l1 = ! a.contains ("layer1x1") || a.at ("layer1x1").at ("active").get<bool>();
    const bool h1 = a.contains ("head1x1") && a.at ("head1x1").at ("active").get<bool>();
    // H is the row count the array head sees: the head1x1 outputs, or the bottleneck rows when
    // head1x1 is off.
    const int H = h1 ? a.at ("head1x1").at ("out_channels").get<int>() : B;
    // The head with 0 inputs and 0 outputs is a placeholder that reads nothing; its weights come
    // after those of the layers, so it is replaced below. The braces evaluate from left to right,
    // which keeps rechannel first.
    RefArray array { RefConv (r, a.at ("input_size").get<int>(), C, 1, 1, false, 1), {}, RefConv (r, 0, 0, 1, 1, false, 1) };
    for (size_t i = 0; i < dilations.size(); ++i)
    {
        const int k = a.contains ("kernel_size") ? a.at ("kernel_size").get<int>() : a.at ("kernel_sizes").at (i).get<int>();
        const json& modes = a.value ("gating_mode", json ("none"));
        const std::string mode = modes.is_array() ? modes.at (i).get<std::string>() : modes.get<std::string>();
        const json& act = a.at ("activation");
        const json& sec = a.value ("secondary_activation", json ("Sigmoid"));
        // Gated and blended layers need twice the rows from both the convolution and the mix-in,
        // since the two are added before the split.
        const int G = mode == "none" ? 1 : 2;
        RefConv conv (r, C, G * B, k, dilations[i], true, integer (a, "groups_input", 1));
        RefConv mixin (r, K, G * B, 1, 1, false, integer (a, "groups_input_mixin", 1));
        RefLayer layer { C, B, mode, act.is_array() ? act.at (i) : act, sec.is_array() ? sec.at (i) : sec, conv, mixin, {}, {}, {} };
        if (l1)
            layer.layer1x1.emplace (r, B, C, 1, 1, true, a.contains ("layer1x1") ? a.at ("layer1x1").at ("groups").get<int>() : 1);
        if (h1)
            layer.head1x1.emplace (r, B, H, 1, 1, true, a.at ("head1x1").at ("groups").get<int>());
        // Rows of the signal that each FiLM modulates, by the index of film_keys. For a gated
        // layer with 3 channels, bottleneck 2, 2 condition rows and a head1x1 of 3 outputs this is
        // 3, 4, 2, 4, 4, 2, 3, 3.
        const int dims[] = { C, G * B, K, G * B, G * B, B, C, H };
        for (size_t f = 0; f < 8; ++f)
            if (a.contains (film_keys[f]) && a.at (film_keys[f]).is_object())
            {
                const auto& s = a.at (film_keys[f]);
                const bool shift = s.value ("shift", true);
                // Each FiLM is a 1x1 convolution with bias from the condition to dim rows, or 2 x
                // dim with shift, which is the default. For dim 4, 2 condition rows and 2 groups
                // that is 8 x 1 + 8 = 16 weights.
                layer.films.emplace (film_keys[f], RefFiLM { dims[f], shift, RefConv (r, K, (shift ? 2 : 1) * dims[f], 1, 1, true, s.value ("groups", 1)) });
            }
        array.layers.push_back (std::move (layer));
    }
    const auto& head = a.at ("head");
    array.head = RefConv (r, H, head.at ("out_channels").get<int>(), head.at ("kernel_size").get<int>(), 1, head.at ("bias").get<bool>(), 1);
    return array;
}

/** The output of the WaveNet described by config and weights for the input (one row per input channel);
    with consumed given, only counts the weights the walk reads. */
Signal reference_wavenet (const json& config, const std::vector<float>& weights, const Signal& input, size_t* consumed = nullptr)
{
    Reader r { weights };
    std::vector<RefArray> arrays;
    for (const auto& a : config.at ("layers"))
        arrays.push_back (read_array (r, a));
    std::vector<RefConv> head_convs;
    if (config.contains ("head") && ! config.at ("head").is_null())
    {
        const auto& h = config.at ("head");
        const auto kernels = h.at ("kernel_sizes").get<std::vector<int>>();
        // The first head convolution takes the last array's head output, the last one gives
        // out_channels, and the widths in between are channels. Kernels 2 and 3 with channels 4
        // and out_channels 1 behind 2 rows make a 2 to 4 and then a 4 to 1 convolution.
        int in = arrays.back().head.out;
        for (size_t i = 0; i < kernels.size(); ++i)
        {
            const int out = i + 1 == kernels.size() ? h.at ("out_channels").get<int>() : h.at ("channels").get<int>();
            head_convs.emplace_back (r, in, out, kernels[i], 1, true, 1);
            in = out;
        }
    }
    // The output scale is the final weight; head_scale from the config is not used here.
    const double scale = r.next();
    // Returning here is what lets weights_for pass an empty input and a list longer than needed:
    // no signal has been touched yet. The condition model has not been looked at either, so its
    // weights, which sit in its own document, are not in the count.
    if (consumed != nullptr)
    {
        *consumed = r.position;
        return {};
    }

    // The model works on float-rounded input.
    Signal x = input;
    for (auto& row : x)
        for (auto& v : row)
            v = static_cast<float> (v);
    // All arrays get this same condition, never the stream. Without a condition model it is the
    // input itself.
    Signal condition = x;
    if (config.contains ("condition_dsp"))
    {
        const auto& inner = config.at ("condition_dsp");
        condition = reference_wavenet (inner.at ("config"), inner.at ("weights").get<std::vector<float>>(), x);
    }

    Signal head_sum, stream = x;
    for (size_t i = 0; i < arrays.size(); ++i)
    {
        stream = arrays[i].rechannel.apply (stream);
        // From the second array on, the sum starts with the previous array's head output, which
        // must therefore have as many rows as the contributions added to it. The stream also
        // carries over from the last layer, but through the next rechannel.
        Signal accumulated = i == 0 ? Signal() : head_sum;
        for (const auto& layer : arrays[i].layers)
        {
            Signal contribution;
            stream = layer.run (stream, condition, contribution);
            accumulated = accumulated.empty() ? contribution : add (accumulated, contribution);
        }
        head_sum = arrays[i].head.apply (accumulated);
    }
    // The scale is applied before the post-stack head, whose activations are nonlinear, so moving
    // it behind them would change the output.
    for (auto& row : head_sum)
        for (auto& v : row)
            v *= scale;
    // The activation precedes each convolution, so the output of the last one is not activated.
    for (size_t i = 0; i < head_convs.size(); ++i)
        head_sum = head_convs[i].apply (activate_all (config.at ("head").at ("activation"), head_sum));
    return head_sum;
}

/** Random weights of exactly the length the reference walk reads, the last one a fixed output scale. */
std::vector<float> weights_for (const json& config, std::uint32_t seed, float spread = 0.4f)
{
    // 100000 is an upper limit for the walk; a config that needs more would throw in Reader::next.
    // The cut to the exact count matters because the model refuses a list that is one weight too
    // short or too long.
    auto weights = signals::uniform_floats (100000, seed, spread);
    size_t count = 0;
    reference_wavenet (config, weights, {}, &count);
    weights.resize (count);
    weights.back() = 0.75f;
    return weights;
}

json document (const json& config, const std::vector<float>& weights, double rate = 48000.0)
{
    return { { "version", "0.7.0" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", weights }, { "sample_rate", rate } };
}

/** A plain array: layer1x1 on, no head1x1, no FiLM, no gating. */
json plain_array (int input_size, int condition_size, int channels, int head_size, std::vector<int> dilations, int kernel = 2, int head_kernel = 1)
{
    return { { "input_size", input_size }, { "condition_size", condition_size }, { "channels", channels },
             { "kernel_size", kernel }, { "dilations", dilations }, { "activation", "Tanh" },
             { "head", { { "out_channels", head_size }, { "kernel_size", head_kernel }, { "bias", true } } } };
}

json plain_config (std::vector<json> arrays, int in_channels = 1)
{
    return { { "layers", arrays }, { "head_scale", 0.5 }, { "in_channels", in_channels } };
}

// The condition model: 1 input, 2 outputs.
json condition_config()
{
    return plain_config ({ plain_array (1, 1, 2, 2, { 1, 3 }, 2, 2) });
}

/** Two arrays with a condition model, gated and blended layers, head1x1, grouped and depthwise convolutions,
    per-channel PReLU, FiLM at several points and a two-convolution post-stack head. */
json rich_config()
{
    const json condition = condition_config();
    json first = plain_array (1, 2, 3, 3, { 1, 2 }, 2, 2);
    // kernel_size would take precedence in read_array, so it has to go before the list of kernels
    // means anything.
    first.erase ("kernel_size");
    first["kernel_sizes"] = { 2, 3 };
    first["bottleneck"] = 2;
    first["gating_mode"] = { "gated", "blended" };
    first["secondary_activation"] = { "Sigmoid", "Softsign" };
    first["layer1x1"] = { { "active", true }, { "groups", 1 } };
    // The head of this array sees 3 rows from head1x1, not the 2 of the bottleneck. Its 3 outputs
    // then match the 3 bottleneck rows of the second array, to whose contributions they are added.
    first["head1x1"] = { { "active", true }, { "out_channels", 3 }, { "groups", 1 } };
    // An empty object switches a FiLM on with its defaults, shift on and 1 group; a null would
    // leave it off.
    first["conv_pre_film"] = json::object();
    first["activation_post_film"] = { { "shift", false } };
    first["head1x1_post_film"] = { { "active", true }, { "groups", 1 } };
    first["input_mixin_post_film"] = { { "groups", 2 } };

    json second = plain_array (3, 2, 3, 2, { 1, 4 }, 2, 1);
    second["groups_input"] = 3;
    second["activation"] = { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2, 0.3 } } };
    second["layer1x1"] = { { "active", true }, { "groups", 3 } };
    second["input_mixin_pre_film"] = json::object();
    second["layer1x1_post_film"] = { { "active", true }, { "shift", true } };
    second["conv_post_film"] = json::object();
    second["activation_pre_film"] = { { "shift", false } };

    json config = plain_config ({ first, second });
    config["head"] = { { "in_channels", 2 }, { "channels", 4 }, { "out_channels", 1 }, { "kernel_sizes", { 2, 3 } }, { "activation", "Softsign" } };
    config["condition_dsp"] = document (condition, weights_for (condition, 5));
    return config;
}

std::vector<double> first_row (const Signal& s) { return s.at (0); }

TEST (WaveNetModel, RichTwoArrayModelMatchesTheLoopReference)
{
    const json config = rich_config();
    const auto weights = weights_for (config, 9);
    const auto signal = signals::noisy_sine (1500, 4);
    const auto expected = first_row (reference_wavenet (config, weights, { signal }));
    ASSERT_GT (signals::rms (expected), 1e-3);

    auto model = tone::create_model_from_json (document (config, weights));
    ASSERT_NE (dynamic_cast<tone::wavenet::WaveNet*> (model.get()), nullptr);
    // Prewarm: the condition model's 1 + 1 x 1 + 1 x 3 + 1, the arrays' 1 + 2 x 2 + 1 and 1 x 1 + 1 x 4, the head's 1 + 2.
    EXPECT_EQ (model->prewarm_sample_count(), 6 + 6 + 5 + 3);
    // The reference has zeros before frame 0. Prewarming would fill the histories with the
    // response to silence, which the biases make nonzero, so it has to be off before reset runs.
    model->set_prewarm_on_reset (false);
    model->reset (48000.0, 64);
    const auto actual = signals::run_model (*model, signal, { 64, 1, 7, 33, 64, 2 });
    const double tolerance = 2e-5 * signals::rms (expected);
    for (size_t t = 0; t < signal.size(); ++t)
        ASSERT_NEAR (actual[t], expected[t], tolerance) << "frame " << t;
}

TEST (WaveNetModel, WideModelsMatchTheLoopReference)
{
    // 16 and 8 channels: every block size of the product kernel, with Tanh.
    const json config = plain_config ({ plain_array (1, 1, 16, 8, { 1, 2, 4 }, 3, 2), plain_array (16, 1, 8, 1, { 1, 8 }, 3, 1) });
    const auto weights = weights_for (config, 33, 0.25f);
    const auto signal = signals::noisy_sine (800, 7);
    const auto expected = first_row (reference_wavenet (config, weights, { signal }));
    ASSERT_GT (signals::rms (expected), 1e-3);
    auto model = tone::create_model_from_json (document (config, weights));
    model->set_prewarm_on_reset (false);
    model->reset (48000.0, 128);
    const auto actual = signals::run_model (*model, signal, { 128, 5, 77 });
    const double tolerance = 2e-5 * signals::rms (expected);
    for (size_t t = 0; t < signal.size(); ++t)
        ASSERT_NEAR (actual[t], expected[t], tolerance) << "frame " << t;
}

TEST (WaveNetModel, MultiChannelModelsMatchTheLoopReference)
{
    // Two inputs, three outputs, no condition model: the condition is the input itself.
    json config = plain_config ({ plain_array (2, 2, 4, 3, { 1, 2, 5 }, 3, 2) }, 2);
    const auto weights = weights_for (config, 21);
    const Signal input { signals::noisy_sine (600, 1), signals::noisy_sine (600, 2) };
    const auto expected = reference_wavenet (config, weights, input);

    auto model = tone::create_model_from_json (document (config, weights));
    ASSERT_EQ (model->num_input_channels(), 2);
    ASSERT_EQ (model->num_output_channels(), 3);
    model->set_prewarm_on_reset (false);
    model->reset (48000.0, 600);
    const auto output = signals::run_model (*model, input, { 600 });
    for (size_t c = 0; c < 3; ++c)
        for (size_t t = 0; t < 600; ++t)
            ASSERT_NEAR (output[c][t], expected[c][t], 1e-5) << "channel " << c << " frame " << t;
}

} // namespace

namespace
{

/** Builds the model a document describes and returns the error text, or "built". */
std::string build_error (const json& doc)
{
    try
    {
        tone::create_model_from_json (doc);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "built";
}

// The values do not matter to construction, only the count does, and the reference walk supplies
// it. The config therefore has to be complete enough for that walk.
std::vector<float> zeros_for (const json& config) { return std::vector<float> (weights_for (config, 1).size(), 0.0f); }

json config_with (std::vector<json> arrays, int in_channels = 1)
{
    return plain_config (std::move (arrays), in_channels);
}

TEST (WaveNetModel, ConstructionErrors)
{
    const json two_in = plain_config ({ plain_array (2, 2, 2, 1, { 1 }) }, 2);
    const json condition_2in = document (two_in, zeros_for (two_in));
    json with_condition_2in = config_with ({ plain_array (1, 1, 2, 1, { 1 }) });
    with_condition_2in["condition_dsp"] = condition_2in;

    const json two_out_condition = document (condition_config(), zeros_for (condition_config()));
    json condition_size_mismatch = config_with ({ plain_array (1, 1, 2, 1, { 1 }) });
    condition_size_mismatch["condition_dsp"] = two_out_condition;

    // Its 8 channels and input size fit the array before it; only the 16 rows meant for an 8-row
    // head sum are wrong.
    json bottleneck_16 = plain_array (8, 1, 8, 1, { 1 });
    bottleneck_16["bottleneck"] = 16;

    struct Case
    {
        const char* what;
        json config;
        std::string message;
    };
    const Case cases[] = {
        { "condition model inputs", with_condition_2in, "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n" },
        { "condition model outputs", condition_size_mismatch, "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n" },
        { "channels against head size", config_with ({ plain_array (1, 1, 4, 16, { 1 }), plain_array (4, 1, 8, 1, { 1 }) }),
          "channels of layer 1 (8) doesn't match head_size of preceding layer (16!\n" },
        { "first input size", config_with ({ plain_array (2, 1, 4, 1, { 1 }) }), "input_size of layer 0 (2) doesn't match input channels of WaveNet (1)" },
        { "later input size", config_with ({ plain_array (1, 1, 4, 8, { 1 }), plain_array (3, 1, 8, 1, { 1 }) }),
          "input_size of layer 1 (3) doesn't match channels of preceding layer (4)" },
        { "bottleneck 16 under an 8-row head", config_with ({ plain_array (1, 1, 8, 8, { 1 }), bottleneck_16 }),
          "head input size of layer 1 (16) doesn't match head_size of preceding layer (8)" },
        { "condition size without a condition model", config_with ({ plain_array (1, 2, 4, 1, { 1 }) }),
          "condition_size of layer 0 (2) doesn't match input channels of WaveNet without a condition DSP (1)" },
        { "condition size matches the input", config_with ({ plain_array (2, 2, 4, 1, { 1 }) }, 2), "built" },
    };
    // The checks come before the weight walk, which the loop reference cannot size for a broken document.
    const std::vector<float> plenty (5000, 0.0f);
    for (const auto& c : cases)
        EXPECT_EQ (build_error (document (c.config, c.message == "built" ? zeros_for (c.config) : plenty)), c.message) << c.what;

    // The weight walk: short, long, and exactly right.
    const json config = config_with ({ plain_array (1, 1, 2, 1, { 1, 2 }) });
    // 42 weights: rechannel 2, each of the two layers 10 for conv, 2 for mixin and 6 for layer1x1,
    // the head 3 and the scale 1. The lists below hold 41 and 43.
    const auto weights = zeros_for (config);
    const std::vector<float> short_list (weights.size() - 1, 0.0f), long_list (weights.size() + 1, 0.0f);
    EXPECT_EQ (build_error (document (config, short_list)), "Weight mismatch: provided " + std::to_string (short_list.size()) + " weights, but the model expects more.");
    EXPECT_EQ (build_error (document (config, long_list)), "Weight mismatch: assigned " + std::to_string (weights.size()) + " weights, but "
                                                               + std::to_string (long_list.size()) + " were provided.");
    EXPECT_EQ (build_error (document (config, weights)), "built");
}

TEST (WaveNetModel, DirectConstructionErrors)
{
    const auto params = tone::wavenet::parse_wavenet_config (config_with ({ plain_array (1, 1, 2, 1, { 1 }) }), 48000.0).layers;
    tone::wavenet::PostStackHeadParams head { 3, 4, 1, { 2 }, {} };
    auto error = [&] (std::vector<tone::wavenet::LayerArrayParams> layers, bool with_head, std::optional<tone::wavenet::PostStackHeadParams> h) {
        try
        {
            tone::wavenet::WaveNet (1, layers, 1.0f, with_head, std::move (h), std::vector<float> (100, 0.0f), nullptr, 48000.0);
        }
        catch (const std::exception& e)
        {
            return std::string (e.what());
        }
        return std::string ("built");
    };
    EXPECT_EQ (error ({}, false, std::nullopt), "WaveNet requires at least one layer array");
    EXPECT_EQ (error (params, true, std::nullopt), "WaveNet: with_head is true but head configuration is missing");
    EXPECT_EQ (error (params, true, head), "WaveNet head in_channels (3) must match last layer array head_size (1)");
    EXPECT_EQ (error (params, false, head), "WaveNet: head configuration provided but with_head is false");
    // From here each step corrects the setting refused before and breaks the next one, so the
    // calls depend on their order.
    head.in_channels = 1;
    head.kernel_sizes = {};
    EXPECT_EQ (error (params, true, head), "WaveNet Head: kernel_sizes must be non-empty");
    head.kernel_sizes = { 2, 0 };
    EXPECT_EQ (error (params, true, head), "WaveNet Head: kernel_sizes entries must be >= 1");
    head.kernel_sizes = { 2, 2 };
    head.channels = 0;
    EXPECT_EQ (error (params, true, head), "WaveNet Head: channels (0) must be at least 1");
    head.channels = 4;
    head.out_channels = 0;
    EXPECT_EQ (error (params, true, head), "Channel counts must be positive");
    head.out_channels = 1;
    // The first activation acts on the array's head output, which has 1 row, so 2 slopes are
    // refused with a count of 1 and not with the 4 channels between the convolutions.
    head.activation = tone::parse_activation_config (json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2 } } });
    EXPECT_EQ (error (params, true, head), "PReLU: 2 negative_slopes for 1 channels (give one slope or one per channel)");
}

TEST (WaveNetModel, TheLastWeightScalesTheOutput)
{
    json config = config_with ({ plain_array (1, 1, 3, 1, { 1, 2 }) });
    config["head_scale"] = 5.0;
    auto weights = weights_for (config, 3);
    // A scale of 0 makes the output exactly 0; if the head_scale of 5 took part instead, the
    // random weights would leave a signal.
    weights.back() = 0.0f;
    auto model = tone::create_model_from_json (document (config, weights));
    model->reset (48000.0, 64);
    for (double y : signals::run_model (*model, signals::noisy_sine (300, 1), { 64 }))
        ASSERT_EQ (y, 0.0);
}

TEST (WaveNetModel, PostStackHeadOfOneConvolutionIgnoresChannels)
{
    json config = config_with ({ plain_array (1, 1, 3, 2, { 1, 2 }) });
    // One kernel means one convolution from the 2 head rows straight to out_channels, so channels
    // has nothing to size. The weight count is the same for 7 and 2, and one list serves both
    // models.
    config["head"] = { { "channels", 7 }, { "out_channels", 1 }, { "kernel_sizes", { 3 } }, { "activation", "Softsign" } };
    const auto weights = weights_for (config, 8);
    json other = config;
    other["head"]["channels"] = 2;
    const auto signal = signals::noisy_sine (400, 3);
    auto a = tone::create_model_from_json (document (config, weights));
    auto b = tone::create_model_from_json (document (other, weights));
    a->reset (48000.0, 100);
    b->reset (48000.0, 100);
    const auto out = signals::run_model (*a, signal, { 100 });
    EXPECT_EQ (out, signals::run_model (*b, signal, { 100 }));
    const auto expected = first_row (reference_wavenet (config, weights, { signal }));
    // The model has already run a signal, so the comparison also shows that reset clears its
    // history. The flag has to change before the reset that uses it.
    a->set_prewarm_on_reset (false);
    a->reset (48000.0, 100);
    const auto cold = signals::run_model (*a, signal, { 100 });
    for (size_t t = 0; t < signal.size(); ++t)
        ASSERT_NEAR (cold[t], expected[t], 1e-5) << t;
}

TEST (WaveNetModel, PrewarmCounts)
{
    json plain = plain_array (1, 1, 2, 1, { 1, 2 }, 3, 1);
    json long_head = plain_array (1, 1, 2, 1, { 1, 2 }, 3, 16);
    const json condition = condition_config();
    json with_condition = config_with ({ plain_array (1, 2, 2, 1, { 1, 2 }, 3, 1) });
    with_condition["condition_dsp"] = document (condition, zeros_for (condition));
    // Each count is 1 plus the frames looked back: 2 x 1 + 2 x 2 = 6 makes 7, and a head kernel of
    // 16 adds 15 for 22. The weights can be 0 because only the shape matters.
    const std::pair<json, int> cases[] = {
        { config_with ({ plain }), 7 },
        { config_with ({ long_head }), 22 },
        // The condition model's own count, 6, replaces the 1.
        { with_condition, 7 + 6 - 1 },
    };
    for (const auto& [config, count] : cases)
        EXPECT_EQ (tone::create_model_from_json (document (config, zeros_for (config)))->prewarm_sample_count(), count) << config.dump();
}

/** A condition model that records how the WaveNet drives it and passes its input through. */
class SpyCondition : public tone::DSP
{
public:
    SpyCondition() : tone::DSP (1, 1, 48000.0) {}
    void reset (double rate, int size) override
    {
        ++resets;
        tone::DSP::reset (rate, size);
    }
    int prewarm_sample_count() override { return 10; }
    int resets = 0;
};

TEST (WaveNetModel, ConditionModelIsSizedAndFlaggedButNeverReset)
{
    auto spy_owner = std::make_unique<SpyCondition>();
    // Taken before ownership moves into the model; the pointer stays valid as long as the model
    // holds the spy.
    auto* spy = spy_owner.get();
    const json config = config_with ({ plain_array (1, 1, 2, 1, { 1 }) });
    const auto params = tone::wavenet::parse_wavenet_config (config, 48000.0).layers;
    tone::wavenet::WaveNet model (1, params, 1.0f, false, std::nullopt, zeros_for (config), std::move (spy_owner), 48000.0);
    // The spy's 10 stands in for the usual 1, and the single layer with kernel 2 and dilation 1
    // adds 1.
    EXPECT_EQ (model.prewarm_sample_count(), 10 + 1);
    model.set_prewarm_on_reset (false);
    EXPECT_FALSE (spy->get_prewarm_on_reset());
    model.reset (48000.0, 96);
    // The WaveNet passes on the flag and the buffer size but does not call reset, so a condition
    // model cannot count on its own reset running.
    EXPECT_EQ (spy->resets, 0);
    EXPECT_EQ (spy->get_max_buffer_size(), 96);
}

/** A "SlimmableContainer" document holding the one model. */
json container_of (const json& model)
{
    // The innermost braces form one submodel object and the pair around them the list that holds
    // it. The container's own weight list is empty because the submodel document brings its
    // weights.
    return { { "version", "0.7.0" },
             { "architecture", "SlimmableContainer" },
             { "config", { { "submodels", { { { "max_value", 1.0 }, { "model", model } } } } } },
             { "weights", json::array() },
             { "sample_rate", 48000 } };
}

/** The models of these tests, built and reset at 48 kHz with blocks of up to 64. */
std::vector<std::unique_ptr<tone::DSP>> every_test_model()
{
    const json inner = config_with ({ plain_array (1, 1, 2, 1, { 1, 2 }) });
    const json container = container_of (document (inner, weights_for (inner, 2)));
    json with_container = config_with ({ plain_array (1, 1, 3, 1, { 1, 3 }) });
    with_container["condition_dsp"] = container;
    json fast_condition = config_with ({ plain_array (1, 1, 3, 1, { 1, 3 }) });
    fast_condition["condition_dsp"] = fixtures::a2_document (3, fixtures::random_a2_weights (3, 1));

    std::vector<std::unique_ptr<tone::DSP>> models;
    for (const json& config : { rich_config(), with_container, fast_condition, config_with ({ plain_array (1, 1, 16, 1, { 1, 2, 4, 8 }, 3) }) })
    {
        // weights_for only counts here, so the condition model may be a container or another
        // architecture that the loop reference could not run.
        models.push_back (tone::create_model_from_json (document (config, weights_for (config, 4))));
        models.back()->reset (48000.0, 64);
    }
    return models;
}

TEST (WaveNetModel, ProcessAllocatesNothingOnceSized)
{
    const auto signal = signals::noisy_sine (300, 8);
    for (auto& model : every_test_model())
    {
        // The output and both pointer arrays are set up before the counter starts, so a count
        // above 0 comes from process. The output has room for 300 frames because the last call
        // writes that many.
        std::vector<double> out (signal.size());
        double* in[] = { const_cast<double*> (signal.data()) };
        double* o[] = { out.data() };
        const fixtures::AllocationCounter counter;
        model->process (in, o, 64);
        model->process (in, o, 1);
        model->process (in, o, 300); // larger than prepared: runs in pieces
        EXPECT_EQ (counter.count(), 0u);
    }
}

TEST (WaveNetModel, ContainerConditionModelIsSizedThroughTheContainer)
{
    const json inner = config_with ({ plain_array (1, 1, 2, 1, { 1, 2 }) });
    const json container = container_of (document (inner, weights_for (inner, 2)));
    auto model = tone::create_model_from_json (container);
    model->set_max_buffer_size (80);
    const auto& sub = dynamic_cast<tone::container::ContainerModel&> (*model).get_submodels().back().model;
    EXPECT_EQ (sub->get_max_buffer_size(), 80);

    // The same condition model inside a container or on its own gives the same output.
    json boxed = config_with ({ plain_array (1, 1, 3, 1, { 1, 3 }) });
    json bare = boxed;
    boxed["condition_dsp"] = container;
    bare["condition_dsp"] = document (inner, weights_for (inner, 2));
    // The outer weight count leaves the condition model out, so one list fits the boxed and the
    // bare model.
    const auto weights = weights_for (bare, 6);
    auto a = tone::create_model_from_json (document (boxed, weights));
    auto b = tone::create_model_from_json (document (bare, weights));
    a->reset (48000.0, 32);
    b->reset (48000.0, 32);
    const auto signal = signals::noisy_sine (200, 2);
    EXPECT_EQ (signals::run_model (*a, signal, { 32 }), signals::run_model (*b, signal, { 32 }));
}

TEST (WaveNetModel, BlocksLargerThanPreparedRunInPieces)
{
    const json config = rich_config();
    const auto weights = weights_for (config, 12);
    const auto signal = signals::noisy_sine (1000, 6);
    auto pieces = tone::create_model_from_json (document (config, weights));
    auto small = tone::create_model_from_json (document (config, weights));
    pieces->reset (48000.0, 32);
    small->reset (48000.0, 32);
    // Exact equality: splitting a 1000-frame block must give the same numbers as blocks of 32, not
    // just close ones.
    EXPECT_EQ (signals::run_model (*pieces, signal, { 1000 }), signals::run_model (*small, signal, { 32 }));

    // Never sized: sizes itself to the first block. Zero and negative counts do nothing.
    auto unsized = tone::create_model_from_json (document (config, weights));
    auto sized = tone::create_model_from_json (document (config, weights));
    sized->set_max_buffer_size (250);
    double* none[] = { nullptr };
    // The channel pointer is null, so process has to return before it reads or writes a frame.
    unsized->process (none, none, 0);
    unsized->process (none, none, -5);
    EXPECT_EQ (signals::run_model (*unsized, signal, { 250 }), signals::run_model (*sized, signal, { 250 }));
    EXPECT_EQ (unsized->get_max_buffer_size(), 250);
}

} // namespace

namespace
{

/** A WaveNet whose condition model is a WaveNet whose condition model is ..., models in all. */
json condition_chain (int models)
{
    const json config = config_with ({ plain_array (1, 1, 2, 1, { 1 }) });
    const auto weights = zeros_for (config);
    json doc = document (config, weights);
    // doc already holds 1 model, so the loop wraps models - 1 more around it. The same weight list
    // fits each level because the count leaves the condition model out.
    for (int level = 1; level < models; ++level)
    {
        json outer = config;
        outer["condition_dsp"] = std::move (doc);
        doc = document (outer, weights);
    }
    return doc;
}

TEST (WaveNetModel, ChainsOfConditionModelsStopAtTheNestingLimit)
{
    EXPECT_EQ (build_error (condition_chain (tone::max_model_nesting)), "built");
    EXPECT_EQ (build_error (condition_chain (tone::max_model_nesting + 1)),
               "Model documents are nested deeper than " + std::to_string (tone::max_model_nesting) + " models");
    // A long chain is refused by the document depth check before anything is built.
    EXPECT_EQ (build_error (condition_chain (200)), "Model document is nested deeper than " + std::to_string (tone::max_document_depth) + " levels");
}

} // namespace
