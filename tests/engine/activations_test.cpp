/*
 * Tests the activation functions at three levels: values computed by the shared objects in the
 * registry, the path from JSON through parse_activation_config and make_activation to a finished
 * object, and the way PReLU hands out several slopes across rows. The registry maps a name to a
 * shared instance, and the factory either returns that instance or builds a new one, so several
 * tests compare pointers to tell the two apart. Expected failures are checked by exception type
 * and, for most of them, by exact message text, so rewording a message in the engine breaks these
 * tests.
 */
#include "engine/layers/activation_config.h"
#include "engine/layers/activations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using json = nlohmann::json;
using namespace tone::activations;

// The activation overwrites its buffer in place. Taking x by value makes the parameter itself a
// one-element buffer, and the caller's value stays as it was.
float apply_one (const Activation& f, float x)
{
    f.apply (&x, 1);
    return x;
}

TEST (Activations, ValueTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto& registry = activation_registry();
    struct Case
    {
        const char* name;
        float x, expected;
    };
    const Case cases[] = {
        { "Fasttanh", 0.0f, 0.0f },
        { "Fasttanh", 1.0f, 0.7618435f },
        { "Fasttanh", 2.0f, 0.9637174f },
        { "Fasttanh", 10.0f, 1.00033f },
        { "Fasttanh", 100.0f, 1.006744f },
        { "Fasttanh", -1.0f, -0.7618435f },
        { "Fasttanh", -2.0f, -0.9637174f },
        { "Fasttanh", -10.0f, -1.00033f },
        { "Fasttanh", -100.0f, -1.006744f },
        // Far beyond the polynomial's range the argument is held at 1e9 instead of overflowing to NaN.
        { "Fasttanh", 5e9f, 1.0080818f },
        { "Fasttanh", -1e30f, -1.0080818f },
        { "Fasttanh", inf, 1.0080818f },
        { "Fasttanh", nan, nan },
        { "Hardswish", -3.0f, -0.0f },
        { "Hardswish", -4.0f, -0.0f },
        { "Hardswish", 3.0f, 3.0f },
        { "Hardswish", 4.0f, 4.0f },
        { "Hardswish", -1.0f, -0.33333334f },
        { "Hardswish", nan, nan },
        { "ReLU", 0.0f, 0.0f },
        { "ReLU", -2.0f, 0.0f },
        { "ReLU", 1.5f, 1.5f },
        { "ReLU", nan, 0.0f },
        { "LeakyReLU", 0.0f, 0.0f },
        { "LeakyReLU", -2.0f, -0.02f },
        { "LeakyReLU", nan, nan },
        { "PReLU", -2.0f, -0.02f },
        { "Hardtanh", 2.0f, 1.0f },
        { "Hardtanh", -2.0f, -1.0f },
        { "Hardtanh", 0.25f, 0.25f },
        { "Hardtanh", nan, nan },
        { "LeakyHardtanh", 3.0f, 1.02f },
        { "LeakyHardtanh", -3.0f, -1.02f },
        { "LeakyHardtanh", 0.5f, 0.5f },
        { "Tanh", 0.5f, std::tanh (0.5f) },
        { "Tanh", -3.0f, std::tanh (-3.0f) },
        { "Tanh", 20.0f, 1.0f },
        { "Tanh", nan, nan },
        { "Sigmoid", 0.0f, 0.5f },
        { "SiLU", 1.0f, 0.7310586f },
        { "Softsign", 1.0f, 0.5f },
        { "Softsign", -3.0f, -0.75f },
    };
    for (const auto& c : cases)
    {
        const float y = apply_one (*registry.at (c.name), c.x);
        // NaN compares unequal to everything, itself included, so EXPECT_NEAR would fail even when
        // NaN is the right answer. These rows are settled here and skip the numeric checks.
        if (std::isnan (c.expected))
        {
            EXPECT_TRUE (std::isnan (y)) << c.name << "(" << c.x << ") = " << y;
            continue;
        }
        // The tolerance is 2e-6 absolute for expected values up to 1 in magnitude and relative
        // above that, so an expected 4.0 allows 8e-6.
        EXPECT_NEAR (y, c.expected, 2e-6f * std::max (1.0f, std::fabs (c.expected))) << c.name << "(" << c.x << ")";
        // EXPECT_NEAR cannot tell -0.0 from 0.0, but the sign bit can. Hardswish must return -0.0
        // at -3 and below, while ReLU must return +0.0 for -2.
        EXPECT_EQ (std::signbit (y), std::signbit (c.expected)) << c.name << "(" << c.x << ")";
    }
}

