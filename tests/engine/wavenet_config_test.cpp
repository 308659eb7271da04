/*
 * Feeds JSON configs to the WaveNet config parser and compares the parsed fields or the full text
 * of the error. A typical case starts from one small valid array, changes a part of it and wraps
 * it as a whole config, so a failure points at the changed part. Tables pair a change with the
 * expected text, and a successful parse has a text too, which lets refusals and acceptances share
 * a loop. The last two tests leave this path: one calls the parameter constructor directly with
 * lists of chosen lengths, the other checks which kind of config make_wavenet_config returns.
 */
#include "engine/wavenet/wavenet_config.h"
#include "engine/wavenet/wavenet_parser.h"

#include "support/model_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace
{

using tone::json;
using tone::wavenet::GatingMode;
using tone::wavenet::parse_wavenet_config;

// A valid array of two layers, one per dilation. Optional settings such as the bottleneck, gating
// and groups are left out, so tests that don't set them see the parser's defaults.
json base_array()
{
    return { { "input_size", 1 },
             { "condition_size", 1 },
             { "channels", 2 },
             { "kernel_size", 3 },
             { "dilations", { 1, 2 } },
             { "activation", "Tanh" },
             { "head", { { "out_channels", 1 }, { "kernel_size", 1 }, { "bias", true } } } };
}

// head_scale has no default and parsing fails without it, so it is part of the smallest valid
// config.
json config_of (const json& array) { return { { "layers", { array } }, { "head_scale", 0.5 } }; }

/** A one-array config whose array is changed by edit. */
json edited (const std::function<void (json&)>& edit)
{
    json array = base_array();
    edit (array);
    return config_of (array);
}

// Folds both outcomes into one string, so a table can expect success by the word parsed. The rate
// is the one expected of the WaveNet, and -1 means unstated.
std::string parse_error (const json& config, double rate = 48000.0)
{
    try
    {
        parse_wavenet_config (config, rate);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "parsed";
}

// The 50 weights are exactly what the base array needs: 2 for the input, 22 for each of the two
// layers (12 convolution, 2 bias, 2 mix-in, 4 and 2 for layer1x1), 3 for the head with its bias
// and 1 for the head scale. A change to the sizes in base_array must change this count.
json condition_document (std::optional<double> rate)
{
    const std::vector<float> weights (50, 0.1f);
    json doc = { { "version", "0.7.0" }, { "architecture", "WaveNet" }, { "config", config_of (base_array()) }, { "weights", weights } };
    // Without a rate the key is left out entirely, and the error text then reports the rate as -1.
    if (rate)
        doc["sample_rate"] = *rate;
    return doc;
}

TEST (WaveNetConfig, ErrorMessages)
{
    json second_bad = config_of (base_array());
    second_bad["layers"].push_back (base_array());
    second_bad["layers"][1]["head"] = "x";

    json with_head = config_of (base_array());
    with_head["head"] = { { "in_channels", 3 }, { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };
    json empty_head_kernels = with_head;
    // Puts right the mismatch that with_head carries, leaving the empty kernel list as the one
    // error.
    empty_head_kernels["head"]["in_channels"] = 1;
    empty_head_kernels["head"]["kernel_sizes"] = json::array();

    json unstated_rate = config_of (base_array());
    // A condition model without a rate disagrees with a stated 48000, just as 44100 does; an
    // unstated rate is no wildcard.
    unstated_rate["condition_dsp"] = condition_document (std::nullopt);
    json other_rate = config_of (base_array());
    other_rate["condition_dsp"] = condition_document (44100.0);

    // Per-layer lists need one entry per dilation, here 2, but secondary_activation has a rule of
    // its own: with gating { none, gated } it must reach the gated layer at index 1, so the
    // message asks for at least 2, while with no gated layer it must match the dilations. Names
    // are case-sensitive, as Gated and tanh show. A layers entry that is missing, null or empty
    // gives the same message.
    const std::pair<json, std::string> cases[] = {
        { edited ([] (json& a) { a["head"] = 5; }), "Layer array 0: 'head' must be a JSON object" },
        { second_bad, "Layer array 1: 'head' must be a JSON object" },
        { edited ([] (json& a) { a["head"]["kernel_size"] = 0; }), "Layer array 0: head.kernel_size must be >= 1" },
        { edited ([] (json& a) { a.erase ("head"); }),
          "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'" },
        { edited ([] (json& a) { a["kernel_sizes"] = { 3, 3 }; }), "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided" },
        { edited ([] (json& a) { a.erase ("kernel_size"); }), "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided" },
        { edited ([] (json& a) { a.erase ("kernel_size"); a["kernel_sizes"] = 3; }), "Layer array 0: kernel_sizes must be an array" },
        { edited ([] (json& a) { a.erase ("kernel_size"); a["kernel_sizes"] = { 3 }; }),
          "Layer array 0: kernel_sizes array size (1) must match dilations size (2)" },
        { edited ([] (json& a) { a["activation"] = { "Tanh" }; }), "Layer array 0: activation array size (1) must match dilations size (2)" },
        { edited ([] (json& a) { a["gating_mode"] = { "none" }; }), "Layer array 0: gating_mode array size (1) must match dilations size (2)" },
        { edited ([] (json& a) { a["gating_mode"] = { "none", "gated" }; a["secondary_activation"] = { "Tanh" }; }),
          "Layer array 0: secondary_activation array size must be at least 2" },
        { edited ([] (json& a) { a["gating_mode"] = { "none", "none" }; a["secondary_activation"] = { "Tanh" }; }),
          "Layer array 0: secondary_activation array size (1) must match dilations size (2)" },
        { edited ([] (json& a) { a["gating_mode"] = "Gated"; }), "Invalid gating_mode: Gated" },
        { edited ([] (json& a) { a["layer1x1"] = { { "active", false }, { "groups", 1 } }; a["layer1x1_post_film"] = json::object(); }),
          "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false" },
        { edited ([] (json& a) { a["activation"] = "tanh"; }), "Unknown activation type: tanh" },
        { json { { "layers", json::array() }, { "head_scale", 1 } }, "WaveNet config requires at least one layer array" },
        { json { { "layers", nullptr }, { "head_scale", 1 } }, "WaveNet config requires at least one layer array" },
        { json { { "head_scale", 1 } }, "WaveNet config requires at least one layer array" },
        { edited ([] (json& a) { a["dilations"] = json::array(); }), "LayerArrayParams: kernel_sizes must not be empty" },
        { with_head, "WaveNet config: head.in_channels (3) must equal last layer's head_size (1)" },
        { empty_head_kernels, "WaveNet config: head.kernel_sizes must be non-empty" },
        { unstated_rate, "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000!\n" },
        { other_rate, "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n" },
    };
    for (const auto& [config, message] : cases)
        EXPECT_EQ (parse_error (config), message) << config.dump();

    // Both rates unstated agree.
    EXPECT_EQ (parse_error (unstated_rate, -1.0), "parsed");
}

// The receptive field adds (kernel - 1) * dilation over the layers. With kernel 3 and two
// dilations of 2^23 that is 2 * 2^23 * 2 = 33554432, twice the limit, although each dilation alone
// fits an int. A kernel_size given as one number is spread over the layers first, hence the index
// in kernel_sizes[0].
TEST (WaveNetConfig, SizesOutOfRangeAreRefused)
{
    // Integers and floating-point values out of range are reported differently. The integer
    // 4294967299 is 2^32 + 3 and would wrap to 3, a plausible channel count, so it is refused with
    // its full value; -4294967296 would wrap to 0. The floating-point 1e20 shows up as -2147483648
    // and falls to the check for a minimum of 1.
    const std::pair<std::function<void (json&)>, std::string> cases[] = {
        { [] (json& a) { a["channels"] = 0; }, "LayerArrayParams: channels (0) must be at least 1" },
        { [] (json& a) { a["channels"] = 1e20; }, "LayerArrayParams: channels (-2147483648) must be at least 1" },
        { [] (json& a) { a["channels"] = 4294967299; }, "'channels' is beyond the int range: 4294967299" },
        { [] (json& a) { a["dilations"] = { 1, -4294967296 }; }, "'dilations' is beyond the int range: -4294967296" },
        { [] (json& a) { a["bottleneck"] = 0; }, "LayerArrayParams: bottleneck (0) must be at least 1" },
        { [] (json& a) { a["head"]["out_channels"] = 0; }, "LayerArrayParams: head_size (0) must be at least 1" },
        { [] (json& a) { a["input_size"] = -1; }, "LayerArrayParams: input_size (-1) must be at least 0" },
        { [] (json& a) { a["condition_size"] = -3; }, "LayerArrayParams: condition_size (-3) must be at least 0" },
        { [] (json& a) { a["groups_input"] = 0; }, "LayerArrayParams: groups_input (0) must be at least 1" },
        { [] (json& a) { a["groups_input_mixin"] = -1; }, "LayerArrayParams: groups_input_mixin (-1) must be at least 1" },
        { [] (json& a) { a["layer1x1"] = { { "active", true }, { "groups", 0 } }; }, "LayerArrayParams: layer1x1.groups (0) must be at least 1" },
        { [] (json& a) { a["head1x1"] = { { "active", true }, { "out_channels", 0 }, { "groups", 1 } }; },
          "LayerArrayParams: head1x1.out_channels (0) must be at least 1" },
        { [] (json& a) { a["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 0 } }; },
          "LayerArrayParams: head1x1.groups (0) must be at least 1" },
        { [] (json& a) { a["conv_post_film"] = { { "groups", 0 } }; }, "LayerArrayParams: conv_post_film.groups (0) must be at least 1" },
        { [] (json& a) { a["kernel_size"] = 0; }, "LayerArrayParams: kernel_sizes[0] (0) must be at least 1" },
        { [] (json& a) { a["dilations"] = { 1, -1 }; }, "LayerArrayParams: dilations[1] (-1) must be at least 1" },
        { [] (json& a) { a["dilations"] = { 1, 0 }; }, "LayerArrayParams: dilations[1] (0) must be at least 1" },
        { [] (json& a) { a["dilations"] = { 1e20, 1 }; }, "LayerArrayParams: dilations[0] (-2147483648) must be at least 1" },
        { [] (json& a) { a["dilations"] = { 1 << 23, 1 << 23 }; }, "LayerArrayParams: receptive field (33554432 frames) exceeds 16777216" },
        // Inactive switches are not looked at.
        { [] (json& a) { a["head1x1"] = { { "active", false }, { "out_channels", 0 }, { "groups", 0 } }; }, "parsed" },
    };
    for (const auto& [edit, message] : cases)
        EXPECT_EQ (parse_error (edited (edit)), message);
}

// Errors of the JSON library reach the caller with their own types. A missing out_channels or
// head_scale is out_of_range, while a missing channels or layer1x1 groups is a type_error, like a
// value of the wrong type. Reading one of these keys in another way can change the type that
// callers see.
TEST (WaveNetConfig, JsonErrorsPassThrough)
{
    EXPECT_THROW (parse_wavenet_config (edited ([] (json& a) { a["head"] = json::object(); }), 48000.0), json::out_of_range);
    EXPECT_THROW (parse_wavenet_config (edited ([] (json& a) { a.erase ("channels"); }), 48000.0), json::type_error);
    // A FiLM entry may be false or an object, as the defaults test shows; true and null are
    // neither and are refused.
    EXPECT_THROW (parse_wavenet_config (edited ([] (json& a) { a["conv_pre_film"] = true; }), 48000.0), json::type_error);
    EXPECT_THROW (parse_wavenet_config (edited ([] (json& a) { a["conv_pre_film"] = nullptr; }), 48000.0), json::type_error);
    EXPECT_THROW (parse_wavenet_config (edited ([] (json& a) { a["layer1x1"] = { { "active", true } }; }), 48000.0), json::type_error);
    EXPECT_THROW (parse_wavenet_config (edited ([] (json& a) { a["dilations"] = { 1, "2" }; }), 48000.0), json::type_error);
    EXPECT_THROW (parse_wavenet_config ({ { "layers", { base_array() } } }, 48000.0), json::out_of_range);
    // An object is refused by type, unlike null or an empty array, which are reported as having no
    // layer array.
    EXPECT_THROW (parse_wavenet_config ({ { "layers", json::object() }, { "head_scale", 1 } }, 48000.0), json::type_error);
}

TEST (WaveNetConfig, ReadsDefaultsAndAlternatives)
{
    {
        const auto c = parse_wavenet_config (edited ([] (json& a) { a["dilations"] = { 1, 2, 4, 8 }; }), 48000.0);
        const auto& p = c.layers.at (0);
        // Four dilations make four layers, and the single kernel_size of 3 must be repeated for
        // each of them.
        EXPECT_EQ (p.kernel_sizes, std::vector<int> ({ 3, 3, 3, 3 }));
        EXPECT_EQ (c.in_channels, 1);
        EXPECT_FALSE (c.with_head);
        // Follows channels, which is 2; so does the out_channels of the inactive head1x1 below.
        EXPECT_EQ (p.bottleneck, 2);
        EXPECT_TRUE (p.layer1x1.active);
        EXPECT_EQ (p.layer1x1.groups, 1);
        EXPECT_FALSE (p.head1x1.active);
        EXPECT_EQ (p.head1x1.out_channels, 2);
        EXPECT_EQ (p.head1x1.groups, 1);
        EXPECT_EQ (p.groups_input, 1);
        EXPECT_EQ (p.gating_modes, std::vector<GatingMode> (4, GatingMode::none));
        EXPECT_FLOAT_EQ (c.head_scale, 0.5f);
        // Kernel 3 reaches back 2 * dilation frames per layer: 2 * (1 + 2 + 4 + 8) = 30.
        EXPECT_EQ (p.receptive_field(), 30);
    }
    {
        // The legacy head: kernel 1 and the array's own bias switch.
        const auto c = parse_wavenet_config (edited ([] (json& a) {
                                                 // Null counts as absent, which sends the parser to
                                                 // head_size and head_bias.
                                                 a["head"] = nullptr;
                                                 a["head_size"] = 2;
                                                 a["head_bias"] = false;
                                             }),
                                             48000.0);
        EXPECT_EQ (c.layers[0].head_size, 2);
        EXPECT_EQ (c.layers[0].head_kernel_size, 1);
        EXPECT_FALSE (c.layers[0].head_bias);
    }

    struct GatingCase
    {
        std::function<void (json&)> edit;
        GatingMode mode;
        tone::ActivationType secondary;
    };
    // Shows which key wins. gating_mode decides over gated when both are present, unless it is
    // null, in which case gated counts. With gated alone the secondary activation stays Sigmoid
    // even if secondary_activation says Tanh; that key takes effect together with gating_mode, as
    // the blended cases show. Without gating the entry is still Sigmoid, so the list has an
    // element at index 0.
    const GatingCase gating[] = {
        { [] (json& a) { a["gating_mode"] = "gated"; a["gated"] = false; }, GatingMode::gated, tone::ActivationType::Sigmoid },
        { [] (json& a) { a["gating_mode"] = "blended"; a["secondary_activation"] = "Tanh"; }, GatingMode::blended, tone::ActivationType::Tanh },
        { [] (json& a) { a["gated"] = true; a["secondary_activation"] = "Tanh"; }, GatingMode::gated, tone::ActivationType::Sigmoid },
        { [] (json& a) { a["gating_mode"] = nullptr; a["gated"] = true; }, GatingMode::gated, tone::ActivationType::Sigmoid },
        { [] (json& a) { a["gated"] = false; }, GatingMode::none, tone::ActivationType::Sigmoid },
        { [] (json& a) { a["gating_mode"] = { "blended", "gated" }; a["secondary_activation"] = { "ReLU", "ReLU" }; }, GatingMode::blended,
          tone::ActivationType::ReLU },
    };
    for (const auto& c : gating)
    {
        const auto p = parse_wavenet_config (edited (c.edit), 48000.0).layers.at (0);
        EXPECT_EQ (p.gating_modes[0], c.mode) << edited (c.edit).dump();
        EXPECT_EQ (p.secondary_activation_configs[0].type, c.secondary) << edited (c.edit).dump();
    }

    // An object switches a FiLM on even when empty, with shift on and one group as defaults;
    // false, an active key set to false, or a missing entry leaves it off. Keys that are given
    // replace their defaults singly: the last entry turns shift off and sets two groups, yet stays
    // active.
    const auto films = parse_wavenet_config (edited ([] (json& a) {
                                                 a["conv_pre_film"] = false;
                                                 a["conv_post_film"] = json::object();
                                                 a["activation_pre_film"] = { { "active", false } };
                                                 a["activation_post_film"] = { { "shift", false }, { "groups", 2 } };
                                             }),
                                             48000.0)
                           .layers.at (0);
    EXPECT_FALSE (films.conv_pre_film.active);
    EXPECT_TRUE (films.conv_post_film.active);
    EXPECT_TRUE (films.conv_post_film.shift);
    EXPECT_EQ (films.conv_post_film.groups, 1);
    EXPECT_FALSE (films.activation_pre_film.active);
    EXPECT_TRUE (films.activation_post_film.active);
    EXPECT_FALSE (films.activation_post_film.shift);
    EXPECT_EQ (films.activation_post_film.groups, 2);
    EXPECT_FALSE (films.head1x1_post_film.active);

    json head = config_of (base_array());
    // A null in_channels takes the head_size of the last array, here 1, and so meets the rule that
    // the two must be equal.
    head["head"] = { { "in_channels", nullptr }, { "channels", 4 }, { "out_channels", 2 }, { "kernel_sizes", { 2, 3 } }, { "activation", "ReLU" } };
    head["in_channels"] = 1;
    head["head_scale"] = true;
    const auto c = parse_wavenet_config (head, 48000.0);
    ASSERT_TRUE (c.with_head && c.head);
    EXPECT_EQ (c.head->in_channels, 1);
    EXPECT_EQ (c.head->kernel_sizes, std::vector<int> ({ 2, 3 }));
    EXPECT_FLOAT_EQ (c.head_scale, 1.0f);
}

TEST (WaveNetConfig, LayerArrayParamsChecksItsLists)
{
    // activations, modes and secondaries are list lengths; the elements are default values, as the
    // lengths are what is tested.
    auto make = [] (std::vector<int> kernels, std::vector<int> dilations, size_t activations, size_t modes, size_t secondaries, int head_kernel = 1) {
        try
        {
            tone::wavenet::LayerArrayParams (1, 1, 1, head_kernel, 2, 2, kernels, dilations, std::vector<tone::ActivationConfig> (activations),
                                             std::vector<GatingMode> (modes), true, 1, 1, {}, { false, 2, 1 },
                                             std::vector<tone::ActivationConfig> (secondaries), {});
        }
        catch (const std::invalid_argument& e)
        {
            return std::string (e.what());
        }
        return std::string ("built");
    };
    EXPECT_EQ (make ({ 3 }, { 1 }, 1, 1, 1, 0), "LayerArrayParams: head_kernel_size must be >= 1");
    // Empty lists agree in length, so emptiness needs a check of its own.
    EXPECT_EQ (make ({}, {}, 0, 0, 0), "LayerArrayParams: kernel_sizes must not be empty");
    EXPECT_EQ (make ({ 3 }, { 1, 2 }, 2, 2, 2), "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)");
    // dilations is the list the others are measured against; this row and the next two each break
    // one length and keep the rest at 2.
    EXPECT_EQ (make ({ 3, 3 }, { 1, 2 }, 1, 2, 2), "LayerArrayParams: dilations size (2) must match activation_configs size (1)");
    EXPECT_EQ (make ({ 3, 3 }, { 1, 2 }, 2, 3, 2), "LayerArrayParams: dilations size (2) must match gating_modes size (3)");
    EXPECT_EQ (make ({ 3, 3 }, { 1, 2 }, 2, 2, 0), "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (0)");
    EXPECT_EQ (make ({ 3, 3 }, { 1, 2 }, 2, 2, 2), "built");
}

TEST (WaveNetRouting, DocumentsOffTheFixedShapeTakeTheGeneralRoute)
{
    // A capture-shaped config changed in a way the fast model does not run: each is read in full.
    const auto general = [] (const std::function<void (json&)>& edit) {
        json config = fixtures::a2_config (3);
        edit (config);
        // The temporary owner lives to the end of the full expression, so the cast sees a live
        // object and must stay inside it.
        return dynamic_cast<tone::wavenet::WaveNetConfig*> (tone::wavenet::make_wavenet_config (config, 48000.0).get()) != nullptr;
    };
    // The unchanged config takes the other route. Without this check the lines below would also
    // pass if the fast route were never chosen.
    EXPECT_FALSE (general ([] (json&) {}));
    EXPECT_TRUE (general ([] (json& c) { c["layers"][0]["activation"] = { { "type", "LeakyReLU" }, { "negative_slope", 0.01 } }; }));
    EXPECT_TRUE (general ([] (json& c) { c["layers"][0]["slimmable"] = json::object(); }));
    // gating_mode is removed because it would win over gated and hide the change.
    EXPECT_TRUE (general ([] (json& c) { c["layers"][0].erase ("gating_mode"); c["layers"][0]["gated"] = true; }));
    EXPECT_TRUE (general ([] (json& c) { c["layers"][0]["conv_pre_film"] = json::object(); }));
    // The condition states 48000, the rate passed in above; another rate would throw instead of
    // returning a config.
    EXPECT_TRUE (general ([] (json& c) { c["condition_dsp"] = condition_document (48000.0); }));
    // An empty config lacks layers too, and the message shows that head_scale is read first. With
    // head_scale given, the next case gets as far as the layers check.
    EXPECT_EQ (parse_error (json::object()), "[json.exception.out_of_range.403] key 'head_scale' not found");
    try
    {
        tone::wavenet::make_wavenet_config ({ { "head_scale", 1 } }, 48000.0);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "WaveNet config requires at least one layer array");
    }
}

} // namespace
