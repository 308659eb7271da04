/*
 * Decides by table which WaveNet configurations count as the fixed A2 shape, then checks the
 * routes that depend on that answer. Each table row starts from a valid 8-channel configuration
 * and changes one aspect, so a wrong result points at a single rule. A configuration can match, be
 * turned down quietly, or raise a JSON error, and the tests keep these three apart. The last tests
 * cover the fast configuration's own refusals, the search for slimmable layers and the models that
 * come out of the general WaveNet entry point.
 */
#include "engine/a2_fast/a2_fast.h"
#include "engine/wavenet/wavenet_parser.h"

#include "support/model_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace
{

using tone::json;
using tone::wavenet::a2_fast::matches_a2_shape;

// A plain mismatch returns false, while a field of a type that cannot be converted throws; the two
// must not be merged, since a caller sees them differently.
enum class Expect
{
    match,
    no_match,
    error
};

struct ShapeCase
{
    const char* what;
    // Receives the whole configuration and a separate copy of its first layer array. A change
    // inside the layer array belongs in the second argument, because the copy is written back over
    // the first.
    std::function<void (json& config, json& array)> change;
    Expect expected;
};

// Builds the form with one entry per layer, which is how the fixed shape lists its per-layer
// settings. A count other than 23 gives a list of the wrong length.
json repeated (const json& value, int count)
{
    json array = json::array();
    for (int i = 0; i < count; ++i)
        array.push_back (value);
    return array;
}

// A valid activation entry, so that the row with 22 of them fails for its length and nothing else.
const json leaky = { { "type", "LeakyReLU" }, { "negative_slope", 0.01 } };

const ShapeCase shape_cases[] = {
    { "unchanged", [] (json&, json&) {}, Expect::match },
    { "activation a single string", [] (json&, json& a) { a["activation"] = "LeakyReLU"; }, Expect::no_match },
    { "activation 23 strings", [] (json&, json& a) { a["activation"] = repeated ("LeakyReLU", 23); }, Expect::no_match },
    { "activation without slope", [] (json&, json& a) { a["activation"] = repeated ({ { "type", "LeakyReLU" } }, 23); }, Expect::no_match },
    { "activation slope 0.011", [] (json&, json& a) { a["activation"][5]["negative_slope"] = 0.011; }, Expect::no_match },
    { "activation 22 entries", [] (json&, json& a) { a["activation"] = repeated (leaky, 22); }, Expect::no_match },
    { "gating_mode one string", [] (json&, json& a) { a["gating_mode"] = "none"; }, Expect::no_match },
    { "gating_mode 22 entries", [] (json&, json& a) { a["gating_mode"] = repeated ("none", 22); }, Expect::no_match },
    { "gating_mode null", [] (json&, json& a) { a["gating_mode"] = nullptr; }, Expect::match },
    { "gating_mode absent", [] (json&, json& a) { a.erase ("gating_mode"); }, Expect::match },
    { "gating_mode one gated", [] (json&, json& a) { a["gating_mode"][3] = "gated"; }, Expect::no_match },
    { "legacy gated true, no gating_mode", [] (json&, json& a) { a.erase ("gating_mode"); a["gated"] = true; }, Expect::no_match },
    { "legacy gated true, null gating_mode", [] (json&, json& a) { a["gating_mode"] = nullptr; a["gated"] = true; }, Expect::no_match },
    { "legacy gated false", [] (json&, json& a) { a.erase ("gating_mode"); a["gated"] = false; }, Expect::match },
    { "gated true beside gating_mode", [] (json&, json& a) { a["gated"] = true; }, Expect::match },
    { "secondary_activation 23 nulls", [] (json&, json& a) { a["secondary_activation"] = repeated (nullptr, 23); }, Expect::match },
    { "secondary_activation 23 strings", [] (json&, json& a) { a["secondary_activation"] = repeated ("Tanh", 23); }, Expect::no_match },
    { "layer1x1 absent", [] (json&, json& a) { a.erase ("layer1x1"); }, Expect::no_match },
    { "layer1x1 without groups", [] (json&, json& a) { a["layer1x1"] = { { "active", true } }; }, Expect::match },
    { "layer1x1 inactive", [] (json&, json& a) { a["layer1x1"]["active"] = false; }, Expect::no_match },
    { "head1x1 absent", [] (json&, json& a) { a.erase ("head1x1"); }, Expect::match },
    { "head1x1 true", [] (json&, json& a) { a["head1x1"] = true; }, Expect::match },
    { "head1x1 active", [] (json&, json& a) { a["head1x1"] = { { "active", true } }; }, Expect::no_match },
    { "film true", [] (json&, json& a) { a["conv_post_film"] = true; }, Expect::no_match },
    { "film null", [] (json&, json& a) { a["activation_pre_film"] = nullptr; }, Expect::match },
    { "film inactive object", [] (json&, json& a) { a["head1x1_post_film"] = { { "active", false } }; }, Expect::match },
    { "film empty object", [] (json&, json& a) { a["layer1x1_post_film"] = json::object(); }, Expect::no_match },
    { "film active", [] (json&, json& a) { a["input_mixin_pre_film"] = { { "active", true } }; }, Expect::no_match },
    { "film a number", [] (json&, json& a) { a["conv_pre_film"] = 0; }, Expect::no_match },
    { "kernel size 6.0", [] (json&, json& a) { a["kernel_sizes"][0] = 6.0; }, Expect::no_match },
    { "24 kernel sizes", [] (json&, json& a) { a["kernel_sizes"].push_back (6); }, Expect::no_match },
    { "one dilation off", [] (json&, json& a) { a["dilations"][22] = 238; }, Expect::no_match },
    { "condition_dsp present", [] (json& c, json&) { c["condition_dsp"] = fixtures::a2_document (3, fixtures::random_a2_weights (3, 1)); }, Expect::no_match },
    { "condition_dsp null", [] (json& c, json&) { c["condition_dsp"] = nullptr; }, Expect::match },
    { "slimmable empty object", [] (json&, json& a) { a["slimmable"] = json::object(); }, Expect::no_match },
    { "post-stack head", [] (json& c, json&) { c["head"] = json::object(); }, Expect::no_match },
    { "head_scale absent", [] (json& c, json&) { c.erase ("head_scale"); }, Expect::no_match },
    { "head_scale a string", [] (json& c, json&) { c["head_scale"] = "0.5"; }, Expect::no_match },
    { "two input channels", [] (json& c, json&) { c["in_channels"] = 2; }, Expect::no_match },
    { "two layer arrays", [] (json& c, json& a) { c["layers"].push_back (a); }, Expect::no_match },
    { "four channels", [] (json&, json& a) { a["channels"] = 4; a["bottleneck"] = 4; }, Expect::no_match },
    { "bottleneck differs", [] (json&, json& a) { a["bottleneck"] = 4; }, Expect::no_match },
    { "channels as float 8.7", [] (json&, json& a) { a["channels"] = 8.7; }, Expect::match },
    { "input_size absent", [] (json&, json& a) { a.erase ("input_size"); }, Expect::no_match },
    { "condition_size absent", [] (json&, json& a) { a.erase ("condition_size"); }, Expect::no_match },
    { "head without bias", [] (json&, json& a) { a["head"]["bias"] = false; }, Expect::no_match },
    { "head kernel 15", [] (json&, json& a) { a["head"]["kernel_size"] = 15; }, Expect::no_match },
    { "grouped input mixin", [] (json&, json& a) { a["groups_input_mixin"] = 2; }, Expect::no_match },
    { "grouped input", [] (json&, json& a) { a["groups_input"] = 2; }, Expect::no_match },
    { "grouped layer1x1", [] (json&, json& a) { a["layer1x1"]["groups"] = 2; }, Expect::no_match },
    { "head with two outputs", [] (json&, json& a) { a["head"]["out_channels"] = 2; }, Expect::no_match },
    { "head bias absent", [] (json&, json& a) { a["head"].erase ("bias"); }, Expect::no_match },
    { "input_size 2", [] (json&, json& a) { a["input_size"] = 2; }, Expect::no_match },
    { "condition_size 2", [] (json&, json& a) { a["condition_size"] = 2; }, Expect::no_match },
    { "channels absent", [] (json&, json& a) { a.erase ("channels"); }, Expect::no_match },
    { "channels huge float", [] (json&, json& a) { a["channels"] = 1e300; }, Expect::no_match },
    { "in_channels absent", [] (json& c, json&) { c.erase ("in_channels"); }, Expect::match },
    { "activation type Tanh", [] (json&, json& a) { a["activation"][22]["type"] = "Tanh"; }, Expect::no_match },
    { "slope within tolerance", [] (json&, json& a) { a["activation"][0]["negative_slope"] = 0.01 + 5e-8; }, Expect::match },
    { "slope outside tolerance", [] (json&, json& a) { a["activation"][0]["negative_slope"] = 0.01 + 3e-7; }, Expect::no_match },
    { "float dilation", [] (json&, json& a) { a["dilations"][3] = 17.0; }, Expect::no_match },
    { "layer array not an object", [] (json& c, json&) { c["layers"][0] = json::array(); }, Expect::error },
    { "condition_size a string", [] (json&, json& a) { a["condition_size"] = "1"; }, Expect::error },
    { "head bias a string", [] (json&, json& a) { a["head"]["bias"] = "yes"; }, Expect::error },
    { "activation type a number", [] (json&, json& a) { a["activation"][0]["type"] = 3; }, Expect::error },
    { "film active a number", [] (json&, json& a) { a["conv_pre_film"] = { { "active", 0 } }; }, Expect::error },
};

TEST (A2Shape, Table)
{
    for (const auto& c : shape_cases)
    {
        // Each row starts from a fresh configuration, so changes cannot pile up from one row to
        // the next.
        json config = fixtures::a2_config (8);
        // This is a copy, so edits to it do not reach the configuration until it is written back
        // below.
        json array = config["layers"][0];
        c.change (config, array);
        // The edited copy goes back only if the first entry is still an object. The row that
        // replaces this entry with a list would otherwise have its change overwritten by the
        // untouched copy and match.
        if (config["layers"].is_array() && ! config["layers"].empty() && config["layers"][0].is_object())
            config["layers"][0] = array;

        // No channel count can be -1, so a row that does not match also proves that the output was
        // left untouched.
        int channels = -1;
        switch (c.expected)
        {
            case Expect::match:
                EXPECT_TRUE (matches_a2_shape (config, &channels)) << c.what;
                // This also holds for the row with 8.7 channels, where the reported count is the
                // integer 8.
                EXPECT_EQ (channels, 8) << c.what;
                break;
            case Expect::no_match:
                EXPECT_FALSE (matches_a2_shape (config, &channels)) << c.what;
                EXPECT_EQ (channels, -1) << c.what;
                break;
            case Expect::error:
                // The base class of the JSON library's exceptions is expected, so the exact kind
                // of error is not fixed here. The channel output is not checked after a throw
                // either.
                EXPECT_THROW (matches_a2_shape (config, &channels), json::exception) << c.what;
                break;
        }
    }
}

TEST (A2Shape, EveryFilmKeyNeedsAnExplicitInactiveSwitch)
{
    // Each key is tried alone on a valid configuration, so a key left out of the shape check would
    // show up by name.
    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
    {
        json config = fixtures::a2_config (3);
        // An object that does not mention active is not taken as switched off.
        config["layers"][0][key] = json::object();
        EXPECT_FALSE (matches_a2_shape (config, nullptr)) << key;
        // Once active is false the other switches in the object do not matter, so shift may stay
        // true.
        config["layers"][0][key] = { { "active", false }, { "shift", true } };
        EXPECT_TRUE (matches_a2_shape (config, nullptr)) << key;
    }
}

TEST (A2Shape, ThreeChannelsAndNonObjects)
{
    // Starts at 0, so the 3 below must have been written by the call.
    int channels = 0;
    EXPECT_TRUE (matches_a2_shape (fixtures::a2_config (3), &channels));
    EXPECT_EQ (channels, 3);
    // The channel output is optional, and callers that only need the answer may pass null.
    EXPECT_TRUE (matches_a2_shape (fixtures::a2_config (3), nullptr));
    // Input that is not an object, or whose layers are not a list, is turned down with false and
    // does not throw.
    EXPECT_FALSE (matches_a2_shape (json::array(), nullptr));
    EXPECT_FALSE (matches_a2_shape ({ { "layers", json::object() } }, nullptr));
}

TEST (A2Shape, CreateRequiresTheShape)
{
    auto config = fixtures::a2_config (8);
    // Two input channels break the shape while the rest stays valid, so the refusal comes from the
    // shape check.
    config["in_channels"] = 2;
    try
    {
        tone::wavenet::a2_fast::create_a2_fast_config (config);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "create_a2_fast_config: config does not match A2 shape");
    }

    try
    {
        // This route takes a channel count directly and skips the shape check. The weight list is
        // empty as well, yet the message names the channel count, so that check comes before the
        // weights are read.
        tone::wavenet::a2_fast::create_a2_fast_config_for_channels (0)->create ({}, 48000.0);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "A2FastConfig: unsupported channel count 0");
    }
}

