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

} // namespace fixtures
