/*
 * Checks models that can run at a reduced channel count against the same document without its
 * slimming entries, a full-width run whose surplus weights are zero, and weight positions worked
 * out by hand. The helpers turn array descriptions into a JSON document, load it and cast the
 * result to the slimmable type. A width change has two steps: set_slim_value builds a model for
 * the new width and leaves it waiting, and a later process call makes it the active one. Tests
 * that look for a new active width therefore process a block first.
 */
#include "engine/loader/model_file.h"
#include "engine/slimmable_wavenet/channel_slicing.h"
#include "engine/slimmable_wavenet/slimmable_wavenet.h"
#include "engine/wavenet/wavenet_config.h"

#include "support/allocation_counter.h"
#include "support/lock_counter.h"
#include "support/model_fixtures.h"
#include "support/model_runs.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <stdexcept>
#include <string>

namespace
{

using fixtures::WavenetArray;
using tone::json;
using tone::slimmable_wavenet::SlimmableWavenet;

/** Two arrays: 8 channels with a bottleneck of 16 (allowed 4, 8), then 4 channels (allowed 2, 4). */
std::vector<WavenetArray> two_arrays()
{
    WavenetArray first;
    first.channels = 8;
    first.bottleneck = 16;
    first.head_size = 4;
    first.slimmable = fixtures::slice_channels ({ 4, 8 });

    WavenetArray second;
    second.input_size = 8;
    second.channels = 4;
    second.bottleneck = 4;
    second.head_size = 1;
    second.slimmable = fixtures::slice_channels ({ 2, 4 });
    return { first, second };
}

json document_of (const std::vector<WavenetArray>& arrays, std::uint32_t seed = 1, int in_channels = 1)
{
    return fixtures::wavenet_document (fixtures::wavenet_config (arrays, in_channels),
                                       fixtures::random_wavenet_weights (fixtures::wavenet_weight_count (arrays), seed));
}

// Loads the document and hands the model over as the derived type. If the loader chose another
// type, the throw happens while model still owns the object, so it is freed.
std::unique_ptr<SlimmableWavenet> slimmable (const json& document)
{
    auto model = tone::create_model_from_json (document);
    auto* result = dynamic_cast<SlimmableWavenet*> (model.get());
    if (result == nullptr)
        throw std::logic_error ("not a slimmable WaveNet");
    // Released after the check, just before the new owner takes the same object, so exactly one
    // owner deletes it.
    model.release();
    return std::unique_ptr<SlimmableWavenet> (result);
}

// Returns the text of the exception that loading throws, or an empty string when loading succeeds,
// so a missing refusal shows up as a text mismatch.
std::string create_error (const json& document)
{
    try
    {
        tone::create_model_from_json (document);
        return "";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// The copy differs from the document in the missing slimmable entries alone, so both models get
// the same weights. The outputs are compared for exact equality, without a tolerance for rounding.
TEST (SlimmableWavenet, FullWidthEqualsThePlainWaveNet)
{
    const auto document = document_of (two_arrays());
    auto plain_document = document;
    for (auto& array : plain_document["config"]["layers"])
        array.erase ("slimmable");

    auto model = slimmable (document);
    auto plain = tone::create_model_from_json (plain_document);
    EXPECT_EQ (dynamic_cast<SlimmableWavenet*> (plain.get()), nullptr);
    EXPECT_EQ (model->get_active_channels(), (std::vector<int> { 8, 4 }));
    // Both arrays have two allowed counts and switch at the same value, which is listed once.
    EXPECT_EQ (model->slim_boundaries(), std::vector<double> { 0.5 });
    EXPECT_EQ (model->prewarm_sample_count(), 0);

    model->reset (48000.0, 64);
    plain->reset (48000.0, 64);
    const auto signal = signals::noisy_sine (1000, 1);
    EXPECT_EQ (signals::run_model (*model, signal, { 64 }), signals::run_model (*plain, signal, { 64 }));
}

TEST (SlimmableWavenet, CreateErrors)
{
    // Every call starts from a fresh document, so a change can't reach the next case.
    const auto with = [] (const std::function<void (json&)>& change)
    {
        auto document = document_of (two_arrays());
        change (document["config"]);
        return document;
    };
    const auto allowed = [&] (json list) { return with ([&] (json& c) { c["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = list; }); };

    EXPECT_EQ (create_error (with ([] (json& c) { c["layers"][1]["slimmable"] = json::object(); })), "SlimmableWavenet: unsupported slimmable method ''");
    // Ends in the full count 8, so the order is the one rule broken; { 2, 4 } below is sorted but
    // ends short of 8.
    EXPECT_EQ (create_error (allowed ({ 8, 4, 8 })), "SlimmableWavenet: allowed_channels must be sorted ascending");
    EXPECT_EQ (create_error (allowed ({ 2, 4 })), "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    EXPECT_EQ (create_error (allowed ({ 0, 8 })), "SlimmableWavenet: allowed_channels entries must be at least 1");
    // Far below the int range, yet reported like 0: the conversion must not turn it into a usable
    // count.
    EXPECT_EQ (create_error (allowed ({ -1e20, 8 })), "SlimmableWavenet: allowed_channels entries must be at least 1");
    // An empty list and a null entry both count as no list, which leaves nothing to slim.
    EXPECT_EQ (create_error (with ([] (json& c) {
                   c["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = json::array();
                   c["layers"][1]["slimmable"] = nullptr;
               })),
               "SlimmableWavenet: at least one layer array must have allowed_channels");
    EXPECT_THROW (tone::create_model_from_json (allowed (8)), json::type_error);

    auto headed = with ([] (json& c) { c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } }; });
    headed["weights"].push_back (0.5f);
    headed["weights"].push_back (0.5f);
    EXPECT_EQ (create_error (headed), "SlimmableWavenet: post-stack head is not supported");

    // Without kwargs an array may run with every count from 1 to its channels.
    auto every_count = slimmable (with ([] (json& c) { c["layers"][0]["slimmable"] = { { "method", "slice_channels_uniform" } }; c["layers"][1]["slimmable"] = nullptr; }));
    // Eight counts share the range 0 to 1 in steps of 1/8, which gives seven switching points, 1/8
    // to 7/8; the second array adds none.
    EXPECT_EQ (every_count->slim_boundaries(), (std::vector<double> { 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875 }));
}

/** The weights of a model that uses only what the choice keeps: every other weight is zero. */
std::vector<float> weights_kept_by (const std::vector<WavenetArray>& arrays, const std::vector<int>& choice, std::uint32_t seed)
{
    // Finds the kept weights by slicing a stream in which each weight is its own position: the
    // values that come out are the positions the narrow model uses. Floats hold whole numbers
    // exactly up to 2^24, so the lookup by value is exact for streams up to that length.
    const auto params = tone::wavenet::parse_wavenet_config (fixtures::wavenet_config (arrays), 48000.0).layers;
    std::vector<float> indices (static_cast<size_t> (fixtures::wavenet_weight_count (arrays)));
    std::iota (indices.begin(), indices.end(), 0.0f);
    const auto kept_indices = tone::slimmable_wavenet::slice_weights (params, indices, choice);
    const std::set<float> kept (kept_indices.begin(), kept_indices.end());

    auto weights = fixtures::random_wavenet_weights (static_cast<int> (indices.size()), seed);
    for (size_t i = 0; i < weights.size(); ++i)
        if (kept.count (static_cast<float> (i)) == 0)
            weights[i] = 0.0f;
    return weights;
}

// Channels beyond the narrower width carry nothing (zero weights, tanh(0) = 0), so cutting them away
// must not change the output.
TEST (SlimmableWavenet, SlicingOracleWithInertChannels)
{
    const auto arrays = two_arrays();
    const std::vector<int> narrow { 4, 2 };
    const auto document = fixtures::wavenet_document (fixtures::wavenet_config (arrays), weights_kept_by (arrays, narrow, 3));
    const auto signal = signals::noisy_sine (2000, 1);

    auto full = slimmable (document);
    full->reset (48000.0, 64);
    const auto full_output = signals::run_model (*full, signal, { 64 });

    auto sliced = slimmable (document);
    sliced->reset (48000.0, 64);
    // Comes after the reset, so the narrow model arrives sized for it; the run below then switches
    // to it.
    sliced->set_slim_value (0.0);
    const auto sliced_output = signals::run_model (*sliced, signal, { 64 });
    EXPECT_EQ (sliced->get_active_channels(), narrow);

    double largest = 0.0;
    for (size_t t = 0; t < signal.size(); ++t)
    {
        largest = std::max (largest, std::abs (full_output[t]));
        ASSERT_NEAR (sliced_output[t], full_output[t], 1e-6) << t;
    }
    EXPECT_GT (largest, 0.05); // the kept channels do carry the signal
}

// Gating doubles the convolution rows, from 2 to 4 for bottleneck 2. A bottleneck of 1 needs two
// rows, and the slice takes the first two instead of one from each half. Rows start at 2, 4, 6 and
// 8 and column 0 is kept, so the weights are 2 and 4; one row from each half would give 2 and 6.
// The bias and mix-in follow the same rule with 10, 11 and 14, 15.
TEST (SlimmableWavenet, GatedLayerKeepsItsLeadingRowsAsOneRange)
{
    // One gated layer, 2 channels, bottleneck 2, kernel 1, cut to 1 channel (bottleneck 1).
    WavenetArray gated;
    gated.channels = 2;
    gated.bottleneck = 2;
    gated.kernel_size = 1;
    gated.dilations = { 1 };
    gated.gating_mode = "gated";
    const std::vector<WavenetArray> arrays { gated };

    const auto params = tone::wavenet::parse_wavenet_config (fixtures::wavenet_config (arrays), 48000.0).layers;
    std::vector<float> indices (static_cast<size_t> (fixtures::wavenet_weight_count (arrays)));
    ASSERT_EQ (indices.size(), 28u);
    std::iota (indices.begin(), indices.end(), 0.0f);

    // rechannel 0-1 | convolution 2-9 (4 rows x 2 columns) | its bias 10-13 | mix-in 14-17 | layer1x1 18-21,
    // bias 22-23 | head 24-25, bias 26 | head scale 27. The kept convolution rows 0 and 1 are both primary rows.
    const std::vector<float> expected { 0, 2, 4, 10, 11, 14, 15, 18, 22, 24, 26, 27 };
    EXPECT_EQ (tone::slimmable_wavenet::slice_weights (params, indices, { 1 }), expected);

    // A stream shorter than the walk: an error, never a read past its end.
    indices.pop_back();
    // The stream now has 27 weights and lacks the head scale, the last one the walk reads.
    try
    {
        tone::slimmable_wavenet::slice_weights (params, indices, { 1 });
        ADD_FAILURE() << "a short stream was walked";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()), "Weight mismatch: provided 27 weights, but the model expects more.");
    }

    // The one array is both first and last, so its input_size and head_size have no neighbour to
    // follow, while the bottleneck falls with the channels.
    const auto narrow = tone::slimmable_wavenet::slice_layer_array_params (params, 0, { 1 });
    EXPECT_EQ (narrow.channels, 1);
    EXPECT_EQ (narrow.bottleneck, 1);
    EXPECT_EQ (narrow.input_size, 1);
    EXPECT_EQ (narrow.head_size, 1);
}

// The middle array keeps its 4 channels, but its input_size follows the 2 channels of the array
// before it and its head_size the 2 channels of the array after it.
TEST (SlimmableWavenet, AnArrayWithoutAListFollowsItsNeighbours)
{
    WavenetArray outer, middle;
    outer.head_size = 4;
    outer.slimmable = fixtures::slice_channels ({ 2, 4 });
    middle.input_size = 4;
    middle.head_size = 4;
    auto last = outer;
    last.input_size = 4;
    last.head_size = 1;
    const std::vector<WavenetArray> arrays { outer, middle, last };

    const auto params = tone::wavenet::parse_wavenet_config (fixtures::wavenet_config (arrays), 48000.0).layers;
    const auto sliced = tone::slimmable_wavenet::slice_layer_array_params (params, 1, { 2, 4, 2 });
    EXPECT_EQ (sliced.input_size, 2);
    EXPECT_EQ (sliced.head_size, 2);
    EXPECT_EQ (sliced.channels, 4);
    EXPECT_EQ (sliced.bottleneck, 4);

    auto model = slimmable (document_of (arrays));
    model->reset (48000.0, 64);
    model->set_slim_value (0.0);
    signals::run_model (*model, signals::noisy_sine (64, 1), { 64 });
    EXPECT_EQ (model->get_active_channels(), (std::vector<int> { 2, 4, 2 }));
}

// Each case loads at full width, since the features are refused when a narrower model is built and
// not on load. The request throws, and then the old width must still run.
TEST (SlimmableWavenet, NarrowerBuildRefusalsKeepTheOldWidth)
{
    // Two input channels, so that the condition (the input) can be split into two groups.
    const auto base = []
    {
        WavenetArray a;
        a.input_size = 2;
        a.condition_size = 2;
        a.slimmable = fixtures::slice_channels ({ 2, 4 });
        return a;
    };

    const struct
    {
        std::function<void (WavenetArray&)> change;
        std::string message;
    } cases[] = {
        { [] (WavenetArray& a) { a.head_kernel_size = 3; }, "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)" },
        { [] (WavenetArray& a) { a.groups_input = 2; }, "SlimmableWavenet: groups_input > 1 not supported" },
        { [] (WavenetArray& a) { a.groups_input_mixin = 2; }, "SlimmableWavenet: groups_input_mixin > 1 not supported" },
        { [] (WavenetArray& a) { a.layer1x1_groups = 2; }, "SlimmableWavenet: layer1x1 groups > 1 not supported" },
        { [] (WavenetArray& a) { a.head1x1_out_channels = 2; a.head1x1_groups = 2; }, "SlimmableWavenet: head1x1 groups > 1 not supported" },
        { [] (WavenetArray& a) { a.films = { { "activation_post_film", true, 2 } }; }, "SlimmableWavenet: FiLM groups > 1 not supported" },
        { [] (WavenetArray& a) { a.films = { { "conv_pre_film", false, 2 } }; }, "SlimmableWavenet: FiLM groups > 1 not supported" },
    };
    for (const auto& c : cases)
    {
        auto array = base();
        c.change (array);
        auto model = slimmable (document_of ({ array }, 5, 2));
        model->reset (48000.0, 32);

        try
        {
            model->set_slim_value (0.0);
            ADD_FAILURE() << "no refusal: " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), c.message);
        }
        // A refused build must leave nothing waiting, as the next process call would switch to it.
        EXPECT_EQ (model->get_waiting_model(), nullptr);
        EXPECT_EQ (model->get_active_channels(), std::vector<int> { 4 });

        std::vector<double> left (32, 0.25), right (32, -0.5), out (32);
        double* in[] = { left.data(), right.data() };
        double* outs[] = { out.data() };
        model->process (in, outs, 32);
        EXPECT_EQ (model->get_active_channels(), std::vector<int> { 4 });
    }
}

// Follows the waiting model through its states: unsized before the first reset, sized by it,
// dropped when the running width is chosen again, and taken over by process. Each step starts from
// the state the one before it left, so their order matters.
TEST (SlimmableWavenet, Staging)
{
    auto model = slimmable (document_of (two_arrays()));

    // Chosen before the first reset: built but not sized; the first reset sizes both widths.
    model->set_slim_value (0.2);
    auto* waiting = model->get_waiting_model();
    ASSERT_NE (waiting, nullptr);
    EXPECT_FALSE (waiting->has_sample_rate());
    EXPECT_EQ (waiting->get_max_buffer_size(), 0);
    // Both 0.2 and 0.3 lie below the single boundary at 0.5, so they select { 4, 2 }.
    model->set_slim_value (0.3); // the same choice: built once
    EXPECT_EQ (model->get_waiting_model(), waiting);

    model->reset (44100.0, 64);
    EXPECT_EQ (waiting->get_sample_rate(), 44100.0);
    EXPECT_EQ (waiting->get_max_buffer_size(), 64);
    EXPECT_EQ (model->get_active_model().get_max_buffer_size(), 64);

    // Back to the running width before process: the waiting one is dropped, nothing is built.
    model->set_slim_value (1.0);
    // The pointer kept in waiting must not be used from here on; the checks below ask for the
    // waiting model afresh.
    EXPECT_EQ (model->get_waiting_model(), nullptr);

    // After a reset at 44100 Hz a new width expects that rate and arrives sized.
    model->set_slim_value (0.0);
    ASSERT_NE (model->get_waiting_model(), nullptr);
    EXPECT_EQ (model->get_waiting_model()->expected_sample_rate(), 44100.0);
    EXPECT_EQ (model->get_waiting_model()->get_max_buffer_size(), 64);
    signals::run_model (*model, signals::noisy_sine (64, 1), { 64 });
    EXPECT_EQ (model->get_active_channels(), (std::vector<int> { 4, 2 }));
    EXPECT_EQ (model->get_active_model().expected_sample_rate(), 44100.0);

    model->set_prewarm_on_reset (false);
    EXPECT_FALSE (model->get_active_model().get_prewarm_on_reset());
    // NaN must select a width other than the running { 4, 2 }, since the next line reads from the
    // model it leaves waiting.
    model->set_slim_value (std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE (model->get_waiting_model()->get_prewarm_on_reset());
}

// A slimmable WaveNet as a WaveNet's condition model is sized only through set_max_buffer_size: it must
// reach the width that runs, and the one built later.
TEST (SlimmableWavenet, SizedAsAConditionModel)
{
    WavenetArray outer;
    outer.channels = 2;
    outer.bottleneck = 2;
    auto document = document_of ({ outer }, 9);
    auto condition = document_of (two_arrays());
    // Loaded as part of the outer model, so the test can't reach the inner one; the allocation
    // count below stands in for a look at its buffers.
    document["config"]["condition_dsp"] = condition;

    auto model = tone::create_model_from_json (document);
    model->reset (48000.0, 256);
    auto in = signals::noisy_sine (256, 1);
    std::vector<double> out (256);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };
    for (int i = 0; i < 4; ++i)
    {
        fixtures::AllocationCounter allocations;
        model->process (inputs, outputs, 256);
        EXPECT_EQ (allocations.count(), 0u);
        for (double y : out)
            ASSERT_TRUE (std::isfinite (y));
    }

    // The inner document on its own, sized without a reset: the waiting model must get 128 too,
    // while its sample rate stays unset.
    auto inner = slimmable (condition);
    inner->set_max_buffer_size (128);
    EXPECT_EQ (inner->get_active_model().get_max_buffer_size(), 128);
    inner->set_slim_value (0.0);
    EXPECT_EQ (inner->get_waiting_model()->get_max_buffer_size(), 128);
    EXPECT_FALSE (inner->get_waiting_model()->has_sample_rate());
}

// The first pass runs with nothing waiting, the second with a switch to take over. Counting frees
// as well as allocations means the replaced model can't be destroyed inside process.
TEST (SlimmableWavenet, ProcessNeitherAllocatesNorFreesNorLocks)
{
    auto model = slimmable (document_of (two_arrays()));
    model->reset (48000.0, 512);
    std::vector<double> in (512, 0.1), out (512);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };

    for (bool pending : { false, true })
    {
        // Requested before the counters exist, because building the narrower model allocates.
        if (pending)
            model->set_slim_value (0.0);
        fixtures::AllocationCounter allocations;
        fixtures::LockCounter locks;
        model->process (inputs, outputs, 512);
        // A second call in the same pass, one frame long, covers the block after the switch and a
        // change of block size.
        model->process (inputs, outputs, 1);
        EXPECT_EQ (allocations.count(), 0u) << pending;
        EXPECT_EQ (allocations.free_count(), 0u) << pending;
        EXPECT_EQ (locks.count(), 0u) << pending;
    }
    // Confirms that the second pass did contain a switch.
    EXPECT_EQ (model->get_active_channels(), (std::vector<int> { 4, 2 }));
}

} // namespace
