#pragma once

#include "support/test_signals.h"

#include "engine/base/dsp.h"

#include <vector>

namespace signals
{

/** Runs the input through the model in blocks of the given sizes (cycled, the last one cut short)
    and returns every output channel. The model works on a copy of the input. */
inline Channels run_model (tone::DSP& model, const Channels& input, const std::vector<int>& sizes)
{
    const size_t frames = input.empty() ? 0 : input.front().size();
    Channels in = input, out (static_cast<size_t> (model.num_output_channels()), std::vector<double> (frames));
    std::vector<double*> in_pointers (in.size()), out_pointers (out.size());
    for_each_block (frames, sizes, [&] (size_t start, int n)
    {
        for (size_t c = 0; c < in.size(); ++c)
            in_pointers[c] = in[c].data() + start;
        for (size_t c = 0; c < out.size(); ++c)
            out_pointers[c] = out[c].data() + start;
        model.process (in_pointers.data(), out_pointers.data(), n);
    });
    return out;
}

/** run_model for a model with one input channel, returning its first output channel. */
inline std::vector<double> run_model (tone::DSP& model, const std::vector<double>& signal, const std::vector<int>& sizes)
{
    return run_model (model, Channels { signal }, sizes).front();
}

} // namespace signals
