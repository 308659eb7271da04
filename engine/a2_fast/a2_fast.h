#pragma once

#include "engine/base/model_config.h"
#include "engine/loader/registry.h"

#include <array>
#include <memory>

namespace tone::wavenet::a2_fast
{

/** Kernel size of each of the 23 layers of the fixed shape. */
inline constexpr std::array<int, 23> a2_kernel_sizes { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };

/** Dilation of each of the 23 layers of the fixed shape. */
inline constexpr std::array<int, 23> a2_dilations { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };

/** Whether a WaveNet "config" has the fixed 23-layer shape that the fast model runs exactly as the
    general WaveNet would. On true, writes the channel count (3 or 8) through channels when not null.
    Throws the JSON library's errors for values of unconvertible types. */
bool matches_a2_shape (const json& config, int* channels);

/** The fast model's configuration; throws std::runtime_error when the config lacks the shape. */
std::unique_ptr<ModelConfig> create_a2_fast_config (const json& config);

/** A configuration with the given channel count, for tests of the create step (any count is kept). */
std::unique_ptr<ModelConfig> create_a2_fast_config_for_channels (int channels);

} // namespace tone::wavenet::a2_fast
