#pragma once

#include "engine/dsp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace fixtures
{

/** Samples of several channels, one vector per channel. */
using Channels = std::vector<std::vector<double>>;

/** Uniform noise in [-amplitude, amplitude], frames samples on each of the channels. */
inline Channels noise (int channels, std::size_t frames, std::uint32_t seed, double amplitude = 0.5)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> uniform (-amplitude, amplitude);
    Channels result (static_cast<std::size_t> (channels), std::vector<double> (frames));
    for (auto& channel : result)
        for (auto& x : channel)
            x = uniform (generator);
    return result;
}

/** Runs the input through the model in blocks of the given size (the last one may be shorter)
    and returns every output channel. */
inline Channels run_in_blocks (tone::DSP& model, const Channels& input, int block)
{
    const std::size_t frames = input.empty() ? 0 : input.front().size();
    Channels output (static_cast<std::size_t> (model.num_output_channels()), std::vector<double> (frames));
    std::vector<double*> in (input.size()), out (output.size());
    for (std::size_t offset = 0; offset < frames; offset += static_cast<std::size_t> (block))
    {
        for (std::size_t c = 0; c < input.size(); ++c)
            in[c] = const_cast<double*> (input[c].data()) + offset;
        for (std::size_t c = 0; c < output.size(); ++c)
            out[c] = output[c].data() + offset;
        model.process (in.data(), out.data(), static_cast<int> (std::min (frames - offset, static_cast<std::size_t> (block))));
    }
    return output;
}

/** run_in_blocks for a model with one input channel, returning its first output channel. */
inline std::vector<double> run_mono (tone::DSP& model, const std::vector<double>& input, int block)
{
    return run_in_blocks (model, { input }, block).front();
}

} // namespace fixtures
