/*
 * Tests the container that holds several sub-models, runs one of them at a time and switches
 * between them by a slim value. Most tests fill it with spy models that record their resets and
 * blocks, which shows what the container passes on and to which sub-model. The rest build
 * containers from JSON documents to check config errors, the nesting limit and agreement with a
 * sub-model run by itself. The rule behind many checks is that a sub-model is reset when it
 * becomes active or when the active one is reset through the container, while inactive ones are
 * left alone.
 */
#include "engine/container/container_model.h"
#include "engine/loader/model_file.h"

#include "support/model_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace
{

using tone::json;
using tone::container::ContainerModel;
using tone::container::Submodel;

/** Counts resets and blocks and passes its input through with a gain. */
class SpyModel : public tone::DSP
{
public:
    // The default rate matches the 48000 that the containers below are built with, so a plain spy
    // passes the rate check.
    SpyModel (double rate = 48000.0, double gain_ = 1.0, int in = 1, int out = 1) : tone::DSP (in, out, rate), gain (gain_) {}

    // The call is recorded before the possible throw, so a failed reset counts too. In that case
    // the base class is not reached and keeps its earlier state.
    void reset (double rate, int max_block) override
    {
        ++resets;
        last_rate = rate;
        last_block = max_block;
        if (fail_reset)
            throw std::runtime_error ("reset failed");
        tone::DSP::reset (rate, max_block);
    }

    // A small count that still needs more than one block of 64, so the block counter reveals
    // whether and how prewarming ran.
    int prewarm_sample_count() override { return 100; }

    // Prewarming also arrives through this method and raises the counter, which the prewarm test
    // relies on. Just the first channel is read and written.
    void process (double** input, double** output, int n) override
    {
        ++blocks;
        for (int t = 0; t < n; ++t)
            output[0][t] = gain * input[0][t];
    }

    double gain;
    int resets = 0;
    int blocks = 0;
    bool fail_reset = false;
    double last_rate = 0;
    // Starts at -1 because 0 is a block size that a reset can really pass on, as a switch before
    // the first reset does.
    int last_block = -1;
};

// Each spy's gain equals its max_value, so the output level tells which sub-model ran. The entries
// own their models through unique_ptr and cannot be copied out of a braced list, hence the
// push_back.
std::vector<Submodel> spies (std::initializer_list<double> max_values)
{
    std::vector<Submodel> result;
    for (double m : max_values)
        result.push_back ({ m, std::make_unique<SpyModel> (48000.0, m) });
    return result;
}

// The cast is unchecked, so this may be used just on containers filled with spies.
SpyModel& spy (ContainerModel& container, size_t index)
{
    return static_cast<SpyModel&> (*container.get_submodels()[index].model);
}

// Returns the message of the exception, or an empty string when construction succeeds. The
// sub-models come in by value because they are moved on into the container.
std::string construction_error (std::vector<Submodel> submodels, double rate = 48000.0)
{
    try
    {
        ContainerModel container (std::move (submodels), rate);
        return "";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

TEST (Container, ConstructionErrors)
{
    EXPECT_EQ (construction_error ({}), "ContainerModel: no submodels provided");
    // Equal values are refused as well as descending ones: the order must be strictly ascending.
    EXPECT_EQ (construction_error (spies ({ 0.5, 0.5 })), "ContainerModel: submodels must be sorted by ascending max_value");
    EXPECT_EQ (construction_error (spies ({ 1.0, 0.5 })), "ContainerModel: submodels must be sorted by ascending max_value");
    EXPECT_EQ (construction_error (spies ({ 0.5, 0.99 })), "ContainerModel: last submodel max_value must be >= 1.0");
    EXPECT_EQ (construction_error (spies ({ 1.0 })), "");

    std::vector<Submodel> mismatched;
    mismatched.push_back ({ 1.0, std::make_unique<SpyModel> (44100.0) });
    EXPECT_EQ (construction_error (std::move (mismatched)), "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)");

    // A rate of -1 counts as not stated and skips the comparison, whether it is the container's,
    // as here, or the sub-model's, as in the next case.
    std::vector<Submodel> any_rate;
    any_rate.push_back ({ 1.0, std::make_unique<SpyModel> (44100.0) });
    EXPECT_EQ (construction_error (std::move (any_rate), -1.0), "");

    std::vector<Submodel> unstated;
    unstated.push_back ({ 1.0, std::make_unique<SpyModel> (-1.0) });
    EXPECT_EQ (construction_error (std::move (unstated)), "");

    // The container passes its caller's single channel straight through, so sub-models must match it.
    for (auto [in, out] : { std::pair { 2, 1 }, std::pair { 1, 2 } })
    {
        std::vector<Submodel> wide;
        wide.push_back ({ 1.0, std::make_unique<SpyModel> (48000.0, 1.0, in, out) });
        EXPECT_EQ (construction_error (std::move (wide)), "ContainerModel: submodels must have one input and one output channel");
    }
}

TEST (Container, IndexRuleAndBoundaries)
{
    ContainerModel container (spies ({ 0.5, 1.0 }), 48000.0);
    // Before any slim value is set, the last sub-model is the active one.
    EXPECT_EQ (container.get_active_index(), 1u);
    // The last max_value is not a boundary, since nothing follows it: two sub-models give one
    // boundary and a single one gives none.
    EXPECT_EQ (container.slim_boundaries(), std::vector<double> { 0.5 });

    // The first sub-model whose max_value is strictly greater than the value is chosen, or the
    // last if there is none. So 0.49 gives index 0, but 0.5 is not below 0.5 and gives 1. Neither
    // 7.0 nor NaN is below any max_value, so both end at the last.
    const std::pair<double, size_t> cases[] = {
        { -5.0, 0 }, { 0.0, 0 }, { 0.49, 0 }, { 0.5, 1 }, { 1.0, 1 }, { 7.0, 1 }, { std::numeric_limits<double>::quiet_NaN(), 1 },
    };
    for (auto [value, index] : cases)
        EXPECT_EQ (container.submodel_index_for (value), index) << value;

    ContainerModel single (spies ({ 1.0 }), 48000.0);
    EXPECT_TRUE (single.slim_boundaries().empty());
}

TEST (Container, ResetReachesOnlyTheActiveSubmodel)
{
    ContainerModel container (spies ({ 0.5, 1.0 }), 48000.0);
    container.reset (48000.0, 512);
    EXPECT_EQ (spy (container, 0).resets, 0);
    EXPECT_EQ (spy (container, 1).resets, 1);
    EXPECT_EQ (spy (container, 1).last_block, 512);
    EXPECT_EQ (container.get_max_buffer_size(), 512);

    for (double same : { 0.5, 1.0, 7.0, std::numeric_limits<double>::quiet_NaN() })
        container.set_slim_value (same); // the active sub-model: nothing happens
    EXPECT_EQ (spy (container, 0).resets, 0);
    EXPECT_EQ (spy (container, 1).resets, 1);

    // The switch resets the newly chosen sub-model with the block size kept from the container's
    // own reset, so the caller need not reset again.
    container.set_slim_value (0.49);
    EXPECT_EQ (container.get_active_index(), 0u);
    EXPECT_EQ (spy (container, 0).resets, 1);
    EXPECT_EQ (spy (container, 0).last_block, 512);

    std::vector<double> in { 1.0, 2.0 }, out (2);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };
    container.process (inputs, outputs, 2);
    // Input {1, 2} comes out halved, the gain of the first spy. The second spy would have returned
    // it unchanged.
    EXPECT_EQ (out, (std::vector<double> { 0.5, 1.0 }));
}

TEST (Container, SlimmingResetsWithTheContainersRate)
{
    ContainerModel container (spies ({ 0.5, 1.0 }), 48000.0);
    // This rate differs on purpose from the 48000 given at construction, to show that a later
    // switch uses the rate of the last reset.
    container.reset (44100.0, 64);
    container.set_slim_value (0.1);
    EXPECT_EQ (spy (container, 0).last_rate, 44100.0);
    EXPECT_EQ (spy (container, 0).last_block, 64);
}

TEST (Container, FailedSwitchKeepsTheActiveSubmodel)
{
    ContainerModel container (spies ({ 0.5, 1.0 }), 48000.0);
    spy (container, 0).fail_reset = true;
    // The index may move only after the new sub-model's reset has succeeded. Otherwise a throw
    // would leave the container running a model that is not ready.
    EXPECT_THROW (container.set_slim_value (0.1), std::runtime_error);
    EXPECT_EQ (container.get_active_index(), 1u);

    spy (container, 0).fail_reset = false;
    container.set_slim_value (0.1); // the lock was released
    EXPECT_EQ (container.get_active_index(), 0u);
}

TEST (Container, SlimmingBeforeResetUsesTheExpectedRate)
{
    ContainerModel container (spies ({ 0.5, 1.0 }), 48000.0);
    // With no reset to go by, the switch falls back to the rate from construction and a block size
    // of 0.
    container.set_slim_value (0.2);
    EXPECT_EQ (spy (container, 0).last_rate, 48000.0);
    EXPECT_EQ (spy (container, 0).last_block, 0);
    EXPECT_EQ (spy (container, 0).get_max_buffer_size(), 4096); // prewarm sized it
}

TEST (Container, PrewarmSwitchReachesEverySubmodel)
{
    ContainerModel container (spies ({ 0.5, 1.0 }), 48000.0);
    container.reset (48000.0, 64);
    EXPECT_EQ (spy (container, 1).blocks, 2); // prewarmed: 100 frames in blocks of 64

    container.set_prewarm_on_reset (false);
    // Checked on the inactive sub-model, because the setting has to be in place there before a
    // later switch resets it.
    EXPECT_FALSE (spy (container, 0).get_prewarm_on_reset());
    container.reset (48000.0, 64);
    // The count stays at 2 from the first reset, so this reset ran no prewarm blocks.
    EXPECT_EQ (spy (container, 1).blocks, 2);

    // The container's own flag is not what reset looks at.
    container.set_prewarm_on_reset (true);
    spy (container, 1).set_prewarm_on_reset (false);
    container.reset (48000.0, 64);
    EXPECT_EQ (spy (container, 1).blocks, 2);
}

TEST (Container, ConfigErrors)
{
    // Builds a complete, valid entry, so that each case below fails for the one thing it changes.
    const auto submodel = [] (double max_value) { return json { { "max_value", max_value }, { "model", fixtures::a2_document (3, fixtures::random_a2_weights (3, 2)) } }; };
    struct Case
    {
        const char* what;
        json config;
        const char* message; // null: the JSON library's error
    };
    const char* const empty_message = "SlimmableContainer: 'submodels' must be a non-empty array";
    // Whatever lacks a non-empty array gets the same message, a null config included. A max_value
    // given as a string or a boolean is refused, not converted to a number.
    const Case cases[] = {
        { "empty array", { { "submodels", json::array() } }, empty_message },
        { "object", { { "submodels", json::object() } }, empty_message },
        { "absent", json::object(), empty_message },
        { "null config", json(), empty_message },
        { "string config", json ("x"), nullptr },
        { "entry not an object", { { "submodels", { 1 } } }, nullptr },
        { "no max_value", { { "submodels", { { { "model", submodel (1.0)["model"] } } } } }, nullptr },
        { "max_value a string", { { "submodels", { { { "max_value", "1" }, { "model", submodel (1.0)["model"] } } } } }, nullptr },
        { "max_value a boolean", { { "submodels", { { { "max_value", true }, { "model", submodel (1.0)["model"] } } } } }, nullptr },
        { "no model", { { "submodels", { { { "max_value", 1.0 } } } } }, nullptr },
        { "unsorted", { { "submodels", { submodel (1.0), submodel (0.5) } } }, "ContainerModel: submodels must be sorted by ascending max_value" },
    };
    for (const auto& c : cases)
    {
        const json document = { { "version", "0.7.0" }, { "architecture", "SlimmableContainer" }, { "config", c.config }, { "weights", json::array() } };
        try
        {
            tone::create_model_from_json (document);
            ADD_FAILURE() << c.what << ": accepted";
        }
        catch (const json::exception& e)
        {
            EXPECT_EQ (c.message, nullptr) << c.what << ": " << e.what();
        }
        catch (const std::runtime_error& e)
        {
            // An ASSERT, since without an expected message there is no text for the next line to
            // compare.
            ASSERT_NE (c.message, nullptr) << c.what << ": " << e.what();
            EXPECT_STREQ (e.what(), c.message) << c.what;
        }
    }
}

TEST (Container, NestedContainersStopAtTheDepthLimit)
{
    // Each container adds four levels; fourteen around a WaveNet are the most that fit in 64.
    const auto model = tone::create_model_from_json (fixtures::nested_containers (14));
    // Fourteen containers use 56 levels and leave eight for the WaveNet, while fifteen leave four,
    // which is too few. The count read here comes from the innermost model, passed up through all
    // the containers.
    EXPECT_EQ (model->prewarm_sample_count(), 6346);

    // 1200 levels (a 140 KB file) once took seconds and gigabytes before failing.
    for (int levels : { 15, 1200 })
    {
        try
        {
            tone::create_model_from_json (fixtures::nested_containers (levels));
            ADD_FAILURE() << levels << " levels accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Model document is nested deeper than 64 levels") << levels;
        }
    }
}

TEST (Container, CaptureShapedDocumentRunsItsEightChannelModel)
{
    const json document = fixtures::capture_document (3);
    // The top-level weights stay empty, because the sub-models carry theirs inside the config.
    tone::ModelFileData data;
    data.version = document["version"];
    data.architecture = document["architecture"];
    data.config = document["config"];
    data.expected_sample_rate = 48000.0;
    auto model = tone::create_model (data);

    auto& container = dynamic_cast<ContainerModel&> (*model);
    EXPECT_EQ (container.get_active_index(), 1u);
    EXPECT_EQ (container.slim_boundaries(), std::vector<double> { 0.5 });
    EXPECT_EQ (container.prewarm_sample_count(), 6346);

    container.reset (48000.0, 512);
    // A model that was never reset has no sample rate, which shows that the container's reset left
    // the inactive one alone.
    EXPECT_FALSE (container.get_submodels()[0].model->has_sample_rate());
    EXPECT_EQ (container.get_submodels()[1].model->get_max_buffer_size(), 512);

    // The same sub-model built by itself, with the same reset, serves as the reference.
    auto alone = tone::create_model_from_json (document["config"]["submodels"][1]["model"]);
    alone->reset (48000.0, 512);

    std::vector<double> in (512), a (512), b (512);
    for (size_t t = 0; t < in.size(); ++t)
        in[t] = 0.3 * std::sin (0.05 * static_cast<double> (t));
    double* inputs[] = { in.data() };
    double* out_a[] = { a.data() };
    double* out_b[] = { b.data() };
    container.process (inputs, out_a, 512);
    alone->process (inputs, out_b, 512);
    // Compared without tolerance: the container hands the buffers to its active sub-model, so even
    // the last bit must agree.
    EXPECT_EQ (a, b);
}

TEST (Container, SubmodelRateMismatchFromDocuments)
{
    json document = fixtures::capture_document (5);
    // Just the second sub-model is changed, so the error must come from comparing it with the
    // container's rate.
    document["config"]["submodels"][1]["model"]["sample_rate"] = 44100;
    try
    {
        tone::ModelFileData data;
        tone::read_model_data (document, data);
        tone::create_model (data);
        // FAIL leaves the test at once, so the check after the catch is not reached if the
        // mismatch is accepted.
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)");
    }

    // Without the key the sub-model states no rate, and the document loads, as with the spy of
    // rate -1 above.
    document["config"]["submodels"][1]["model"].erase ("sample_rate");
    EXPECT_NO_THROW (tone::create_model_from_json (document));
}

} // namespace
