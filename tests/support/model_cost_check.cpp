/*
 * Measures the bytes a model holds by building it under one allocation counter, then resetting and
 * running it under a second, and joining the two peaks.
 */
#include "support/model_cost_check.h"

#include "support/allocation_counter.h"
#include "support/test_signals.h"

#include "engine/loader/model_file.h"

#include <algorithm>
#include <vector>

namespace fixtures
{

ModelBytes measure_model_bytes (const nlohmann::json& document, const std::function<void (tone::DSP&)>& exercise)
{
    constexpr int block = tone::max_block_frames;
    // The host's blocks are allocated between the two counts: they are not the model's.
    signals::Channels input, output;
    std::vector<double*> input_pointers, output_pointers;
    // The output pointers stay put, so each block overwrites the one before. The input must hold
    // start + block frames per channel.
    const auto run_block = [&] (tone::DSP& model, int start)
    {
        for (size_t c = 0; c < input.size(); ++c)
            input_pointers[c] = input[c].data() + start;
        model.process (input_pointers.data(), output_pointers.data(), block);
    };

    ModelBytes result;
    std::unique_ptr<tone::DSP> model;
    long long built = 0;
    {
        const AllocationCounter counter;
        model = tone::create_model_from_json (document);
        result.charged = tone::charged_model_cost();
        result.peak_bytes = counter.peak_bytes();
        // What the finished model still holds, without the temporaries of the build. The second
        // counter starts from zero and cannot see these bytes.
        built = counter.live_bytes();
    }
    input = signals::noise (model->num_input_channels(), 2 * block, 1);
    output.assign (static_cast<size_t> (model->num_output_channels()), std::vector<double> (block));
    input_pointers.resize (input.size());
    for (auto& channel : output)
        output_pointers.push_back (channel.data());
    const double rate = model->expected_sample_rate() > 0.0 ? model->expected_sample_rate() : 48000.0;
    {
        const AllocationCounter counter;
        model->reset (rate, block);
        run_block (*model, 0);
        if (exercise)
            exercise (*model);
        run_block (*model, block);
        // The built bytes are added back to the second peak. With a build peak of 12 MB, 10 MB
        // kept and 3 MB more while running, the result is max (12, 10 + 3) = 13 MB.
        result.peak_bytes = std::max (result.peak_bytes, built + counter.peak_bytes());
    }
    return result;
}

} // namespace fixtures
