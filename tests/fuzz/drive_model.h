#pragma once

#include "support/model_runs.h"

#include "engine/base/dsp.h"

#include <cstddef>
#include <vector>

namespace fuzzing
{

/** Longest prewarm one input gets, so that a legitimate model (an LSTM's half second, a WaveNet's long
    receptive field) stays far inside the fuzzer's time limit per input. */
inline constexpr int max_prewarm_frames = 4096;

/** Drives a model as a host would: reset for blocks of 64, prewarm (the model's own when it is at most
    max_prewarm_frames long, else that many frames of silence), then blocks of 64, 1, 0, 17 and one three
    times longer than prepared. */
inline void drive_model (tone::DSP& model)
{
    constexpr int prepared_block = 64;
    model.set_prewarm_on_reset (false);
    model.reset (48000.0, prepared_block);

    const auto channels = static_cast<std::size_t> (model.num_input_channels());
    if (model.prewarm_sample_count() <= max_prewarm_frames)
        model.prewarm();
    else
        signals::run_model (model, signals::Channels (channels, std::vector<double> (max_prewarm_frames)), { prepared_block });

    const std::vector<int> blocks { prepared_block, 1, 0, 17, 3 * prepared_block };
    std::vector<double> pattern (prepared_block + 1 + 17 + 3 * prepared_block);
    for (std::size_t t = 0; t < pattern.size(); ++t)
        pattern[t] = static_cast<double> (static_cast<int> (t % 7) - 3) * 0.25;
    signals::run_model (model, signals::Channels (channels, pattern), blocks);
}

} // namespace fuzzing