TEST (WaveNetRouting, SlimmableTestWalksArraysInOrder)
{
    const json known = { { "method", tone::wavenet::slimmable_method_name } };
    const json unknown = { { "method", "prune" } };
    const json empty = { { "method", "" } };

    // The walk stops at the first layer array with the known method, so the unknown one behind it
    // is not reached and raises no error.
    EXPECT_TRUE (tone::wavenet::find_slimmable_layers ({ { "layers", { { { "slimmable", known } }, { { "slimmable", unknown } } } } }));
    // A null entry and an object without a method count as not slimmable, and the walk goes on
    // past them.
    EXPECT_FALSE (tone::wavenet::find_slimmable_layers ({ { "layers", { { { "slimmable", nullptr } }, { { "slimmable", empty } }, { { "slimmable", json::object() } } } } }));
    EXPECT_FALSE (tone::wavenet::find_slimmable_layers (json::object()));
    try
    {
        // The same two entries in the other order throw, because the unknown method is now met
        // first.
        tone::wavenet::find_slimmable_layers ({ { "layers", { { { "slimmable", unknown } }, { { "slimmable", known } } } } });
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "SlimmableWavenet: unsupported slimmable method 'prune'");
    }
}

TEST (WaveNetRouting, FixedShapeTakesTheFastRoute)
{
    for (int channels : { 3, 8 })
    {
        // This enters through the general WaveNet function and not the fast one, so the choice of
        // route is part of what is tested.
        const auto config = tone::wavenet::make_wavenet_config (fixtures::a2_config (channels), 48000.0);
        const auto model = config->create (fixtures::random_a2_weights (channels, 3), 48000.0);
        // The model's type is not inspected. The prewarm length stands in for it, being the same
        // 6346 frames for 3 and 8 channels that the fast model reports in its own tests.
        EXPECT_EQ (model->prewarm_sample_count(), 6346);
        // The sample rate passed to create has to reach the finished model.
        EXPECT_EQ (model->expected_sample_rate(), 48000.0);
    }
}

} // namespace
