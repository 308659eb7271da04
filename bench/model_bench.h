#pragma once

#include "engine/dsp.h"

#include <benchmark/benchmark.h>

namespace bench
{

/** Multiply-adds per sample of the 8-channel fixed-shape model: 156 conv taps and 23 layer1x1 of 8 x 8,
    23 input mixins and a 16-tap head of 8 channels. */
inline constexpr double a2_fast8_multiply_adds = 156.0 * 64.0 + 23.0 * 64.0 + 23.0 * 8.0 + 16.0 * 8.0;

/** The single-core FMA peak, measured once per run. */
double fma_peak();

/** Runs a one-in, one-out model on blocks of state.range (0) samples after a reset at 48 kHz, and reports
    ns_per_sample, x_realtime_48k, core_at_48k and fma_peak_fraction (from the given multiply-adds per sample). */
void run_model (benchmark::State& state, tone::DSP& model, double multiply_adds_per_sample);

/** Keeps the fast path's figure at a block size for the comparisons of the same run. */
void record_fast_path (int block, double ns_per_sample);

/** The fast path's ns per sample at the block size in this run; 0 when it was not measured. */
double fast_path_ns_per_sample (int block);

} // namespace bench
