// What every model family owes the audio thread: the output does not depend on how the signal is cut
// into blocks, and process after reset neither allocates nor takes a lock.
#include "engine/model_file.h"

#include "support/allocation_counter.h"
#include "support/lock_counter.h"
#include "support/model_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

using tone::json;

constexpr int prepared = 512;

struct Signal
{
    std::vector<std::vector<double>> channels;

    Signal (int count, size_t frames, std::uint32_t seed) : channels (static_cast<size_t> (count), std::vector<double> (frames))
    {
        std::mt19937 generator (seed);
        std::uniform_real_distribution<double> uniform (-0.5, 0.5);
        for (auto& channel : channels)
            for (auto& x : channel)
                x = uniform (generator);
    }

    std::vector<double*> at (size_t offset)
    {
        std::vector<double*> pointers;
        for (auto& channel : channels)
            pointers.push_back (channel.data() + offset);
        return pointers;
    }
};

/** Runs the whole input through the model in blocks of the given size. */
Signal run (tone::DSP& model, Signal& input, int block)
{
    const size_t frames = input.channels.front().size();
    Signal output (model.num_output_channels(), frames, 0);
    for (size_t offset = 0; offset < frames; offset += static_cast<size_t> (block))
    {
        auto in = input.at (offset);
        auto out = output.at (offset);
        model.process (in.data(), out.data(), static_cast<int> (std::min (frames - offset, static_cast<size_t> (block))));
    }
    return output;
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
    Signal input (reference->num_input_channels(), 2 * prepared + 300, 3);
    const auto expected = run (*reference, input, prepared);

    for (int block : { prepared / 2, 64, 1 })
    {
        auto model = prepared_model();
        const auto actual = run (*model, input, block);
        for (size_t c = 0; c < expected.channels.size(); ++c)
            for (size_t t = 0; t < expected.channels[c].size(); ++t)
                ASSERT_NEAR (actual.channels[c][t], expected.channels[c][t], 1e-6) << "block " << block << ", channel " << c << ", frame " << t;
    }
}

TEST_P (Families, ProcessAfterResetAllocatesNothingAndTakesNoLock)
{
    auto model = prepared_model();
    Signal input (model->num_input_channels(), 3 * prepared, 4);
    Signal output (model->num_output_channels(), 3 * prepared, 0);

    for (int block : { 1, prepared })
    {
        // Enough frames for the partitioned filters to complete and transform several blocks.
        std::vector<std::vector<double*>> inputs, outputs;
        for (size_t offset = 0; offset + static_cast<size_t> (block) <= input.channels.front().size(); offset += static_cast<size_t> (block))
        {
            inputs.push_back (input.at (offset));
            outputs.push_back (output.at (offset));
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

} // namespace
