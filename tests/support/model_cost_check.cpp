#include "support/model_cost_check.h"

#include "support/allocation_counter.h"

#include "engine/loader/model_file.h"

#include <algorithm>
#include <vector>

namespace fixtures
{

ModelBytes measure_model_bytes (const nlohmann::json& document, const std::function<void (tone::DSP&)>& exercise)
{
    constexpr int block = tone::max_block_frames;
    // The host's blocks are allocated between the two counts: they are not the model's.
    std::vector<std::vector<double>> inputs, outputs;
    std::vector<double*> input_pointers, output_pointers;
    unsigned state = 1;
    const auto blocks_for = [&] (const tone::DSP& model)
    {
        inputs.assign (static_cast<size_t> (model.num_input_channels()), std::vector<double> (static_cast<size_t> (block)));
        outputs.assign (static_cast<size_t> (model.num_output_channels()), std::vector<double> (static_cast<size_t> (block)));
        input_pointers.clear();
        output_pointers.clear();
        for (auto& channel : inputs)
            input_pointers.push_back (channel.data());
        for (auto& channel : outputs)
            output_pointers.push_back (channel.data());
    };
    const auto run_block = [&] (tone::DSP& model)
    {
        for (auto& channel : inputs)
            for (auto& x : channel)
                x = ((state = state * 1664525u + 1013904223u) >> 8) / 8388608.0 - 1.0;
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
        built = counter.live_bytes();
    }
    blocks_for (*model);
    const double rate = model->expected_sample_rate() > 0.0 ? model->expected_sample_rate() : 48000.0;
    {
        const AllocationCounter counter;
        model->reset (rate, block);
        run_block (*model);
        if (exercise)
            exercise (*model);
        run_block (*model);
        result.peak_bytes = std::max (result.peak_bytes, built + counter.peak_bytes());
    }
    return result;
}

} // namespace fixtures
