/*
 * Checks the Linear model from JSON document to filtered samples: parsing the implementation word,
 * rejecting bad configs, the direct filter and the partitioned FFT filter. Models are built by the
 * public loader through make_linear, so a rejected config surfaces as the loader's own exception,
 * and as_linear reaches the concrete type where a test reads the chosen path or its sizes. The
 * direct path is first pinned by hand-computed outputs and then serves as the reference for the
 * FFT path. Several tests depend on filter history that outlives a reset, so the order of reset
 * and run calls in them is part of what is tested.
 */
#include "engine/linear/linear.h"
#include "engine/linear/partitioned_convolution.h"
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
using tone::linear::LinearImplementation;

// The weights are the taps in order, tap 0 first, followed by the bias when the config has one.
std::unique_ptr<tone::DSP> make_linear (const json& config, const std::vector<float>& weights)
{
    return tone::create_model_from_json (fixtures::model_document ("Linear", config, weights));
}

// The cast to a reference throws std::bad_cast if the loader built another type, which fails the
// test at once. The result is valid only as long as the model it was taken from.
tone::Linear& as_linear (tone::DSP& model)
{
    return dynamic_cast<tone::Linear&> (model);
}

// Returns the loader's message, or an empty string when the model loads. The model is discarded at
// once, and any std::exception ends up as text, so tests that care about the exception type call
// make_linear directly.
std::string load_error (const json& config, const std::vector<float>& weights)
{
    try
    {
        make_linear (config, weights);
        return "";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// A fixed seed gives models under comparison the same samples, and a failure the same numbers on
// the next run.
std::vector<double> noise (size_t count, std::uint32_t seed)
{
    return signals::uniform_floats<double> (count, seed, 1.0);
}

TEST (Linear, ImplementationWords)
{
    // Case is ignored, and the older words still select the direct path, so documents that use
    // them keep loading.
    const std::pair<const char*, LinearImplementation> words[] = {
        { "auto", LinearImplementation::automatic },    { "AUTO", LinearImplementation::automatic },
        { "direct", LinearImplementation::direct },     { "Legacy", LinearImplementation::direct },
        { "old", LinearImplementation::direct },        { "FFT", LinearImplementation::partitioned_fft },
        { "partitioned_fft", LinearImplementation::partitioned_fft }, { "Partitioned-FFT", LinearImplementation::partitioned_fft },
    };
    for (const auto& [word, expected] : words)
        EXPECT_EQ (tone::linear::parse_linear_implementation (word), expected) << word;

    // A space is no substitute for the underscore or hyphen, and an empty word is an error, not a
    // request for the automatic choice. The message must repeat the word with its capitals, so it
    // has to be built from the text before any case folding.
    for (const char* word : { "Partitioned FFT", "", "ffts" })
    {
        try
        {
            tone::linear::parse_linear_implementation (word);
            // Reached only if the parser returned normally. It records the failure without
            // throwing, so the remaining words are still tried.
            ADD_FAILURE() << word;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), std::string ("Unsupported Linear implementation: ") + word);
        }
    }
}

