#pragma once

#include "engine/base/dsp.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace bench
{

/** Multiply-adds per sample of the fixed-shape model of C channels: 156 conv taps and 23 layer1x1 of C x C,
    23 input mixins and a 16-tap head of C channels. */
constexpr double a2_fast_multiply_adds (int channels)
{
    const double c = channels;
    return 156.0 * c * c + 23.0 * c * c + 23.0 * c + 16.0 * c;
}

/** The input every model benchmark runs on: block samples of a slow sine. */
std::vector<double> sine_block (int block);

/** Runs a one-in, one-out model on blocks of state.range (0) samples after a reset at 48 kHz; see run_model_in_blocks. */
void run_model (benchmark::State& state, tone::DSP& model, double multiply_adds_per_sample);

/** Runs a one-in, one-out model on blocks of the given size after a reset at 48 kHz, and reports ns_per_sample,
    x_realtime_48k and core_at_48k; given the multiply-adds one sample costs (0: not counted), also
    fma_peak_fraction and x_multiply_add_floor, the time over the FMA peak's floor. */
void run_model_in_blocks (benchmark::State& state, tone::DSP& model, int block, double multiply_adds_per_sample = 0);

/** Keeps the fast path's figure for a channel count and block size for the comparisons of the same run. */
void record_fast_path (int channels, int block, double ns_per_sample);

/** The fast path's ns per sample at the channel count and block size in this run; 0 when it was not measured. */
double fast_path_ns_per_sample (int channels, int block);

} // namespace bench
