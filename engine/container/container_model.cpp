/*
 * Wraps several complete models of ascending max_value in one and runs a single active one, chosen
 * by set_slim_value. ContainerConfig::create builds the sub-models from nested documents, and the
 * ContainerModel constructor checks their order, channels and rates. Processing and prewarming go
 * to the sub-model at active_index. Resizing, reset and switching share switch_mutex, while
 * process reads the index without taking it.
 */
#include "container_model.h"

#include "engine/loader/json_read.h"
#include "engine/loader/model_file.h"
#include "engine/loader/model_limits.h"

#include <stdexcept>

namespace tone::container
{
namespace
{

void check_submodel_channels (const DSP* model)
{
    if (model == nullptr)
        throw std::runtime_error ("ContainerModel: submodel could not be built");
    // The container hands its caller's single channel arrays straight through.
    if (model->num_input_channels() != 1 || model->num_output_channels() != 1)
        throw std::runtime_error ("ContainerModel: submodels must have one input and one output channel");
}

} // namespace

std::unique_ptr<DSP> ContainerConfig::create (std::vector<float> weights, double rate)
{
    // The sub-models are built from their own documents, so the container's weights are dropped
    // before that memory is needed.
    weights.clear();
    weights.shrink_to_fit();

    const json& document = *config;
    if (! document.is_object() && ! document.is_null())
        document.at ("submodels"); // raises the JSON library's type error for a config that is no object

    // Read in place: the entries hold every deeper document, too large to copy once per level.
    const bool has_entries = document.is_object() && document.contains ("submodels");
    // Without entries the reference binds to the document merely as a placeholder; the test of
    // has_entries below throws before it is used. A null config ends there too.
    const json& entries = has_entries ? document.at ("submodels") : document;
    if (! has_entries || ! entries.is_array() || entries.empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");

    // The container's own list; each sub-model charges itself as it is built.
    ModelCost cost;
    // Charged before the reserve, so a list that exceeds the limit is refused before its memory is
    // taken.
    cost.add_bytes (ModelCost::product (static_cast<long long> (entries.size()), static_cast<long long> (sizeof (Submodel))));
    charge_model_cost (cost, "SlimmableContainer");
    std::vector<Submodel> built;
    built.reserve (entries.size());
    for (const auto& entry : entries)
    {
        const double max_value = read_number (entry.at ("max_value"));
        auto model = create_model_from_json (entry.at ("model"));
        // Checked as each one is built, so a wrong document is refused before the next is built.
        check_submodel_channels (model.get());
        built.push_back ({ max_value, std::move (model) });
    }
    return std::make_unique<ContainerModel> (std::move (built), rate);
}

ContainerModel::ContainerModel (std::vector<Submodel>&& models, double expected_sample_rate)
    : DSP (1, 1, expected_sample_rate), submodels (std::move (models))
{
    if (submodels.empty())
        throw std::runtime_error ("ContainerModel: no submodels provided");

    // Equal neighbours are refused as well: with 0.5 and 0.5 the second could not be selected by
    // any value.
    for (size_t i = 1; i < submodels.size(); ++i)
        if (submodels[i - 1].max_value >= submodels[i].max_value)
            throw std::runtime_error ("ContainerModel: submodels must be sorted by ascending max_value");

    if (submodels.back().max_value < 1.0)
        throw std::runtime_error ("ContainerModel: last submodel max_value must be >= 1.0");

    for (const auto& entry : submodels)
    {
        // Refuses a null model before the rate check dereferences it.
        check_submodel_channels (entry.model.get());

        // A rate of -1 means none was stated and matches anything. A container at 48000 accepts
        // sub-models at 48000 or -1 and refuses one at 44100.
        const double r = entry.model->expected_sample_rate();
        const double x = expected_sample_rate;
        if (! (r == x || r == -1.0 || x == -1.0))
            throw std::runtime_error ("ContainerModel: submodel sample rate mismatch (expected " + format_sample_rate (x) + ", got " + format_sample_rate (r) + ")");
    }

    // Starts with the last sub-model, the one for the highest values.
    active_index.store (submodels.size() - 1);
}

void ContainerModel::prewarm()
{
    submodels[active_index.load()].model->prewarm();
}

void ContainerModel::process (double** input, double** output, int num_frames)
{
    submodels[active_index.load()].model->process (input, output, num_frames);
}

int ContainerModel::prewarm_sample_count()
{
    return submodels[active_index.load()].model->prewarm_sample_count();
}

void ContainerModel::reset (double rate, int max_frames)
{
    // The base setter is called by its qualified name because this class's override locks
    // switch_mutex again, which a std::mutex does not allow on the same thread. The sub-model's
    // own reset does any prewarming. Inactive sub-models are left alone until set_slim_value
    // switches to them.
    const std::lock_guard<std::mutex> lock (switch_mutex);
    sample_rate = rate;
    sample_rate_known = true;
    DSP::set_max_buffer_size (max_frames);
    submodels[active_index.load()].model->reset (rate, max_frames);
}

void ContainerModel::set_max_buffer_size (int size)
{
    // A later switch resets the newly active sub-model with this size.
    const std::lock_guard<std::mutex> lock (switch_mutex);
    DSP::set_max_buffer_size (size);
    submodels[active_index.load()].model->set_max_buffer_size (size);
}

void ContainerModel::set_prewarm_on_reset (bool should_prewarm)
{
    // Inactive sub-models need the flag too, since a later switch resets them and their own flag
    // then decides whether they prewarm.
    DSP::set_prewarm_on_reset (should_prewarm);
    for (auto& entry : submodels)
        entry.model->set_prewarm_on_reset (should_prewarm);
}

void ContainerModel::set_slim_value (double value)
{
    // A value that maps to the active sub-model returns here without waiting for the lock or
    // resetting any state.
    const auto index = submodel_index_for (value);
    if (index == active_index.load())
        return;

    const std::lock_guard<std::mutex> lock (switch_mutex);
    // Tested again because another thread may have made the same switch while this one waited for
    // the lock.
    if (index == active_index.load())
        return;

    // Before the first reset no host rate is known, so the expected rate stands in. The index is
    // stored after the reset, so a process call that loads the new index finds the sub-model
    // already sized.
    const double rate = sample_rate_known ? sample_rate : expected_rate;
    submodels[index].model->reset (rate, max_buffer_size);
    active_index.store (index);
}

std::vector<double> ContainerModel::slim_boundaries()
{
    // The last max_value is left out because crossing it does not change the choice. Maxima of
    // 0.3, 0.6 and 1.0 give 0.3 and 0.6; a single sub-model gives an empty list.
    std::vector<double> boundaries;
    for (size_t i = 0; i + 1 < submodels.size(); ++i)
        boundaries.push_back (submodels[i].max_value);
    return boundaries;
}

std::size_t ContainerModel::submodel_index_for (double value) const
{
    // Each max_value is an exclusive upper bound. With 0.3, 0.6 and 1.0, a value of 0.29 picks
    // index 0 and 0.3 picks index 1; 1.0 or more passes every test and falls through to the last.
    for (size_t i = 0; i < submodels.size(); ++i)
        if (value < submodels[i].max_value)
            return i;
    return submodels.size() - 1;
}

std::unique_ptr<ModelConfig> make_container_config (const json& config, double expected_sample_rate)
{
    auto result = std::make_unique<ContainerConfig>();
    // Keeps a pointer, not a copy, so the JSON document must stay alive and in place until create
    // has run.
    result->config = &config;
    result->expected_sample_rate = expected_sample_rate;
    return result;
}

} // namespace tone::container
