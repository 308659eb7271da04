#pragma once

#include <vector>

namespace tone::slimmable_wavenet
{

/** Allowed channel counts of each layer array; an empty list keeps its array at full width. */
using AllowedChannels = std::vector<std::vector<int>>;

/** The channel count of every layer array for a slim value. Values below 0 count as 0 and above 1 as 1;
    NaN selects the full width. A list of n entries gives entry min(n - 1, floor(n * value)). */
std::vector<int> channels_for_slim_value (const AllowedChannels& allowed, const std::vector<int>& full_channels, double value);

/** The slim values, ascending and each once, at which the choice of some array changes. */
std::vector<double> slim_boundaries (const AllowedChannels& allowed);

/** Throws std::runtime_error unless there is one list per array, every non-empty list is strictly ascending,
    ends with its array's channels and holds no count below 1, and at least one list is non-empty. */
void check_allowed_channels (const AllowedChannels& allowed, const std::vector<int>& full_channels);

} // namespace tone::slimmable_wavenet
