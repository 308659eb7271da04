/*
 * Checks single building blocks of the WaveNet engine without loading a model: which layer
 * settings are refused and with which text, how many weights a layer and a FiLM read, and the
 * receptive field and head width of a layer array. The construction cases start from one valid
 * LayerParams and change a few fields. Weights come through a WeightCursor over a list longer than
 * needed, so the consumed count shows what was read.
 */
#include "engine/wavenet/layer.h"
#include "engine/wavenet/layer_array.h"

#include "support/test_signals.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace
{

using tone::json;
using tone::wavenet::FiLMParams;
using tone::wavenet::GatingMode;
using tone::wavenet::Layer;
using tone::wavenet::LayerParams;

// Gating, layer1x1 and the FiLMs keep their defaults, so a test that needs one of them set
// differently must do so itself.
LayerParams params (int channels, int bottleneck)
{
    LayerParams p;
    p.condition_size = 1;
    p.channels = channels;
    p.bottleneck = bottleneck;
    p.kernel_size = 2;
    p.dilation = 1;
    p.activation = tone::parse_activation_config (json ("Tanh"));
    p.head1x1 = { false, channels, 1 };
    return p;
}

// Only std::invalid_argument becomes text; another exception type escapes and fails the calling
// test. The layer gets no weights, so the text comes from the constructor alone.
std::string construction_error (const LayerParams& p)
{
    try
    {
        Layer layer (p);
    }
    catch (const std::invalid_argument& e)
    {
        return e.what();
    }
    return "built";
}

TEST (WaveNetLayer, ConstructionChecks)
{
    const FiLMParams on { true, true, 1 };
    const std::pair<std::function<void (LayerParams&)>, std::string> cases[] = {
        { [] (LayerParams& p) { p.layer1x1.active = false; p.bottleneck = 16; }, "When layer1x1.active is false, bottleneck (16) must equal channels (8)" },
        { [&] (LayerParams& p) { p.layer1x1.active = false; p.layer1x1_post_film = on; }, "layer1x1_post_film cannot be active when layer1x1 is not active" },
        { [&] (LayerParams& p) { p.head1x1_post_film = on; }, "Do not use post-head 1x1 FiLM if there is no head 1x1" },
        { [] (LayerParams& p) { p.gating_mode = GatingMode::gated; p.bottleneck = 0; }, "GatingActivation: number of input channels must be positive" },
        { [] (LayerParams& p) { p.gating_mode = GatingMode::blended; p.bottleneck = 0; }, "built" },
        { [] (LayerParams& p) { p.activation = tone::parse_activation_config (json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2 } } }); },
          "PReLU: 2 negative_slopes for 8 channels (give one slope or one per channel)" },
        { [] (LayerParams& p) {
             // Gating doubles the rows of the convolution to 16, but the second activation sees
             // only its own half, so the slopes are held against the bottleneck of 8.
             p.gating_mode = GatingMode::gated;
             p.secondary_activation = tone::parse_activation_config (json { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2, 0.3 } } });
         },
          "PReLU: 3 negative_slopes for 8 channels (give one slope or one per channel)" },
        { [] (LayerParams& p) { p.activation = tone::parse_activation_config (json { { "type", "PReLU" }, { "negative_slopes", std::vector<double> (8, 0.1) } }); },
          "built" },
    };
    for (const auto& [edit, message] : cases)
    {
        auto p = params (8, 8);
        edit (p);
        EXPECT_EQ (construction_error (p), message);
    }
}

TEST (WaveNetLayer, WithoutLayer1x1TheResidualIsTheInput)
{
    auto p = params (3, 3);
    p.layer1x1.active = false;
    Layer layer (p);
    const auto weights = signals::uniform_floats (100, 1);
    tone::WeightCursor cursor (weights);
    layer.set_weights (cursor);
    // 2 taps x 3 outputs x 3 inputs is 18, the bias adds 3 and the 3 x 1 mix-in another 3, so 24
    // in all; with layer1x1 off nothing is read for it.
    EXPECT_EQ (cursor.consumed(), 2u * 3 * 3 + 3 + 3); // conv with bias, input mix-in
    layer.set_max_buffer_size (16);
    const Eigen::MatrixXf x = Eigen::MatrixXf::Random (3, 16);
    const Eigen::MatrixXf c = Eigen::MatrixXf::Random (1, 16);
    layer.process (x, c, 16);
    EXPECT_EQ (layer.get_output(), x);
    // The head reads the activated sum itself, all three rows.
    EXPECT_EQ (layer.get_head_output().rows(), 3);
    EXPECT_LE (layer.get_head_output().cwiseAbs().maxCoeff(), 1.0f);
}

TEST (WaveNetLayer, FiLMWeightCounts)
{
    // Condition of 4 rows modulating 4 rows: scale only reads 4 x 4 + 4, with shift twice that; 2 groups halve the matrix.
    const std::pair<FiLMParams, size_t> cases[] = { { { true, false, 1 }, 20 }, { { true, true, 1 }, 40 }, { { true, true, 2 }, 24 } };
    for (const auto& [film_params, count] : cases)
    {
        const auto film = tone::wavenet::make_film (4, 4, film_params);
        const auto weights = signals::uniform_floats (100, 2);
        tone::WeightCursor cursor (weights);
        film->set_weights (cursor);
        EXPECT_EQ (cursor.consumed(), count) << film_params.shift << " " << film_params.groups;
    }
    // An inactive FiLM is a null pointer even when shift is asked for, so a caller has to test it
    // before use.
    EXPECT_EQ (tone::wavenet::make_film (4, 4, { false, true, 1 }), nullptr);
}

TEST (WaveNetLayerArray, ReceptiveFieldAndHeadInputRows)
{
    auto make = [] (int head_kernel, bool head1x1) {
        const std::vector<tone::ActivationConfig> activations (2);
        return tone::wavenet::LayerArrayParams (1, 1, 1, head_kernel, 8, 8, { 3, 3 }, { 1, 2 }, activations, { GatingMode::none, GatingMode::none }, true,
                                                1, 1, {}, { head1x1, 4, 1 }, activations, {});
    };
    // Kernel 3 with dilations 1 and 2 looks back 2 x 1 + 2 x 2 = 6 frames; the current frame is
    // not counted. A head kernel of 16 adds 15, giving 21.
    EXPECT_EQ (tone::wavenet::LayerArray (make (1, false)).get_receptive_field(), 6);
    EXPECT_EQ (tone::wavenet::LayerArray (make (16, false)).get_receptive_field(), 21);
    // The head reads the 4 outputs of head1x1 when it is on, and the 8 bottleneck rows otherwise.
    EXPECT_EQ (make (1, true).head_input_size(), 4);
    EXPECT_EQ (make (1, false).head_input_size(), 8);
}

} // namespace
