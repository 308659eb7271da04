#pragma once

#include "engine/wavenet/wavenet_config.h"

#include <vector>

namespace tone::slimmable_wavenet
{

/** Throws std::runtime_error when a layer array cannot be cut to fewer channels: a head kernel other than 1,
    or grouped convolutions (input, input mix-in, layer1x1, head1x1 or any FiLM). */
void check_sliceable (const wavenet::LayerArrayParams& array);

/** The settings of layer array index at the channel choice (one count per array): its own channels and
    bottleneck follow its choice, its input and head sizes those of its neighbours. */
wavenet::LayerArrayParams slice_layer_array_params (const std::vector<wavenet::LayerArrayParams>& arrays, size_t index,
                                                    const std::vector<int>& choice);

/** The full weight stream cut to the choice: every block keeps its first rows and columns, in stream order.
    Checks every array with check_sliceable before its weights are walked; throws std::runtime_error instead
    of reading past the end of the stream. */
std::vector<float> slice_weights (const std::vector<wavenet::LayerArrayParams>& arrays, const std::vector<float>& weights,
                                  const std::vector<int>& choice);

} // namespace tone::slimmable_wavenet
