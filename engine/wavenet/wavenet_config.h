#pragma once

#include "engine/layers/activation_config.h"
#include "engine/base/dsp.h"
#include "engine/base/model_config.h"
#include "engine/loader/model_limits.h"
#include "engine/loader/registry.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tone::wavenet
{

/** How a layer combines its activation: plainly, gated (primary x secondary) or blended. */
enum class GatingMode
{
    none = 0,
    gated = 1,
    blended = 2
};

/** One feature-wise scale (and optional shift) switch of a layer, computed from the condition. */
struct FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

/** The FiLM sites of a layer, in weight order: the field of S (LayerArrayParams or LayerParams, which name them
    alike) and the key of a layer array's document. */
template <typename S>
struct FiLMSite
{
    FiLMParams S::*member;
    const char* key;
};

/** The number of FiLM sites of a layer. */
constexpr size_t film_site_count = 8;

/** Every FiLM site of S, in weight order. */
template <typename S>
constexpr std::array<FiLMSite<S>, film_site_count> film_sites()
{
    return { {
        { &S::conv_pre_film, "conv_pre_film" },
        { &S::conv_post_film, "conv_post_film" },
        { &S::input_mixin_pre_film, "input_mixin_pre_film" },
        { &S::input_mixin_post_film, "input_mixin_post_film" },
        { &S::activation_pre_film, "activation_pre_film" },
        { &S::activation_post_film, "activation_post_film" },
        { &S::layer1x1_post_film, "layer1x1_post_film" },
        { &S::head1x1_post_film, "head1x1_post_film" },
    } };
}

/** One FiLMParams per site, in the order of film_sites. */
using FiLMSettings = std::array<FiLMParams, film_site_count>;

/** The 1x1 convolution from a layer's bottleneck back to its residual channels. */
struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

/** The optional 1x1 convolution from a layer's bottleneck to its head contribution. */
struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

/** The settings of one layer array. */
struct LayerArrayParams
{
    /** Takes every field in declaration order, the FiLM sites as one list in the order of film_sites. Throws std::invalid_argument when the lists do not have one entry
        per layer, or when a size, kernel, dilation or group count is out of range. */
    LayerArrayParams (int input_size, int condition_size, int head_size, int head_kernel_size, int channels, int bottleneck,
                      std::vector<int> kernel_sizes, std::vector<int> dilations, std::vector<ActivationConfig> activation_configs,
                      std::vector<GatingMode> gating_modes, bool head_bias, int groups_input, int groups_input_mixin,
                      Layer1x1Params layer1x1, Head1x1Params head1x1, std::vector<ActivationConfig> secondary_activation_configs,
                      const FiLMSettings& films);

    int input_size;
    int condition_size;
    int head_size;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<ActivationConfig> secondary_activation_configs;
    FiLMParams conv_pre_film;
    FiLMParams conv_post_film;
    FiLMParams input_mixin_pre_film;
    FiLMParams input_mixin_post_film;
    FiLMParams activation_pre_film;
    FiLMParams activation_post_film;
    FiLMParams layer1x1_post_film;
    FiLMParams head1x1_post_film;

    /** The FiLM sites' settings, in the order of film_sites. */
    FiLMSettings films() const;

    /** Rows of each layer's head contribution: head1x1 out_channels when it is active, else the bottleneck. */
    int head_input_size() const noexcept { return head1x1.active ? head1x1.out_channels : bottleneck; }

    /** Frames of history the array reads: the sum of (kernel_size - 1) x dilation plus head_kernel_size - 1. */
    long long receptive_field() const noexcept;
};

/** The optional convolutions after the last layer array. */
struct PostStackHeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    ActivationConfig activation;
};

/** A fully read "WaveNet" configuration for the general model. */
struct WaveNetConfig : public ModelConfig
{
    int in_channels = 1;
    std::vector<LayerArrayParams> layers;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<PostStackHeadParams> head;
    /** The nested model that turns the input into the condition signal; null when the document has none. */
    std::unique_ptr<DSP> condition_dsp;

    /** Builds the general WaveNet; moves the head settings and the condition model out of the config. */
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

/** The state and the multiply-adds per frame of a general WaveNet of these settings, at blocks of max_block_frames,
    with the blocks it hands a condition model when it has one (the condition model itself not included), the
    list of weight_count weights it is built from and the base's prewarm blocks. Grouped convolutions count as the
    dense matrices they are stored as. */
ModelCost wavenet_cost (int in_channels, const std::vector<LayerArrayParams>& layers, const std::optional<PostStackHeadParams>& head,
                        bool with_condition_model, long long weight_count);

/** Reads and checks a "WaveNet" config object, building its condition model. Throws std::runtime_error with
    messages naming the layer array and key; the JSON library's errors pass through. */
WaveNetConfig parse_wavenet_config (const json& config, double expected_sample_rate);

/** Reads one FiLM switch: absent or false is inactive; otherwise an object ("active" and "shift" default to true). */
FiLMParams parse_film_params (const json& layer, const std::string& key);

/** "none", "gated" or "blended"; throws std::runtime_error "Invalid gating_mode: " + name otherwise. */
GatingMode parse_gating_mode (const std::string& name);

} // namespace tone::wavenet
