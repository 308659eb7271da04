/*
 * Builds model documents as JSON for tests and tools, from small ones of each family to wide and
 * deeply nested ones. For most shapes a config function describes the model, a weight count
 * function works out how many weights that config needs, and a seeded generator fills them in.
 * Config and count have to follow the same layout: a change to one needs the same change in the
 * other. The family and wide sets put these pieces together, and write_documents stores such a set
 * as files.
 */
#include "model_fixtures.h"

#include "engine/a2_fast/a2_fast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace fixtures
{

// The linear term is 1 + 23 * 3 + 16 = 86: the input projection, then for each of the 23 layers
// the convolution bias, the mix-in and the layer1x1 bias, then the head kernel. The 2 is the head
// bias and the head scale. Three channels take 1611 + 258 + 2 = 1871 weights, eight take 12146.
int a2_weight_count (int channels)
{
    return 179 * channels * channels + 86 * channels + 2;
}

// The spread shrinks with the channel count, so that a sum over more channels does not grow with
// it. The generator is seeded here, so equal arguments give equal weights within a build.
std::vector<float> random_a2_weights (int channels, std::uint32_t seed)
{
    std::mt19937 generator (seed);
    // Small weights keep 23 residual layers from blowing up.
    std::normal_distribution<float> normal (0.0f, 0.3f / static_cast<float> (channels));
    std::vector<float> weights (static_cast<size_t> (a2_weight_count (channels)));
    for (auto& w : weights)
        w = normal (generator);
    // The first weights, one per channel, are drawn again around 0.5 instead of 0. They come from
    // the same generator after the full pass, so the order of the two loops is part of what a seed
    // produces.
    for (int c = 0; c < channels; ++c)
        weights[static_cast<size_t> (c)] = 0.5f + normal (generator);
    // The same value as head_scale in a2_config, so that the config and the weights agree.
    weights.back() = 0.8f; // head scale
    return weights;
}

json a2_config (int channels)
{
    // Both tables are the engine's own, so the fixture keeps the shape its fast path is written
    // for.
    const json kernel_sizes = tone::wavenet::a2_fast::a2_kernel_sizes;
    const json dilations = tone::wavenet::a2_fast::a2_dilations;
    json activations = json::array();
    json gating = json::array();
    // One activation and one gating entry per layer; 23 is also the layer count behind
    // a2_weight_count.
    for (int i = 0; i < 23; ++i)
    {
        activations.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
        gating.push_back ("none");
    }

    json layer_array = {
        { "input_size", 1 },
        { "condition_size", 1 },
        { "channels", channels },
        { "bottleneck", channels },
        { "head_size", 1 },
        { "kernel_sizes", kernel_sizes },
        { "dilations", dilations },
        { "activation", activations },
        { "gating_mode", gating },
        { "secondary_activation", nullptr },
        { "head_bias", true },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
        { "head1x1", { { "active", false }, { "out_channels", channels }, { "groups", 1 } } },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
        { "conv_pre_film", false },
        { "slimmable", nullptr },
    };
    // json::array keeps the single layer array wrapped in a list, where bare braces could be read
    // as a copy of the object.
    return { { "layers", json::array ({ layer_array }) }, { "head", nullptr }, { "head_scale", 0.8 }, { "in_channels", 1 } };
}

// The weights are stored as given, so the caller has to pass a2_weight_count (channels) of them.
json a2_document (int channels, const std::vector<float>& weights, double sample_rate)
{
    return { { "version", "0.7.0" },
             { "architecture", "WaveNet" },
             { "config", a2_config (channels) },
             { "weights", weights },
             { "sample_rate", sample_rate },
             { "metadata", { { "name", "fixture" } } } };
}

json capture_document (std::uint32_t seed)
{
    // Two sizes of one model: 3 channels with max_value 0.5 and 8 channels with 1.0, in rising
    // order. The second takes the next seed, so the two do not draw the same numbers.
    const json submodels = json::array ({
        { { "max_value", 0.5 }, { "model", a2_document (3, random_a2_weights (3, seed)) } },
        { { "max_value", 1.0 }, { "model", a2_document (8, random_a2_weights (8, seed + 1)) } },
    });
    // The container's own weight list is empty because the weights sit in the sub-models.
    return { { "version", "0.7.0" },
             { "architecture", "SlimmableContainer" },
             { "config", { { "submodels", submodels } } },
             { "weights", json::array() },
             { "sample_rate", 48000 },
             { "metadata", { { "name", "capture fixture" } } } };
}

// The step counts halves from 1.0: amp 2 and step 3 name Amp2-2.5.json. A file that does not open
// throws with its path, and one that is not valid JSON throws from the parse.
json embedded_capture (int amp, int step)
{
    char name[32];
    std::snprintf (name, sizeof name, "Amp%d-%.1f.json", amp, 1.0 + 0.5 * step);
    const std::string path = std::string (TQ_SOURCE_DIR) + "/resources/" + name;
    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw std::runtime_error ("cannot open " + path);
    return json::parse (file);
}

json plain_layer_array (int input_size, int channels, int head_size)
{
    json dilations = json::array();
    // Doubling from 1 to 512 gives ten dilations, and so ten layers.
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back (d);
    return { { "input_size", input_size }, { "condition_size", 1 }, { "channels", channels }, { "kernel_size", 3 },
             { "dilations", dilations }, { "activation", "Tanh" },
             { "head", { { "out_channels", head_size }, { "kernel_size", 1 }, { "bias", true } } } };
}

// Covers arrays as plain_layer_array makes them: no gating, no groups, no separate bottleneck. For
// general_wavenet_document the first array takes 16 + 10 * 1072 + 136 = 10872 weights and the
// second 128 + 10 * 280 + 9 = 2937, which with the output scale makes 13810.
std::size_t plain_wavenet_weight_count (const json& config)
{
    std::size_t count = 1; // the output scale
    for (const auto& a : config.at ("layers"))
    {
        const auto c = a.at ("channels").get<std::size_t>();
        const auto k = a.at ("kernel_size").get<std::size_t>();
        const auto condition = a.at ("condition_size").get<std::size_t>();
        const auto& head = a.at ("head");
        const auto h = head.at ("out_channels").get<std::size_t>();
        count += a.at ("input_size").get<std::size_t>() * c;
        // Per layer: the dilated convolution with bias, the input mix-in, layer1x1 with bias.
        count += a.at ("dilations").size() * (k * c * c + c + condition * c + c * c + c);
        // The head's bias adds one weight per head output, and only when the config asks for it.
        count += head.at ("kernel_size").get<std::size_t>() * c * h + (head.at ("bias").get<bool>() ? h : 0);
    }
    return count;
}

json general_wavenet_document (std::uint32_t seed)
{
    // The arrays have to fit together: the second takes the first one's 16 channels as its input
    // size, and the first one's head size of 8 equals the second's channel count.
    const json config = { { "layers", { plain_layer_array (1, 16, 8), plain_layer_array (16, 8, 1) } }, { "head_scale", 0.5 } };
    const auto weights = random_weights (plain_wavenet_weight_count (config), seed, 0.15f);
    return { { "version", "0.7.0" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", weights }, { "sample_rate", 48000 } };
}

// Depth 3 gives [[[]]]. Depth 0 gives an empty text, on which the parse throws.
json nested_arrays (int depth)
{
    const auto count = static_cast<size_t> (depth);
    return json::parse (std::string (count, '[') + std::string (count, ']'));
}

// The document is put together as text and parsed once, which avoids copying the inner document at
// each level. With 0 levels the result is the plain 3-channel model.
json nested_containers (int levels)
{
    const std::string opening = R"({"version": "0.7.0", "architecture": "SlimmableContainer", "weights": [], )"
                                R"("config": {"submodels": [{"max_value": 1.0, "model": )";
    // Closes, in order, the sub-model entry, the submodels list, the config and the document that
    // one opening leaves open.
    const std::string closing = "}]}}";
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += opening;
    text += a2_document (3, random_a2_weights (3, 1)).dump();
    for (int i = 0; i < levels; ++i)
        text += closing;
    return json::parse (text);
}

// Draws around 0 with the given spread. The generator is local, so one call does not affect the
// numbers of the next.
std::vector<float> random_weights (std::size_t count, std::uint32_t seed, float spread)
{
    std::mt19937 generator (seed);
    std::normal_distribution<float> normal (0.0f, spread);
    std::vector<float> weights (count);
    for (auto& w : weights)
        w = normal (generator);
    return weights;
}

json model_document (const std::string& architecture, const json& config, const std::vector<float>& weights, double sample_rate)
{
    return { { "version", "0.7.0" }, { "architecture", architecture }, { "config", config }, { "weights", weights }, { "sample_rate", sample_rate } };
}

json linear_config (int receptive_field, bool bias, const std::string& implementation, int in_channels, int out_channels)
{
    return { { "receptive_field", receptive_field }, { "bias", bias }, { "implementation", implementation },
             { "in_channels", in_channels }, { "out_channels", out_channels } };
}

// The first layer reads the model's input and each later one the hidden values of the layer
// before, hence the changing inputs. Two layers of 4 units with one input and one output take 5 +
// (80 + 24) + (128 + 24) = 261 weights.
int lstm_weight_count (int num_layers, int input_size, int hidden_size, int out_channels)
{
    int count = out_channels * (hidden_size + 1);
    for (int layer = 0; layer < num_layers; ++layer)
    {
        const int inputs = layer == 0 ? input_size : hidden_size;
        count += 4 * hidden_size * (inputs + hidden_size) + 6 * hidden_size;
    }
    return count;
}

// The input size goes in twice, as input_size and as in_channels, so the two cannot differ.
json lstm_config (int num_layers, int input_size, int hidden_size, int out_channels)
{
    return { { "num_layers", num_layers }, { "input_size", input_size }, { "hidden_size", hidden_size },
             { "in_channels", input_size }, { "out_channels", out_channels } };
}

json convnet_config (int channels, const std::vector<int>& dilations, bool batchnorm, const json& activation, int groups, int in_channels,
                     int out_channels)
{
    return { { "channels", channels }, { "dilations", dilations }, { "batchnorm", batchnorm }, { "activation", activation },
             { "groups", groups }, { "in_channels", in_channels }, { "out_channels", out_channels } };
}

// Each block has a kernel of two taps. Batch norm replaces the convolution's bias: 4 * channels +
// 1 values instead of channels. Four channels and four blocks with batch norm, one input and one
// output take 25 + 3 * 49 + 5 = 177 weights.
int convnet_weight_count (const json& config)
{
    const int channels = config.at ("channels").get<int>();
    const int groups = config.value ("groups", 1);
    const bool batchnorm = config.at ("batchnorm").get<bool>();
    int inputs = config.value ("in_channels", 1);
    int count = 0;
    for (std::size_t block = 0; block < config.at ("dilations").size(); ++block)
    {
        count += 2 * channels * inputs / groups + (batchnorm ? 4 * channels + 1 : channels);
        // After the first block, the input is the output of the block before.
        inputs = channels;
    }
    const int outputs = config.value ("out_channels", 1);
    return count + outputs * (channels + 1);
}

namespace
{

/** Batch-norm statistics must keep eps + variance positive: the variance and eps entries are made positive. */
std::vector<float> convnet_weights (const json& config, std::uint32_t seed)
{
    // Everything is drawn first and the batch-norm entries are corrected in place, so the list
    // keeps the length that convnet_weight_count gives.
    auto weights = random_weights (static_cast<std::size_t> (convnet_weight_count (config)), seed, 0.4f);
    if (! config.at ("batchnorm").get<bool>())
        return weights;

    const int channels = config.at ("channels").get<int>();
    const int groups = config.value ("groups", 1);
    int inputs = config.value ("in_channels", 1);
    std::size_t at = 0;
    // Steps through the list with the same block sizes as convnet_weight_count; if the two drifted
    // apart, the wrong entries would be changed.
    for (std::size_t block = 0; block < config.at ("dilations").size(); ++block)
    {
        at += static_cast<std::size_t> (2 * channels * inputs / groups);
        // The variances are the second of four runs of channels values after the kernel. For 4
        // channels and one input the kernel takes entries 0 to 7, the variances are 12 to 15 and
        // eps is entry 24. Each variance ends up at 0.5 or more, whatever was drawn.
        for (int c = 0; c < channels; ++c)
            weights[at + static_cast<std::size_t> (channels + c)] = 0.5f + std::abs (weights[at + static_cast<std::size_t> (channels + c)]);
        at += static_cast<std::size_t> (4 * channels);
        weights[at++] = 1e-5f;
        inputs = channels;
    }
    return weights;
}

} // namespace

std::vector<std::pair<std::string, json>> family_documents()
{
    const json convnet = convnet_config (4, { 1, 2, 4, 8 }, true, "Tanh");
    // Takes the paths the first one leaves out: no batch norm, an activation given as an object,
    // and two output channels.
    const json convnet_plain = convnet_config (3, { 1, 3 }, false, { { "type", "LeakyReLU" }, { "negative_slope", 0.05 } }, 1, 1, 2);
    // The weight counts follow the configs: 40 taps with a bias need 41, while the stereo Linear
    // has 20 for its 20 taps, not multiplied by its channels. Each document has its own seed, so
    // adding one does not change the others.
    return {
        { "LinearDirect", model_document ("Linear", linear_config (40, true), random_weights (41, 1, 0.2f)) },
        { "LinearFft", model_document ("Linear", linear_config (300, false, "fft"), random_weights (300, 2, 0.05f)) },
        { "LinearStereo", model_document ("Linear", linear_config (20, false, "auto", 2, 2), random_weights (20, 3, 0.2f)) },
        { "Lstm", model_document ("LSTM", lstm_config (2, 1, 4), random_weights (static_cast<std::size_t> (lstm_weight_count (2, 1, 4)), 4, 0.4f)) },
        { "ConvNet", model_document ("ConvNet", convnet, convnet_weights (convnet, 5)) },
        { "ConvNetNoBatchNorm", model_document ("ConvNet", convnet_plain, convnet_weights (convnet_plain, 6)) },
        { "WaveNet", a2_document (3, random_a2_weights (3, 7)) },
        { "Container", capture_document (8) },
    };
}

// The directory must exist, since opening a stream does not create it. The first failure ends the
// run, and the files written before it stay.
bool write_documents (const std::string& directory, const std::vector<std::pair<std::string, json>>& documents, const std::string& program)
{
    for (const auto& [name, document] : documents)
    {
        const std::string path = directory + "/" + name + ".json";
        std::ofstream out (path);
        out << document.dump();
        // This one check also catches a file that did not open, because the stream stays in its
        // failed state through the write.
        if (! out)
        {
            std::cerr << program << ": cannot write " << path << "\n";
            return false;
        }
    }
    return true;
}

std::vector<std::pair<std::string, json>> wide_documents()
{
    const json convnet = convnet_config (192, { 1, 2 }, false, "Tanh");
    // Gating doubles the rows of the dilated convolution, so a bottleneck of 160 makes it 320 rows
    // wide. Fields not set here keep their defaults.
    WavenetArray gated;
    gated.channels = 160;
    gated.bottleneck = 160;
    gated.gating_mode = "gated";
    const json wavenet = wavenet_config ({ gated });
    // Small weights: sums over 160 or 192 inputs stay in the activations' working range.
    auto wavenet_weights = random_weights (static_cast<std::size_t> (wavenet_weight_count ({ gated })), 10, 0.05f);
    // The last weight is the output scale; 1.0 is also the head_scale that wavenet_config writes.
    wavenet_weights.back() = 1.0f;
    return {
        { "ConvNet192", model_document ("ConvNet", convnet, random_weights (static_cast<std::size_t> (convnet_weight_count (convnet)), 9, 0.05f)) },
        { "GatedWaveNet160", wavenet_document (wavenet, wavenet_weights) },
    };
}

json slice_channels (const std::vector<int>& allowed_channels)
{
    return { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", allowed_channels } } } };
}

// Turns each array description into the engine's JSON layout. wavenet_weight_count reads the same
// descriptions, so a field that adds weights has to be handled in both.
json wavenet_config (const std::vector<WavenetArray>& arrays, int in_channels)
{
    json layers = json::array();
    for (const auto& a : arrays)
    {
        // layer1x1 is written as active for every array, which is why the count includes it
        // without a test. A head1x1_out_channels of 0 means no head1x1: it is written as inactive,
        // with out_channels raised to 1 so that the field is not zero.
        json layer = {
            { "input_size", a.input_size },
            { "condition_size", a.condition_size },
            { "channels", a.channels },
            { "bottleneck", a.bottleneck },
            { "head", { { "out_channels", a.head_size }, { "kernel_size", a.head_kernel_size }, { "bias", a.head_bias } } },
            { "kernel_size", a.kernel_size },
            { "dilations", a.dilations },
            { "activation", a.activation },
            { "gating_mode", a.gating_mode },
            { "groups_input", a.groups_input },
            { "groups_input_mixin", a.groups_input_mixin },
            { "layer1x1", { { "active", true }, { "groups", a.layer1x1_groups } } },
            { "head1x1", { { "active", a.head1x1_out_channels > 0 }, { "out_channels", std::max (a.head1x1_out_channels, 1) }, { "groups", a.head1x1_groups } } },
            { "slimmable", a.slimmable },
        };
        // Only the films listed in the description are written, each under its own key; the others
        // are left out of the layer.
        for (const auto& film : a.films)
            layer[film.key] = { { "active", true }, { "shift", film.shift }, { "groups", film.groups } };
        layers.push_back (layer);
    }
    return { { "layers", layers }, { "head_scale", 1.0 }, { "in_channels", in_channels } };
}

// Adds up each array's input projection, its layers and its head, and at the end one output scale
// for the whole model. The divisions by a group count are integer divisions, so the sizes have to
// be divisible by their groups for the count to be exact.
int wavenet_weight_count (const std::vector<WavenetArray>& arrays)
{
    int count = 0;
    for (const auto& a : arrays)
    {
        // g is the number of row sets the convolution makes: 2 for any gating mode but none,
        // because the second set drives the gate.
        const int C = a.channels, B = a.bottleneck, K = a.condition_size, g = a.gating_mode == "none" ? 1 : 2;
        const int O = a.head1x1_out_channels;
        // The head reads the head1x1 output where there is one, and otherwise the bottleneck.
        const int head_input = O > 0 ? O : B;
        // The rows each film scales, by its place in the layer: g * B up to the activation, which
        // folds the gate away, and B after it. An unknown key throws from the at() below.
        const std::map<std::string, int> film_rows { { "conv_pre_film", C },         { "conv_post_film", g * B },
                                                     { "input_mixin_pre_film", K },  { "input_mixin_post_film", g * B },
                                                     { "activation_pre_film", g * B }, { "activation_post_film", B },
                                                     { "layer1x1_post_film", C },    { "head1x1_post_film", O } };

        count += C * a.input_size;
        for (size_t l = 0; l < a.dilations.size(); ++l)
        {
            count += g * B * C * a.kernel_size / a.groups_input + g * B; // dilated convolution
            count += g * B * K / a.groups_input_mixin;                   // input mix-in
            count += C * B / a.layer1x1_groups + C;                      // layer1x1
            if (O > 0)
                count += O * B / a.head1x1_groups + O;
            for (const auto& film : a.films)
            {
                // A film with shift has a second set of rows for the offsets. With one condition
                // channel, one group and 4 rows to scale, shift makes 8 rows, so 8 * 1 + 8 = 16
                // weights per layer.
                const int rows = (film.shift ? 2 : 1) * film_rows.at (film.key);
                count += rows * K / film.groups + rows;
            }
        }
        count += a.head_size * head_input * a.head_kernel_size + (a.head_bias ? a.head_size : 0);
    }
    // The output scale, one for the model however many arrays it has.
    return count + 1;
}

// The count must be at least 1, since the last weight is overwritten. That one is the output
// scale, set to the 1.0 that wavenet_config writes as head_scale rather than left to the draw.
std::vector<float> random_wavenet_weights (int count, std::uint32_t seed)
{
    auto weights = random_weights (static_cast<std::size_t> (count), seed, 0.3f);
    weights.back() = 1.0f;
    return weights;
}

json wavenet_document (const json& config, const std::vector<float>& weights, double sample_rate)
{
    return model_document ("WaveNet", config, weights, sample_rate);
}

} // namespace fixtures
