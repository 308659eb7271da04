#pragma once

#include "engine/dsp.h"

#include <cstddef>
#include <vector>

namespace fuzzing
{

/** Keeps one input from spending the whole time budget on a long but legitimate prewarm (an LSTM at an
    absurd stated rate); the model's process is still driven. */
inline constexpr int max_prewarm_frames = 1 << 15;

/** Drives a model as a host would: reset for blocks of 64, prewarm, then blocks of 64, 1, 0, 17 and
    one three times longer than prepared. */
inline void drive_model (tone::DSP& model)
{
    constexpr int prepared_block = 64;
    model.set_prewarm_on_reset (false);
    model.reset (48000.0, prepared_block);
    if (model.prewarm_sample_count() <= max_prewarm_frames)
        model.prewarm();

    const int longest = 3 * prepared_block;
    std::vector<std::vector<double>> in (static_cast<std::size_t> (model.num_input_channels()), std::vector<double> (longest));
    std::vector<std::vector<double>> out (static_cast<std::size_t> (model.num_output_channels()), std::vector<double> (longest));
    std::vector<double*> inputs, outputs;
    for (auto& channel : in)
    {
        for (int t = 0; t < longest; ++t)
            channel[static_cast<std::size_t> (t)] = (t % 7 - 3) * 0.25;
        inputs.push_back (channel.data());
    }
    for (auto& channel : out)
        outputs.push_back (channel.data());

    for (int frames : { prepared_block, 1, 0, 17, longest })
        model.process (inputs.data(), outputs.data(), frames);
}

} // namespace fuzzing