TEST (Activations, FastTanhIsOddAndUnchangedBelowTheClamp)
{
    const auto& f = *activation_registry().at ("Fasttanh");
    // The last input, 9.9e8, sits just under the 1e9 at which the argument is held. The symmetry
    // check is exact, with no tolerance, so the result for -x must equal the negated result for x
    // to the last bit.
    for (float x : { 0.001f, 0.5f, 3.0f, 8.57f, 1e4f, 1e8f, 9.9e8f })
    {
        EXPECT_EQ (apply_one (f, -x), -apply_one (f, x)) << x;
        EXPECT_TRUE (std::isfinite (apply_one (f, x))) << x;
    }
    // The approximation is not bounded by 1. It crosses 1 somewhere between 8.5 and 9, so code
    // that uses it must not rely on an output within [-1, 1].
    EXPECT_GT (apply_one (f, 9.0f), 1.0f);
    EXPECT_LT (apply_one (f, 8.5f), 1.0f);
}

TEST (Activations, ParseAndMake)
{
    const auto& registry = activation_registry();

    // Plain names share the singletons; objects of parameterised kinds get their own.
    for (const char* name : { "Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign" })
        EXPECT_EQ (tone::make_activation (tone::parse_activation_config (json (name))), registry.at (name)) << name;
    // Tanh has no slope, so the extra key is neither an error nor a reason to build a separate
    // object.
    EXPECT_EQ (tone::make_activation (tone::parse_activation_config (json { { "type", "Tanh" }, { "negative_slope", 3 } })), registry.at ("Tanh"));

    // The object form gives a new instance even when it sets no parameter, and the absent slope
    // falls back to 0.01.
    const auto leaky = tone::make_activation (tone::parse_activation_config (json { { "type", "LeakyReLU" } }));
    EXPECT_NE (leaky, registry.at ("LeakyReLU"));
    EXPECT_FLOAT_EQ (dynamic_cast<const ActivationLeakyReLU&> (*leaky).negative_slope, 0.01f);

    // The alias parses like LeakyHardtanh and always builds a new object with the defaults.
    EXPECT_EQ (registry.count ("LeakyHardTanh"), 0u);
    const auto alias_config = tone::parse_activation_config (json ("LeakyHardTanh"));
    EXPECT_EQ (alias_config.type, tone::ActivationType::LeakyHardtanh);
    const auto alias = tone::make_activation (alias_config);
    EXPECT_NE (alias, registry.at ("LeakyHardtanh"));
    const auto& lht = dynamic_cast<const ActivationLeakyHardTanh&> (*alias);
    EXPECT_EQ (std::vector<float> ({ lht.min_val, lht.max_val, lht.min_slope, lht.max_slope }),
               std::vector<float> ({ -1.0f, 1.0f, 0.01f, 0.01f }));
    // Below min_val the line continues with min_slope, above max_val with max_slope. Input -4 lies
    // 2 below -2, giving -2 + 0.5 * -2 = -3. Input 2.5 lies 2 above 0.5, giving 0.5 + 0.25 * 2 =
    // 1.
    const auto custom = tone::make_activation (tone::parse_activation_config (
        json { { "type", "LeakyHardtanh" }, { "min_val", -2 }, { "max_val", 0.5 }, { "min_slope", 0.5 }, { "max_slope", 0.25 } }));
    EXPECT_FLOAT_EQ (apply_one (*custom, -4.0f), -3.0f);
    EXPECT_FLOAT_EQ (apply_one (*custom, 2.5f), 1.0f);

    struct PReLUCase
    {
        json setting;
        std::vector<float> slopes;
    };
    // The last row fixes the precedence: when both keys are present, negative_slope wins and the
    // list is ignored.
    const PReLUCase prelu_cases[] = {
        { json ("PReLU"), { 0.01f } },
        { { { "type", "PReLU" } }, { 0.01f } },
        { { { "type", "PReLU" }, { "negative_slope", 0.3 } }, { 0.3f } },
        { { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2 } } }, { 0.1f, 0.2f } },
        { { { "type", "PReLU" }, { "negative_slope", 0.3 }, { "negative_slopes", { 0.1, 0.2 } } }, { 0.3f } },
    };
    for (const auto& c : prelu_cases)
    {
        const auto made = tone::make_activation (tone::parse_activation_config (c.setting));
        // Unlike the plain names looped over above, the plain name PReLU also yields a new object
        // instead of the registry's.
        EXPECT_NE (made, registry.at ("PReLU")) << c.setting;
        EXPECT_EQ (dynamic_cast<const ActivationPReLU&> (*made).slopes, c.slopes) << c.setting;
    }

    // Index 3 is the row with slopes 0.1 and 0.2, so reordering prelu_cases breaks this part. On a
    // flat buffer the slopes repeat by element index: elements 0, 2 and 4 take 0.1, elements 1 and
    // 3 take 0.2.
    const auto two = tone::make_activation (tone::parse_activation_config (prelu_cases[3].setting));
    std::vector<float> negatives (5, -1.0f);
    two->apply (negatives.data(), 5);
    EXPECT_EQ (negatives, std::vector<float> ({ -0.1f, -0.2f, -0.1f, -0.2f, -0.1f }));

    EXPECT_EQ (tone::ActivationConfig().type, tone::ActivationType::Sigmoid);
}

