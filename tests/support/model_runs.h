#pragma once

#include "support/test_signals.h"

#include "engine/dsp.h"

#include <vector>

namespace signals
{

/** Runs a one-channel model over the signal in blocks of the given sizes (cycled). */
inline std::vector<double> run_model (tone::DSP& model, const std::vector<double>& signal, const std::vector<int>& sizes)
{
    std::vector<double> in = signal, out (signal.size());
    for_each_block (signal.size(), sizes, [&] (size_t start, int n)
    {
        double* inputs[] = { in.data() + start };
        double* outputs[] = { out.data() + start };
        model.process (inputs, outputs, n);
    });
    return out;
}

} // namespace signals
