/*
 * Builds a WaveNet that can run at several channel widths and switch between them while audio is
 * processed. SlimmableWavenetConfig::create parses the settings, checks and charges the memory
 * cost, then hands the layers, allowed counts and full weights to SlimmableWavenet, whose
 * constructor builds the full width at once. Later, set_slim_value turns a value into one channel
 * count per layer array and passes the handover a builder that cuts that width from the full
 * weights. The next process call picks it up. The rate, size and reset flag stored by reset and
 * set_max_buffer_size are what a width built later is prepared with.
 */
#include "slimmable_wavenet.h"

#include "engine/loader/json_read.h"
#include "engine/loader/model_file.h"
#include "engine/wavenet/wavenet_model.h"
#include "engine/wavenet/wavenet_parser.h"
#include "channel_slicing.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>

namespace tone::slimmable_wavenet
{
namespace
{

/** The widths one layer array of the document may run with; empty when it is not slimmed. */
std::vector<int> allowed_channels_of (const json& array)
{
    if (! array.is_object() || ! array.contains ("slimmable") || ! array.at ("slimmable").is_object())
        return {};

    const auto& slimmable = array.at ("slimmable");
    const auto method = slimmable.contains ("method") ? slimmable.at ("method").get<std::string>() : std::string();
    if (method != wavenet::slimmable_method_name)
        throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");

    const json* kwargs = slimmable.contains ("kwargs") ? &slimmable.at ("kwargs") : nullptr;
    if (kwargs == nullptr || ! kwargs->is_object() || ! kwargs->contains ("allowed_channels"))
    {
        // Without a list, every count is allowed: 4 channels give 1, 2, 3, 4. The max keeps a
        // negative count from turning into a huge size_t; it gives an empty list, as 0 does.
        std::vector<int> every_count (static_cast<size_t> (std::max (0, read_int (array.at ("channels")))));
        std::iota (every_count.begin(), every_count.end(), 1);
        return every_count;
    }

    const auto& entries = kwargs->at ("allowed_channels");
    // A range-for over a JSON number visits the number itself, so without this check a bare 8
    // would pass as the list [8].
    if (! entries.is_array())
        throw json::type_error::create (302, std::string ("type must be array, but is ") + entries.type_name(), &entries);
    std::vector<int> allowed;
    for (const auto& entry : entries)
        allowed.push_back (read_int (entry));
    return allowed;
}

int last_head_size (const std::vector<wavenet::LayerArrayParams>& arrays)
{
    // Without arrays the list checks report the fault; the base needs a valid count until then.
    return arrays.empty() ? 1 : arrays.back().head_size;
}

/** The bytes of the two largest widths other than the full one (fewer when there are fewer), each costed with the
    full weight count. */
std::vector<long long> largest_narrow_widths (const wavenet::WaveNetConfig& parsed, const AllowedChannels& allowed, long long weight_count)
{
    std::vector<int> full;
    for (const auto& array : parsed.layers)
        full.push_back (array.channels);
    check_allowed_channels (allowed, full);

    // Starting with the full width keeps it out of the result, because create relies on that width
    // charging itself.
    std::vector<std::vector<int>> seen { full };
    std::vector<long long> widths;
    auto values = slim_boundaries (allowed);
    // The boundaries only mark where a choice changes, so 0 is added to reach the narrowest one.
    // For one array of 8 channels allowing 2, 4 and 8, the values 0, 1/3 and 2/3 give 2, 4 and 8;
    // the 8 is already seen, which leaves two widths to cost.
    values.insert (values.begin(), 0.0);
    for (double value : values)
    {
        const auto choice = channels_for_slim_value (allowed, full, value);
        if (std::find (seen.begin(), seen.end(), choice) != seen.end())
            continue;
        seen.push_back (choice);
        std::vector<wavenet::LayerArrayParams> arrays;
        for (size_t i = 0; i < parsed.layers.size(); ++i)
            arrays.push_back (slice_layer_array_params (parsed.layers, i, choice));
        widths.push_back (wavenet::wavenet_cost (parsed.in_channels, arrays, std::nullopt, parsed.condition_dsp != nullptr, weight_count).bytes());
    }
    std::sort (widths.begin(), widths.end(), std::greater<>());
    widths.resize (std::min<size_t> (widths.size(), 2));
    return widths;
}

} // namespace

std::unique_ptr<DSP> SlimmableWavenetConfig::create (std::vector<float> weights, double rate)
{
    // The settings may be wrapped in a "model" entry or stand at the top level.
    const json& document = config.is_object() && config.contains ("model") ? config.at ("model") : config;
    const long long charged_before = charged_model_cost().bytes();
    auto parsed = wavenet::parse_wavenet_config (document, rate);
    // What parsing added to the running total is taken as the cost of the condition model. It is
    // added again to each narrower width below, since every width builds a condition model of its
    // own.
    const long long condition_bytes = charged_model_cost().bytes() - charged_before;
    const auto width = wavenet::wavenet_cost (parsed.in_channels, parsed.layers, parsed.head, parsed.condition_dsp != nullptr,
                                              static_cast<long long> (weights.size()));
    // Before the width lists, whose default (every count up to the full width) is as long as the width itself.
    check_model_cost (width, "SlimmableWavenet");

    AllowedChannels allowed;
    for (const auto& array : document.at ("layers"))
        allowed.push_back (allowed_channels_of (array));

    // The full weights kept for slicing, and the two largest narrower widths with their condition models: while the
    // width changes, one width runs, one waits for the audio thread and one is being built, each a different
    // choice. The full width charges itself when it is built.
    ModelCost kept;
    kept.add_floats (static_cast<long long> (weights.size()));
    for (long long bytes : largest_narrow_widths (parsed, allowed, static_cast<long long> (weights.size())))
        kept.add_bytes (ModelCost::sum (bytes, condition_bytes));
    charge_model_cost (kept, "SlimmableWavenet");
    // Only its presence was needed, for the costs above, so it must not be released before they
    // are computed. The widths build theirs from the JSON passed on below.
    parsed.condition_dsp.reset();

    json condition = document.contains ("condition_dsp") && ! document.at ("condition_dsp").is_null() ? document.at ("condition_dsp") : json();
    return std::make_unique<SlimmableWavenet> (std::move (parsed.layers), std::move (allowed), parsed.in_channels, parsed.head_scale,
                                               parsed.with_head, std::move (condition), std::move (weights), rate);
}

std::unique_ptr<ModelConfig> create_slimmable_wavenet_config (const json& config, double expected_sample_rate)
{
    auto result = std::make_unique<SlimmableWavenetConfig>();
    result->config = config;
    result->expected_sample_rate = expected_sample_rate;
    return result;
}

// The base is initialised before the members, so last_head_size still sees the arrays before
// layer_arrays moves them away.
SlimmableWavenet::SlimmableWavenet (std::vector<wavenet::LayerArrayParams> arrays, AllowedChannels allowed, int in_channels_,
                                    float head_scale_, bool with_head, json condition_config, std::vector<float> weights_,
                                    double expected_sample_rate)
    : DSP (in_channels_, last_head_size (arrays), expected_sample_rate),
      layer_arrays (std::move (arrays)),
      per_array_allowed_channels (std::move (allowed)),
      wavenet_in_channels (in_channels_),
      head_scale (head_scale_),
      condition_dsp_config (std::move (condition_config)),
      weights (std::move (weights_))
{
    check_allowed_channels (per_array_allowed_channels, full_channels());
    if (with_head)
        throw std::runtime_error ("SlimmableWavenet: post-stack head is not supported");

    const auto full = full_channels();
    handover = std::make_unique<WidthHandover> (build_sliced_wavenet (full), full);
}

std::vector<int> SlimmableWavenet::full_channels() const
{
    std::vector<int> channels;
    for (const auto& array : layer_arrays)
        channels.push_back (array.channels);
    return channels;
}

std::unique_ptr<DSP> SlimmableWavenet::build_sliced_wavenet (const std::vector<int>& choice) const
{
    std::vector<wavenet::LayerArrayParams> arrays;
    std::vector<float> stream;
    // The full width uses the weights as they are and skips check_sliceable. An array that cannot
    // be cut is therefore not rejected here, but throws from slice_weights once a narrower width
    // is requested.
    if (choice == full_channels())
    {
        arrays = layer_arrays;
        stream = weights;
    }
    else
    {
        stream = slice_weights (layer_arrays, weights, choice);
        for (size_t i = 0; i < layer_arrays.size(); ++i)
            arrays.push_back (slice_layer_array_params (layer_arrays, i, choice));
    }

    std::unique_ptr<DSP> condition;
    if (! condition_dsp_config.is_null())
        condition = create_model_from_json (condition_dsp_config);

    // The rate of the last reset wins; until a reset has stored one, the value is 0 and the
    // expected rate is used.
    const double rate = stored_sample_rate > 0.0 ? stored_sample_rate : expected_rate;
    auto model = std::make_unique<wavenet::WaveNet> (wavenet_in_channels, arrays, head_scale, false, std::nullopt, std::move (stream),
                                                     std::move (condition), rate);
    // Set before build_sized_width resets the model, so that reset already sees the flag.
    model->set_prewarm_on_reset (prewarm_on_reset);
    return model;
}

std::unique_ptr<DSP> SlimmableWavenet::build_sized_width (const std::vector<int>& choice) const
{
    auto model = build_sliced_wavenet (choice);
    // The size stays 0 until reset or set_max_buffer_size has run, and the new width is then left
    // unsized.
    if (stored_max_buffer_size > 0)
    {
        // If only a size was set, no rate is stored, and a reset here would pass on a rate of 0.
        if (was_reset)
            model->reset (stored_sample_rate, stored_max_buffer_size);
        else
            model->set_max_buffer_size (stored_max_buffer_size);
    }
    return model;
}

void SlimmableWavenet::prewarm()
{
    handover->for_each_model ([] (DSP& model) { model.prewarm(); });
}

void SlimmableWavenet::process (double** input, double** output, int num_frames)
{
    // The swap comes before the run, so one width produces the whole block.
    handover->take_waiting().process (input, output, num_frames);
}

void SlimmableWavenet::reset (double rate, int max_frames)
{
    stored_sample_rate = rate;
    stored_max_buffer_size = max_frames;
    was_reset = true;
    // process must not overlap this call, so widths can be freed here.
    handover->free_retired();
    handover->for_each_model ([&] (DSP& model) { model.reset (rate, max_frames); });
}

void SlimmableWavenet::set_prewarm_on_reset (bool should_prewarm)
{
    // The base keeps the flag that build_sliced_wavenet copies into later widths.
    DSP::set_prewarm_on_reset (should_prewarm);
    handover->for_each_model ([&] (DSP& model) { model.set_prewarm_on_reset (should_prewarm); });
}

void SlimmableWavenet::set_max_buffer_size (int size)
{
    DSP::set_max_buffer_size (size);
    // was_reset stays as it is, so a size alone does not make later widths reset.
    stored_max_buffer_size = size;
    handover->free_retired();
    handover->for_each_model ([&] (DSP& model) { model.set_max_buffer_size (size); });
}

void SlimmableWavenet::set_slim_value (double value)
{
    // With lists {2, 4, 8} and {} for arrays of 8 and 16 channels, 0.5 gives floor(3 * 0.5) = 1,
    // hence 4, and the unslimmed array stays at 16. Every value from 1/3 up to just below 2/3
    // gives this same choice.
    const auto choice = channels_for_slim_value (per_array_allowed_channels, full_channels(), value);
    handover->request (choice, [this] (const std::vector<int>& c) { return build_sized_width (c); });
}

std::vector<double> SlimmableWavenet::slim_boundaries()
{
    // The qualified name is needed because the member of the same name, which takes no arguments,
    // hides the free function.
    return tone::slimmable_wavenet::slim_boundaries (per_array_allowed_channels);
}

} // namespace tone::slimmable_wavenet
