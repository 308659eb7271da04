#pragma once

#include "engine/dsp.h"

#include <cstdint>
#include <vector>

namespace fixtures
{

/** A slow sine under uniform noise, |x| below 0.7. */
std::vector<double> test_signal (std::size_t length, std::uint32_t seed);

/** Runs a one-in, one-out model over the signal in the given repeating pattern of block sizes. */
std::vector<double> run_blocks (tone::DSP& model, const std::vector<double>& signal, const std::vector<int>& pattern);

double rms (const std::vector<double>& values);

} // namespace fixtures
