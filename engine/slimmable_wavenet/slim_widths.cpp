/*
 * Turns a slim value into one channel count per layer array and lists the values where that choice
 * switches. Both calculations divide 0 to 1 into equal steps per list, so they must change
 * together. The list check establishes the order and full-width ending that the lookup relies on
 * but does not test.
 */
#include "slim_widths.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tone::slimmable_wavenet
{

std::vector<int> channels_for_slim_value (const AllowedChannels& allowed, const std::vector<int>& full_channels, double value)
{
    // Clamped before the lookup so that the index can never leave a list.
    const double v = std::isnan (value) ? 1.0 : std::clamp (value, 0.0, 1.0);

    // Starting from the full widths leaves arrays with an empty list, or with no list, unchanged.
    std::vector<int> choice (full_channels);
    for (size_t i = 0; i < allowed.size() && i < choice.size(); ++i)
    {
        const auto& list = allowed[i];
        if (list.empty())
            continue;
        const auto n = static_cast<double> (list.size());
        // For the list {2, 4, 8}, 0.5 gives floor(1.5) = 1 and so 4 channels; 1.0 gives 3, which
        // min brings back to the last index, 2.
        const auto index = std::min (list.size() - 1, static_cast<size_t> (std::floor (n * v)));
        choice[i] = list[index];
    }
    return choice;
}

std::vector<double> slim_boundaries (const AllowedChannels& allowed)
{
    std::vector<double> boundaries;
    // Entry i takes over where n * value reaches i, at i / n: four entries switch at 0.25, 0.5 and
    // 0.75, a single entry nowhere.
    for (const auto& list : allowed)
        for (size_t i = 1; i < list.size(); ++i)
            boundaries.push_back (static_cast<double> (i) / static_cast<double> (list.size()));

    std::sort (boundaries.begin(), boundaries.end());
    // unique drops only neighbouring repeats, hence the sort first; 1/2 and 2/4 both give exactly
    // 0.5 and merge.
    boundaries.erase (std::unique (boundaries.begin(), boundaries.end()), boundaries.end());
    return boundaries;
}

void check_allowed_channels (const AllowedChannels& allowed, const std::vector<int>& full_channels)
{
    if (allowed.size() != full_channels.size())
        throw std::runtime_error ("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");

    bool any_list = false;
    for (size_t i = 0; i < allowed.size(); ++i)
    {
        const auto& list = allowed[i];
        if (list.empty())
            continue;
        any_list = true;

        // Equal neighbours are refused too. With the order proven, testing the first entry alone
        // bounds them all from below.
        for (size_t k = 1; k < list.size(); ++k)
            if (list[k] <= list[k - 1])
                throw std::runtime_error ("SlimmableWavenet: allowed_channels must be sorted ascending");

        if (list.back() != full_channels[i])
            throw std::runtime_error ("SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");

        // A width below one channel would reach the convolutions as an empty or negative size.
        if (list.front() < 1)
            throw std::runtime_error ("SlimmableWavenet: allowed_channels entries must be at least 1");
    }

    if (! any_list)
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
}

} // namespace tone::slimmable_wavenet
