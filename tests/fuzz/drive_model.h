#pragma once

#include "support/model_runs.h"

#include "engine/base/dsp.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace fuzzing
{

/** Multiply-adds one input may run, so that any model stays far inside the fuzzer's time limit per input
    under the sanitizers: 256 frames at the engine's per-frame limit of 2^19, fewer than the blocks below,
    which every model runs; a model at a quarter of the limit gets 1024 frames. */
inline constexpr long long multiply_adds_per_input = 1LL << 27;

/** Longest prewarm one input gets (a cheap model's; a costly one gets fewer frames). */
inline constexpr int max_prewarm_frames = 4096;

/** Drives a model as a host would: reset for blocks of 64, prewarm, then blocks of 64, 1, 0, 17 and one
    three times longer than prepared. The prewarm takes what multiply_adds_per_input leaves after the
    blocks at the model's multiply_adds_per_frame, at most max_prewarm_frames: the model's own prewarm
    when it fits, else that many frames of silence. */
inline void drive_model (tone::DSP& model, long long multiply_adds_per_frame)
{
    constexpr int prepared_block = 64;
    const std::vector<int> blocks { prepared_block, 1, 0, 17, 3 * prepared_block };
    std::vector<double> pattern (prepared_block + 1 + 17 + 3 * prepared_block);
    for (std::size_t t = 0; t < pattern.size(); ++t)
        pattern[t] = static_cast<double> (static_cast<int> (t % 7) - 3) * 0.25;

    const long long affordable = multiply_adds_per_input / std::max (multiply_adds_per_frame, 1LL) - static_cast<long long> (pattern.size());
    const int prewarm_frames = static_cast<int> (std::clamp (affordable, 0LL, static_cast<long long> (max_prewarm_frames)));

    model.set_prewarm_on_reset (false);
    model.reset (48000.0, prepared_block);
    const auto channels = static_cast<std::size_t> (model.num_input_channels());
    if (model.prewarm_sample_count() <= prewarm_frames)
        model.prewarm();
    else if (prewarm_frames > 0)
        signals::run_model (model, signals::Channels (channels, std::vector<double> (static_cast<std::size_t> (prewarm_frames))), { prepared_block });
    signals::run_model (model, signals::Channels (channels, pattern), blocks);
}

} // namespace fuzzing
