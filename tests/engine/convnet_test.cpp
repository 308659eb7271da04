/*
 * Loads small convolutional networks from JSON configs and flat weight lists, then checks which
 * inputs loading refuses and which samples a loaded model puts out. The fixtures supply configs
 * and weight counts, one helper calls the loader, and the model then either yields an exception
 * text or is run in blocks. The tests rely on the flat weight order: each layer's taps, its bias
 * or batch norm values, and at the end the head rows followed by the head biases. Tiny nets are
 * compared with sums worked by hand, larger ones with a second model.
 */
#include "engine/convnet/convnet.h"
#include "engine/loader/model_file.h"

#include "support/model_fixtures.h"
#include "support/model_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using tone::json;

std::unique_ptr<tone::DSP> make_convnet (const json& config, const std::vector<float>& weights)
{
    return tone::create_model_from_json (fixtures::model_document ("ConvNet", config, weights));
}

// The model is destroyed as soon as it is built, since only the exception text matters. Catching
// std::exception lets one table compare the messages whatever standard type carries them.
std::string load_error (const json& config, const std::vector<float>& weights)
{
    try
    {
        make_convnet (config, weights);
        return "";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// The count comes from the config, so a case that tests another rule is not stopped first by the
// weight count check.
std::vector<float> weights_for (const json& config, float value = 0.1f)
{
    return std::vector<float> (static_cast<size_t> (fixtures::convnet_weight_count (config)), value);
}

std::vector<double> noise (size_t count)
{
    return signals::uniform_floats<double> (count, 21, 1.0);
}

/** Every output channel of a model with one input channel. */
signals::Channels run (tone::DSP& model, const std::vector<double>& input, int block)
{
    return signals::run_model (model, signals::Channels { input }, { block });
}

TEST (ConvNet, WeightCountsAndPrewarm)
{
    for (const auto& [batchnorm, count] : { std::pair { true, 1845 }, std::pair { false, 1649 } })
    {
        // With two taps the first layer has 1 x 16 x 2 weights and the other three 512 each, 1568
        // together; the head adds 16 + 1. Batch norm takes 4 x 16 + 1 values per layer, so 1568 +
        // 260 + 17 = 1845. Without it each layer has 16 biases, so 1568 + 64 + 17 = 1649.
        const auto config = fixtures::convnet_config (16, { 1, 2, 4, 8 }, batchnorm);
        ASSERT_EQ (fixtures::convnet_weight_count (config), count);
        auto weights = weights_for (config);
        const auto model = make_convnet (config, weights);
        // The current frame plus the reach of each layer: 1 + (1 + 2 + 4 + 8) = 16.
        EXPECT_EQ (model->prewarm_sample_count(), 16);

        weights.push_back (0.1f);
        EXPECT_EQ (load_error (config, weights), "Didn't touch all the weights when initializing ConvNet");
        weights.resize (weights.size() - 2);
        EXPECT_EQ (load_error (config, weights),
                   "ConvNet: expected " + std::to_string (count) + " weights, got " + std::to_string (count - 1));
    }
}

TEST (ConvNet, ConfigErrors)
{
    const auto base = fixtures::convnet_config (2, { 1, 2 }, false);
    const auto with = [&] (const char* key, json value)
    {
        json config = base;
        config[key] = std::move (value);
        return config;
    };
    json zero_variance = fixtures::convnet_config (1, { 1 }, true);
    auto zero_variance_weights = weights_for (zero_variance, 0.0f); // eps 0 and variance 0: infinite scale
    json negative_variance = zero_variance;
    // Variance and eps are both -1 here, so the square root is taken of -2 and the scale is not a
    // number.
    auto negative_variance_weights = weights_for (negative_variance, -1.0f);

    // For C = 1048576 channels the count is 2 x C x C + 5 x C + 1 = 2199028498433, which needs
    // 64-bit arithmetic; the weight list stays empty so the case costs no memory. The dilation 1
    // << 20 goes one frame past the limit. Its weights are counted with dilation 1 because the
    // count depends on the number of layers, not on how far they reach.
    const struct
    {
        json config;
        std::vector<float> weights;
        std::string message;
    } cases[] = {
        { with ("dilations", json::array()), {}, "ConvNet: dilations must not be empty" },
        { with ("channels", 0), {}, "ConvNet: channels must be at least 1 (got 0)" },
        { with ("channels", -4), {}, "ConvNet: channels must be at least 1 (got -4)" },
        { with ("groups", 0), weights_for (base), "numGroups (0) must be at least 1" },
        { with ("groups", 2), weights_for (base), "in_channels (1) must be divisible by numGroups (2)" },
        { with ("in_channels", 0), weights_for (with ("in_channels", 0)), "Channel counts must be positive" },
        { with ("dilations", { 1, 0 }), weights_for (base), "dilation (0) must be at least 1" },
        { with ("dilations", { -3, 1 }), weights_for (base), "dilation (-3) must be at least 1" },
        { with ("dilations", { 1 << 20 }), weights_for (with ("dilations", { 1 })),
          "ConvNet: 1 + the sum of the dilations (1048577) exceeds 1048576 frames" },
        { with ("channels", 1 << 20), {}, "ConvNet: expected 2199028498433 weights, got 0" },
        { with ("activation", "Tanhh"), {}, "Unknown activation type: Tanhh" },
        { with ("activation", { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2, 0.3 } } }), weights_for (base),
          "PReLU: 3 negative_slopes for 2 channels (give one slope or one per channel)" },
        { zero_variance, zero_variance_weights,
          "ConvNet: batch norm gives a non-finite scale or offset (eps + running variance must be positive)" },
        { negative_variance, negative_variance_weights,
          "ConvNet: batch norm gives a non-finite scale or offset (eps + running variance must be positive)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (load_error (c.config, c.weights), c.message) << c.config.dump();

    // A missing key or a wrong JSON type surfaces as the JSON library's own exception, so the type
    // is checked instead of the text.
    json missing = base;
    missing.erase ("batchnorm");
    EXPECT_THROW (make_convnet (missing, weights_for (base)), json::out_of_range);
    EXPECT_THROW (make_convnet (with ("dilations", 3), weights_for (base)), json::type_error);
}

TEST (ConvNet, BatchNormFoldByHand)
{
    // One channel, dilation 1: taps 0.5 (previous frame) and 2 (current); running mean 0.1, variance 0,
    // weight 2, bias 0.25, eps 0.25, so scale 4 and offset -0.15; ReLU; head 0.5 and bias 0.1.
    const auto config = fixtures::convnet_config (1, { 1 }, true, "ReLU");
    const auto model = make_convnet (config, { 0.5f, 2.0f, 0.1f, 0.0f, 2.0f, 0.25f, 0.25f, 0.5f, 0.1f });
    model->reset (48000, 8);
    const auto out = run (*model, { 1.0, 0.0, 0.0 }, 3)[0];
    // The scale is 2 / sqrt(0 + 0.25) = 4 and the offset 0.25 - 4 x 0.1 = -0.15. The impulse meets
    // the current tap first, giving 4.025, and the previous-frame tap one frame later, giving
    // 1.025.
    EXPECT_NEAR (out[0], 0.5 * (4 * 2.0 - 0.15) + 0.1, 1e-6);
    EXPECT_NEAR (out[1], 0.5 * (4 * 0.5 - 0.15) + 0.1, 1e-6);
    // Only the offset is left; ReLU turns -0.15 into 0, so the head bias alone remains.
    EXPECT_NEAR (out[2], 0.1, 1e-6);
}

TEST (ConvNet, WithoutBatchNormTheConvolutionsCarryABias)
{
    // Taps 0 and 1 plus a conv bias of 0.5, Tanh, head 1 without bias: silence gives tanh(0.5).
    const auto config = fixtures::convnet_config (1, { 1 }, false, "Tanh");
    const auto model = make_convnet (config, { 0.0f, 1.0f, 0.5f, 1.0f, 0.0f });
    model->reset (48000, 4);
    const auto out = run (*model, { 0.0, 1.0 }, 2)[0];
    EXPECT_NEAR (out[0], std::tanh (0.5), 1e-6);
    EXPECT_NEAR (out[1], std::tanh (1.5), 1e-6);
}

TEST (ConvNet, EachOutputChannelHasItsOwnHeadRow)
{
    const auto two = fixtures::convnet_config (3, { 1, 2 }, false, "Tanh", 1, 1, 2);
    const auto one = fixtures::convnet_config (3, { 1, 2 }, false, "Tanh", 1, 1, 1);
    const auto weights = fixtures::random_weights (static_cast<size_t> (fixtures::convnet_weight_count (two)), 31, 0.5f);
    const size_t body = static_cast<size_t> (fixtures::convnet_weight_count (one)) - 4; // without one head row and bias

    const auto input = noise (300);
    auto both = make_convnet (two, weights);
    both->reset (48000, 64);
    const auto outputs = run (*both, input, 64);
    for (size_t row = 0; row < 2; ++row)
    {
        std::vector<float> single (weights.begin(), weights.begin() + static_cast<std::ptrdiff_t> (body));
        // The head follows the body as two rows of three weights and then two biases. With a body
        // of 30, row 1 is weights 33 to 35 and its bias is weight 37, which together with the body
        // form a complete one-output model.
        single.insert (single.end(), weights.begin() + static_cast<std::ptrdiff_t> (body + 3 * row),
                       weights.begin() + static_cast<std::ptrdiff_t> (body + 3 * row + 3));
        single.push_back (weights[body + 6 + row]);
        auto alone = make_convnet (one, single);
        alone->reset (48000, 64);
        // The same sums; the products may round differently for one row and for two.
        const auto expected = run (*alone, input, 64)[0];
        ASSERT_EQ (expected.size(), outputs[row].size());
        for (size_t t = 0; t < expected.size(); ++t)
            ASSERT_NEAR (outputs[row][t], expected[t], 1e-6) << "row " << row << ", frame " << t;
    }
}

TEST (ConvNet, BlocksLongerThanPreparedRunInPieces)
{
    const auto config = fixtures::convnet_config (4, { 1, 2, 4, 8, 16 }, false, "Tanh");
    const auto weights = fixtures::random_weights (static_cast<size_t> (fixtures::convnet_weight_count (config)), 32, 0.4f);
    const auto input = noise (2000);

    auto reference = make_convnet (config, weights);
    // Prewarm is off so that both sized models start from the same state as the last one, which is
    // never reset.
    reference->set_prewarm_on_reset (false);
    reference->reset (48000, 2000);
    const auto expected = run (*reference, input, 2000)[0];

    auto small = make_convnet (config, weights);
    small->set_prewarm_on_reset (false);
    small->reset (48000, 96);
    // A block of 2000 has to run as 20 pieces of 96 and one of 80. The comparison is exact, so
    // splitting may not change even the rounding.
    EXPECT_EQ (run (*small, input, 2000)[0], expected);

    // Never sized: the first block sizes it.
    auto never_sized = make_convnet (config, weights);
    EXPECT_EQ (run (*never_sized, input, 500)[0], expected);
}

} // namespace
