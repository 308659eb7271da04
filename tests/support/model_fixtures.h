#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures
{

using json = nlohmann::json;

/** Number of weights of the fixed-shape WaveNet with C channels. */
int a2_weight_count (int channels);

/** Random weights for the fixed shape, scaled so the model stays well-behaved over long runs. */
std::vector<float> random_a2_weights (int channels, std::uint32_t seed);

/** A "WaveNet" config object of the fixed shape. */
json a2_config (int channels);

/** A complete "WaveNet" model document of the fixed shape. */
json a2_document (int channels, const std::vector<float>& weights, double sample_rate = 48000.0);

/** A capture-shaped "SlimmableContainer" document: a 3-channel and an 8-channel fixed-shape WaveNet. */
json capture_document (std::uint32_t seed);

/** A plain "WaveNet" layer array: no gating, FiLM or head1x1, layer1x1 on, kernel 3, dilations 1 to 512, Tanh. */
json plain_layer_array (int input_size, int channels, int head_size);

/** Weights of a config of plain layer arrays (see plain_layer_array), the output scale included. */
std::size_t plain_wavenet_weight_count (const json& config);

/** A general "WaveNet" document: two plain arrays of 10 layers, 16 and 8 channels, head size 1, random weights. */
json general_wavenet_document (std::uint32_t seed);

/** One of the 38 embedded captures (amplifier 1 or 2, setting step 0 to 18), read from resources/ in the source tree. */
json embedded_capture (int amp, int step);

/** depth arrays nested in one another, parsed from text: building such a value would recurse. */
json nested_arrays (int depth);

/** levels "SlimmableContainer" documents, each the single sub-model of the one around it, with a
    3-channel fixed-shape WaveNet innermost. */
json nested_containers (int levels);

/** count values drawn from a normal distribution of the given spread. */
std::vector<float> random_weights (std::size_t count, std::uint32_t seed, float spread);

/** A model document of the given architecture around its "config" and "weights". */
json model_document (const std::string& architecture, const json& config, const std::vector<float>& weights, double sample_rate = 48000.0);

/** A "Linear" config. */
json linear_config (int receptive_field, bool bias, const std::string& implementation = "auto", int in_channels = 1, int out_channels = 1);

/** Number of weights of an LSTM: per layer 4H(I + H) + 6H, then out x (H + 1). */
int lstm_weight_count (int num_layers, int input_size, int hidden_size, int out_channels = 1);

/** An "LSTM" config with one input channel per input. */
json lstm_config (int num_layers, int input_size, int hidden_size, int out_channels = 1);

/** A "ConvNet" config; activation is a name or an activation object. */
json convnet_config (int channels, const std::vector<int>& dilations, bool batchnorm, const json& activation = "Tanh",
                     int groups = 1, int in_channels = 1, int out_channels = 1);

/** Number of weights of a ConvNet config: per block 2 C in / groups, plus C (bias) or 4C + 1 (batch norm); then the head. */
int convnet_weight_count (const json& config);

/** Small documents of every architecture (Linear direct and FFT, LSTM, ConvNet, fixed-shape WaveNet,
    container), each with random weights, for tests over every family and as fuzzing seeds. */
std::vector<std::pair<std::string, json>> family_documents();

/** Writes each document to DIRECTORY/NAME.json; false, after a message on stderr naming the program,
    when one cannot be written. */
bool write_documents (const std::string& directory, const std::vector<std::pair<std::string, json>>& documents, const std::string& program);

/** Models wide enough that a general matrix product's packing space outgrows Eigen's stack limit:
    a ConvNet of 192 channels (dilations 1, 2, no batch norm, Tanh) and a gated WaveNet of 160 channels
    (kernel 3, dilations 1, 2), each with random weights. */
std::vector<std::pair<std::string, json>> wide_documents();

/** One FiLM switch of a layer array: its key ("conv_pre_film", ...), shift and groups. */
struct WavenetFilm
{
    std::string key;
    bool shift = true;
    int groups = 1;
};

/** One layer array of a small general "WaveNet" config (layer1x1 always active). */
struct WavenetArray
{
    int input_size = 1;
    int condition_size = 1;
    int channels = 4;
    int bottleneck = 4;
    int head_size = 1;
    int head_kernel_size = 1;
    int kernel_size = 3;
    std::vector<int> dilations { 1, 2 };
    std::string gating_mode = "none";
    std::string activation = "Tanh";
    bool head_bias = true;
    int groups_input = 1;
    int groups_input_mixin = 1;
    int layer1x1_groups = 1;
    /** head1x1 out_channels; 0 when head1x1 is inactive. */
    int head1x1_out_channels = 0;
    int head1x1_groups = 1;
    std::vector<WavenetFilm> films;
    /** The array's "slimmable" value; null when it is not slimmed. */
    json slimmable;
};

/** A "slimmable" object of the known method with the given allowed channel counts. */
json slice_channels (const std::vector<int>& allowed_channels);

/** The "config" object of a WaveNet made of the arrays. */
json wavenet_config (const std::vector<WavenetArray>& arrays, int in_channels = 1);

/** The number of weights that a WaveNet of the arrays takes, head scale included. */
int wavenet_weight_count (const std::vector<WavenetArray>& arrays);

/** Random weights for a WaveNet of count weights (normal, spread 0.3), the last (the head scale) 1. */
std::vector<float> random_wavenet_weights (int count, std::uint32_t seed);

/** A complete "WaveNet" model document. */
json wavenet_document (const json& config, const std::vector<float>& weights, double sample_rate = 48000.0);

} // namespace fixtures
