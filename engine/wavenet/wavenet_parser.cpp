/*
 * Routes a WaveNet configuration to one of three builders, testing the narrowest demands first:
 * channel slimming, then the fixed a2 shape, and finally the general parser, which takes what is
 * left. The slimming test may throw, and then neither of the other routes is tried.
 */
#include "wavenet_parser.h"

#include "wavenet_config.h"

#include "engine/a2_fast/a2_fast.h"
#include "engine/slimmable_wavenet/slimmable_wavenet.h"

#include <stdexcept>

namespace tone::wavenet
{

const std::string slimmable_method_name = "slice_channels_uniform";

bool find_slimmable_layers (const json& config)
{
    if (! config.is_object() || ! config.contains ("layers") || ! config.at ("layers").is_array())
        return false;

    for (const auto& array : config.at ("layers"))
    {
        if (! array.is_object() || ! array.contains ("slimmable") || ! array.at ("slimmable").is_object())
            continue;
        const auto& slimmable = array.at ("slimmable");
        const auto method = slimmable.contains ("method") ? slimmable.at ("method").get<std::string>() : std::string();
        if (method == slimmable_method_name)
            return true;
        // A missing or empty method counts as no request, so the walk goes on. The first match
        // returns at once, which leaves the methods of later arrays unread.
        if (! method.empty())
            throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
    }
    return false;
}

std::unique_ptr<ModelConfig> make_wavenet_config (const json& config, double expected_sample_rate)
{
    if (find_slimmable_layers (config))
        return slimmable_wavenet::create_slimmable_wavenet_config (config, expected_sample_rate);

    if (a2_fast::matches_a2_shape (config, nullptr))
        return a2_fast::create_a2_fast_config (config);

    return std::make_unique<WaveNetConfig> (parse_wavenet_config (config, expected_sample_rate));
}

} // namespace tone::wavenet
