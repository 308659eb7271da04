// What every model family owes the audio thread: the output does not depend on how the signal is cut
// into blocks, blocks longer than prepared included, and process after reset neither allocates nor takes a lock.
#include "engine/loader/model_file.h"

#include "support/allocation_counter.h"
#include "support/lock_counter.h"
#include "support/model_fixtures.h"
#include "support/model_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using tone::json;

constexpr int prepared = 512;

/** The per-channel pointers at frame offset of a set of channels. */
std::vector<double*> pointers_at (signals::Channels& channels, size_t offset)
{
    std::vector<double*> result;
    for (auto& channel : channels)
        result.push_back (channel.data() + offset);
    return result;
}

class Families : public testing::TestWithParam<std::pair<std::string, json>>
{
protected:
    std::unique_ptr<tone::DSP> prepared_model() const
    {
        auto model = tone::create_model_from_json (GetParam().second);
        model->reset (48000.0, prepared);
        return model;
    }
};

TEST_P (Families, OutputDoesNotDependOnTheBlockSplit)
{
    auto reference = prepared_model();
    const auto input = signals::noise (reference->num_input_channels(), 2 * prepared + 300, 3);
    const auto expected = signals::run_model (*reference, input, { prepared });

    // The last split ends in a block longer than prepared.
    for (const std::vector<int>& blocks : { std::vector<int> { prepared / 2 }, { 64 }, { 1 }, { 64, 64, 2 * prepared + 256 } })
    {
        auto model = prepared_model();
        const auto actual = signals::run_model (*model, input, blocks);
        for (size_t c = 0; c < expected.size(); ++c)
            for (size_t t = 0; t < expected[c].size(); ++t)
                ASSERT_NEAR (actual[c][t], expected[c][t], 1e-6) << "blocks from " << blocks.front() << ", channel " << c << ", frame " << t;
    }
}

TEST_P (Families, ProcessAfterResetAllocatesNothingAndTakesNoLock)
{
    auto model = prepared_model();
    auto input = signals::noise (model->num_input_channels(), 3 * prepared, 4);
    signals::Channels output (static_cast<size_t> (model->num_output_channels()), std::vector<double> (3 * prepared));

    // The last block is longer than prepared.
    for (int block : { 1, prepared, 3 * prepared })
    {
        // Enough frames for the partitioned filters to complete and transform several blocks.
        std::vector<std::vector<double*>> inputs, outputs;
        for (size_t offset = 0; offset + static_cast<size_t> (block) <= input.front().size(); offset += static_cast<size_t> (block))
        {
            inputs.push_back (pointers_at (input, offset));
            outputs.push_back (pointers_at (output, offset));
        }

        fixtures::AllocationCounter allocations;
        fixtures::LockCounter locks;
        for (size_t i = 0; i < inputs.size(); ++i)
            model->process (inputs[i].data(), outputs[i].data(), block);
        EXPECT_EQ (allocations.count(), 0u) << "block " << block;
        EXPECT_EQ (locks.count(), 0u) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (Engine, Families, testing::ValuesIn (fixtures::family_documents()),
                          [] (const testing::TestParamInfo<std::pair<std::string, json>>& family) { return family.param.first; });
INSTANTIATE_TEST_SUITE_P (Wide, Families, testing::ValuesIn (fixtures::wide_documents()),
                          [] (const testing::TestParamInfo<std::pair<std::string, json>>& family) { return family.param.first; });

} // namespace