TEST (Activations, ParseErrors)
{
    // Names are matched with their exact case, which is why "leakyrelu" is unknown although
    // "LeakyReLU" exists.
    const std::pair<json, std::string> cases[] = {
        { json ("leakyrelu"), "Unknown activation type: leakyrelu" },
        { json { { "type", "Swish" } }, "Unknown activation type: Swish" },
        { json (3), "Invalid activation config: expected string or object" },
        { json (nullptr), "Invalid activation config: expected string or object" },
        { json::array ({ "Tanh" }), "Invalid activation config: expected string or object" },
        { json::object(), "Invalid activation config: object without \"type\"" },
        { json { { "type", "PReLU" }, { "negative_slopes", json::array() } }, "Invalid activation config: PReLU negative_slopes must not be empty" },
    };
    for (const auto& [setting, message] : cases)
    {
        try
        {
            tone::parse_activation_config (setting);
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << setting;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (e.what(), message);
        }
    }
    // A value of the wrong JSON type surfaces as the library's own type_error. That class does not
    // derive from std::runtime_error, so these cases cannot join the table above.
    EXPECT_THROW (tone::parse_activation_config (json { { "type", 5 } }), json::type_error);
    EXPECT_THROW (tone::parse_activation_config (json { { "type", "LeakyReLU" }, { "negative_slope", "x" } }), json::type_error);
    EXPECT_THROW (ActivationPReLU (std::vector<float> {}), std::invalid_argument);
}

TEST (Activations, PReLUTakesItsSlopeByRowWhereverTheBlockStarts)
{
    const ActivationPReLU prelu (std::vector<float> { 0.1f, 0.2f });
    // Three rows, two slopes: by element index the slopes of a row would shift from frame to frame.
    const Eigen::MatrixXf negatives = -Eigen::MatrixXf::Ones (3, 4);
    // Row r takes slope r modulo 2, so row 2 wraps round to the first slope.
    Eigen::MatrixXf expected (3, 4);
    expected.row (0).setConstant (-0.1f);
    expected.row (1).setConstant (-0.2f);
    expected.row (2).setConstant (-0.1f);

    Eigen::MatrixXf whole = negatives;
    prelu.apply_matrix (whole);
    EXPECT_EQ (whole, expected);

    Eigen::MatrixXf split = negatives;
    prelu.apply_matrix (split.leftCols (1));
    // Eigen stores a MatrixXf column by column, so data() + 3 is the start of the second frame.
    // The map covers the last three frames as one contiguous block, and the result must match the
    // single call on the whole matrix.
    prelu.apply_block (Eigen::Map<Eigen::MatrixXf> (split.data() + 3, 3, 3));
    EXPECT_EQ (split, expected);

    Eigen::MatrixXf channels = negatives;
    prelu.apply_channels (channels);
    EXPECT_EQ (channels, expected);

    // A row block of a taller matrix (column stride 6).
    Eigen::MatrixXf tall = -Eigen::MatrixXf::Ones (6, 4);
    // The columns of this row block are not contiguous: after three of its values come three that
    // belong to the bottom rows. Running through memory without the stride would change those,
    // which the second check below would show.
    prelu.apply_channels (tall.topRows (3));
    EXPECT_EQ (Eigen::MatrixXf (tall.topRows (3)), expected);
    EXPECT_EQ (Eigen::MatrixXf (tall.bottomRows (3)), Eigen::MatrixXf (negatives));
}

TEST (Activations, PReLUSlopeCountMustFitTheChannels)
{
    // Fills the config directly, without going through the parser, so that only the channel check
    // is under test.
    const auto config = [] (std::vector<float> slopes) {
        tone::ActivationConfig c;
        c.type = tone::ActivationType::PReLU;
        c.negative_slopes = std::move (slopes);
        return c;
    };
    EXPECT_NO_THROW (tone::check_activation_channels (config ({ 0.1f }), 3));
    EXPECT_NO_THROW (tone::check_activation_channels (config ({ 0.1f, 0.2f, 0.3f }), 3));
    try
    {
        // Applying two slopes to three rows works by wrapping round, as the previous test shows,
        // so a wrong count goes unnoticed there. This check is what turns it into an error.
        tone::check_activation_channels (config ({ 0.1f, 0.2f }), 3);
        ADD_FAILURE();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ (e.what(), "PReLU: 2 negative_slopes for 3 channels (give one slope or one per channel)");
    }
    EXPECT_NO_THROW (tone::check_activation_channels (tone::parse_activation_config (json ("Tanh")), 3));
}

} // namespace