TEST (Linear, LoadErrors)
{
    const std::string count_message = "Params vector does not match expected size based on architecture parameters";
    json no_bias = fixtures::linear_config (3, false);
    json missing_field = no_bias;
    missing_field.erase ("receptive_field");
    json bias_as_number = no_bias;
    bias_as_number["bias"] = 1;

    // The expected count is receptive_field plus one for a bias: 3 taps with bias take 4 weights,
    // and 3 or 5 are rejected. A field of 0 with bias is valid and needs just the bias. The row
    // with field -1, a bias and no weights matters because -1 + 1 = 0 would satisfy the count
    // check, so the sign has to be tested before it.
    const struct
    {
        json config;
        size_t weights;
        std::string message;
    } cases[] = {
        { fixtures::linear_config (3, true), 4, "" },
        { fixtures::linear_config (3, true), 3, count_message },
        { fixtures::linear_config (3, true), 5, count_message },
        { no_bias, 4, count_message },
        { no_bias, 2, count_message },
        { fixtures::linear_config (0, true), 1, "" },
        { fixtures::linear_config (0, false), 1, count_message },
        { fixtures::linear_config (-1, true), 0, "Linear: receptive_field must not be negative (got -1)" },
        { fixtures::linear_config (-100, false), 0, "Linear: receptive_field must not be negative (got -100)" },
        { fixtures::linear_config (1, false, "auto", 0, 1), 1, "Channel counts must be positive" },
        { fixtures::linear_config (1, false, "auto", 1, 257), 1, "Linear: in_channels and out_channels must be at most 256 (got 1 and 257)" },
        { fixtures::linear_config (1, false, "auto", 100000000, 1), 1,
          "Linear: in_channels and out_channels must be at most 256 (got 100000000 and 1)" },
        { fixtures::linear_config (1, false, "partitioned fft"), 1, "Unsupported Linear implementation: partitioned fft" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (load_error (c.config, std::vector<float> (c.weights, 0.5f)), c.message) << c.config.dump();

    // Missing keys and wrong types are the JSON library's errors.
    EXPECT_THROW (make_linear (missing_field, { 1, 2, 3 }), json::out_of_range);
    // A numeric 1 is not converted to true; the bias must be a JSON boolean.
    EXPECT_THROW (make_linear (bias_as_number, { 1, 2, 3 }), json::type_error);
}

TEST (Linear, DirectFilterByHand)
{
    // Tap 0 weighs the current sample.
    auto model = make_linear (fixtures::linear_config (2, false), { 0.5f, 0.25f });
    // The impulse reads the taps out in order: frame 0 is 0.5 * 1, frame 1 is 0.25 * 1 from the
    // previous sample, and then the filter is empty.
    EXPECT_EQ (signals::run_model (*model, { 1, 0, 0, 0 }, { 4 }), (std::vector<double> { 0.5, 0.25, 0, 0 }));
    EXPECT_EQ (model->prewarm_sample_count(), 0);

    auto bias_only = make_linear (fixtures::linear_config (0, true), { 0.75f });
    // Without taps the input has no influence, so each frame equals the bias.
    EXPECT_EQ (signals::run_model (*bias_only, { 1, -3, 7 }, { 2 }), (std::vector<double> { 0.75, 0.75, 0.75 }));

    auto with_bias = make_linear (fixtures::linear_config (2, true), { 0.5f, 0.25f, -1.0f });
    // The last weight is the bias and is added to each frame: 0.5 - 1 = -0.5, 0.25 - 1 = -0.75,
    // then -1 alone.
    EXPECT_EQ (signals::run_model (*with_bias, { 1, 0, 0 }, { 1 }), (std::vector<double> { -0.5, -0.75, -1.0 }));
}

TEST (Linear, OnlyMatchingChannelsAreFiltered)
{
    // The outputs start at 9 so that a channel left unwritten can be told from one set to zero.
    std::vector<double> a { 1, 2, 3 }, b { 10, 20, 30 }, out0 (3, 9), out1 (3, 9);

    // Output 0 is input 0 times the single tap. The second input is ignored, not mixed in: a sum
    // would give 22, 44, 66.
    auto two_in = make_linear (fixtures::linear_config (1, false, "auto", 2, 1), { 2.0f });
    double* in2[] = { a.data(), b.data() };
    double* out_one[] = { out0.data() };
    two_in->reset (48000, 3);
    two_in->process (in2, out_one, 3);
    EXPECT_EQ (out0, (std::vector<double> { 2, 4, 6 }));

    // Both paths have to treat an output without an input of the same index alike: it is filled
    // with silence, not with a copy of output 0.
    for (const char* implementation : { "direct", "fft" })
    {
        auto two_out = make_linear (fixtures::linear_config (1, false, implementation, 1, 2), { 2.0f });
        double* in1[] = { a.data() };
        double* out_two[] = { out0.data(), out1.data() };
        two_out->reset (48000, 3);
        two_out->process (in1, out_two, 3);
        EXPECT_EQ (out0, (std::vector<double> { 2, 4, 6 })) << implementation;
        EXPECT_EQ (out1, (std::vector<double> (3, 0.0))) << implementation;
    }
}

// The rows sit on both sides of the automatic limit: 256 taps stay direct, 257 switch to the FFT.
// An explicit word wins over the length in both directions. The partitioned object exists exactly
// when the FFT path is active.
TEST (Linear, AutoChoosesByLengthAndEveryPreparationKeepsTheChoice)
{
    for (const auto& [taps, implementation, expected] :
         { std::tuple { 256, "auto", LinearImplementation::direct }, std::tuple { 257, "auto", LinearImplementation::partitioned_fft },
           std::tuple { 100, "fft", LinearImplementation::partitioned_fft }, std::tuple { 5000, "direct", LinearImplementation::direct } })
    {
        auto model = make_linear (fixtures::linear_config (taps, false, implementation), std::vector<float> (static_cast<size_t> (taps), 0.1f));
        auto& linear = as_linear (*model);
        EXPECT_EQ (linear.get_active_implementation(), expected) << taps << implementation;
        EXPECT_EQ (linear.get_partitioned() != nullptr, expected == LinearImplementation::partitioned_fft);
        model->reset (48000, 64);
        EXPECT_EQ (linear.get_active_implementation(), expected);
    }
}

TEST (Linear, DirectPathIsContinuousAcrossReset)
{
    // With 50 taps, the first 49 outputs after the reset still need samples from before it, so a
    // reset that cleared the history would show there. Both runs use blocks of 200, which allows
    // an exact comparison.
    const auto taps = fixtures::random_weights (50, 3, 0.3f);
    const auto input = noise (400, 4);
    auto continuous = make_linear (fixtures::linear_config (50, false), taps);
    continuous->reset (48000, 200);
    const auto expected = signals::run_model (*continuous, input, { 200 });

    auto interrupted = make_linear (fixtures::linear_config (50, false), taps);
    interrupted->reset (48000, 200);
    auto first = signals::run_model (*interrupted, std::vector<double> (input.begin(), input.begin() + 200), { 200 });
    interrupted->reset (48000, 200);
    const auto second = signals::run_model (*interrupted, std::vector<double> (input.begin() + 200, input.end()), { 200 });
    first.insert (first.end(), second.begin(), second.end());
    EXPECT_EQ (first, expected);
}

TEST (Linear, PreparedBlocksNeverGrowTheHistory)
{
    // A 100-tap filter used to grow (and clear) its history on the first 512-frame block.
    const auto taps = fixtures::random_weights (100, 5, 0.3f);
    const auto input = noise (2048, 6);
    auto reference = make_linear (fixtures::linear_config (100, false), taps);
    reference->reset (48000, 512);
    const auto expected = signals::run_model (*reference, input, { 512 });

    auto model = make_linear (fixtures::linear_config (100, false), taps);
    model->reset (48000, 512);
    // The first 300 frames go in one at a time, then the block size jumps to the prepared maximum.
    // The first 99 frames of the tail still depend on samples from the head, so history lost at
    // that jump changes them.
    const auto head = signals::run_model (*model, std::vector<double> (input.begin(), input.begin() + 300), { 1 });
    const auto tail = signals::run_model (*model, std::vector<double> (input.begin() + 300, input.end()), { 512 });
    for (size_t t = 0; t < input.size(); ++t)
        EXPECT_EQ (t < 300 ? head[t] : tail[t - 300], expected[t]) << t;
}

//==============================================================================
TEST (PartitionedConvolution, SizesTable)
{
    // The columns are linked: the FFT is twice the block, the ring four times the block, the head
    // min(taps, block), and the partitions cover the rest, rounded up. For 2049 taps the block is
    // 512, leaving 1537 taps after the head, hence 4 partitions. The block doubles between 2048
    // and 2049 taps and again between 8192 and 8193.
    const struct
    {
        int taps, block, fft, head, partitions, ring;
    } rows[] = {
        { 100, 256, 512, 100, 0, 1024 },    { 257, 256, 512, 256, 1, 1024 },    { 300, 256, 512, 256, 1, 1024 },
        { 2048, 256, 512, 256, 7, 1024 },   { 2049, 512, 1024, 512, 4, 2048 },  { 8192, 512, 1024, 512, 15, 2048 },
        { 8193, 1024, 2048, 1024, 8, 4096 },
    };
    for (const auto& row : rows)
    {
        auto model = make_linear (fixtures::linear_config (row.taps, false, "fft"), std::vector<float> (static_cast<size_t> (row.taps), 0.0f));
        const auto* p = as_linear (*model).get_partitioned();
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->get_block_size(), row.block) << row.taps;
        EXPECT_EQ (p->get_fft_size(), row.fft) << row.taps;
        EXPECT_EQ (p->get_head_length(), row.head) << row.taps;
        EXPECT_EQ (p->get_partition_count(), row.partitions) << row.taps;
        EXPECT_EQ (p->get_ring_size(), row.ring) << row.taps;
    }
}

TEST (PartitionedConvolution, MatchesTheDirectPath)
{
    const int prepared = 512;
    for (int taps : { 100, 257, 300, 2048, 2049, 8193 })
    {
        auto weights = fixtures::random_weights (static_cast<size_t> (taps) + 1, static_cast<std::uint32_t> (taps), 0.1f);
        // Sums the tap magnitudes, without the bias, so that the tolerance grows with the gain of
        // the filter instead of being one fixed number for 100 and 8193 taps.
        double sum_abs = 0;
        for (int m = 0; m < taps; ++m)
            sum_abs += std::abs (weights[static_cast<size_t> (m)]);
        // More than twice the filter length, so the last partition also has real signal to work on
        // for a long stretch.
        const auto input = noise (static_cast<size_t> (2 * taps + 3000), 9);

        auto direct = make_linear (fixtures::linear_config (taps, true, "direct"), weights);
        direct->reset (48000, prepared);
        const auto expected = signals::run_model (*direct, input, { prepared });

        // These sizes are below, equal to or above the internal block, which is 256 to 1024 here,
        // so partitions complete in the middle of a call as well as at its end.
        for (int block : { 1, 64, prepared })
        {
            auto fft = make_linear (fixtures::linear_config (taps, true, "fft"), weights);
            fft->reset (48000, prepared);
            const auto actual = signals::run_model (*fft, input, { block });
            double worst = 0;
            for (size_t t = 0; t < input.size(); ++t)
                worst = std::max (worst, std::abs (actual[t] - expected[t]));
            if (taps == 100) // no partitions: the same dot products as the direct path
            {
                EXPECT_EQ (actual, expected) << "block " << block;
            }
            EXPECT_LE (worst, 1e-5 * sum_abs) << taps << " taps, block " << block;
        }
    }
}

TEST (PartitionedConvolution, ImpulseGivesEveryTapAtItsFrame)
{
    // 300 taps split into a head of 256 and one partition for the remaining 44. Frame 256 is
    // therefore the first one whose tap comes from the FFT, and an error in its delay would move
    // taps 256 to 299. With calls of 100 frames that boundary falls inside the third call.
    const int taps = 300;
    auto weights = fixtures::random_weights (taps + 1, 11, 0.2f);
    auto model = make_linear (fixtures::linear_config (taps, true, "fft"), weights);
    std::vector<double> impulse (700, 0.0);
    impulse[0] = 1.0;
    const auto output = signals::run_model (*model, impulse, { 100 });
    const double bias = weights.back();
    for (int m = 0; m < 700; ++m)
        EXPECT_NEAR (output[static_cast<size_t> (m)], bias + (m < taps ? weights[static_cast<size_t> (m)] : 0.0f), 1e-6) << m;
}

TEST (PartitionedConvolution, ResetForgetsTheTailButNotTheHead)
{
    // Head of 256 taps: the last 255 samples before a reset still reach the head afterwards.
    const int taps = 600;
    auto weights = fixtures::random_weights (taps, 12, 0.1f);
    const auto before = noise (1000, 13);
    std::vector<double> after (1000, 0.0);
    auto model = make_linear (fixtures::linear_config (taps, false, "fft"), weights);
    model->reset (48000, 100);
    signals::run_model (*model, before, { 100 });
    model->reset (48000, 100);
    const auto output = signals::run_model (*model, after, { 100 });

    // The expected value is the head alone applied to the old samples. At t = 0 taps 1 to 255 meet
    // before[999] down to before[745]; at t = 254 only tap 255 is left, on before[999]; from t =
    // 255 on the sum is empty and the output must be silent. Had the partitions kept their tail,
    // taps up to 599 would still sound.
    for (int t = 0; t < 1000; ++t)
    {
        double head = 0;
        for (int m = t + 1; m < 256; ++m)
            head += weights[static_cast<size_t> (m)] * before[static_cast<size_t> (1000 + t - m)];
        EXPECT_NEAR (output[static_cast<size_t> (t)], head, 1e-5) << t;
    }
}

} // namespace
