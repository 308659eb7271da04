/*
 * Turns a parsed model document into a DSP in two stages: its fields are read into a ModelFileData
 * record, then a config parsed for the architecture builds the model from that record. Building
 * empties the record's weights, so each build needs a freshly filled one. Optional metadata levels
 * are applied last.
 */
#include "model_file.h"

#include "json_read.h"
#include "version.h"

#include <optional>
#include <stdexcept>

namespace tone
{
namespace
{

std::optional<double> metadata_number (const json& metadata, const char* key)
{
    // A missing key and an explicit null both give nullopt; a string value throws in get.
    if (! metadata.is_object() || ! metadata.contains (key) || metadata.at (key).is_null())
        return std::nullopt;
    return metadata.at (key).get<double>();
}

} // namespace

void read_model_data (const json& model, ModelFileData& out)
{
    // Checked access throughout: a document missing a required key must fail before anything is built.
    const auto version = model.at ("version").get<std::string>();
    check_model_version (version);

    json config = model.at ("config");

    if (! model.contains ("weights"))
        throw std::runtime_error ("Corrupted model file is missing weights.");
    auto weights = read_float_array (model.at ("weights"));

    // Nothing in out changes until version, config and weights have all been read.
    out.version = version;
    out.architecture = model.at ("architecture").get<std::string>();
    out.config = std::move (config);
    out.metadata = model.contains ("metadata") ? model.at ("metadata") : json();
    out.weights = std::move (weights);
    out.expected_sample_rate = model.contains ("sample_rate") ? model.at ("sample_rate").get<double>() : -1.0;
}

std::unique_ptr<DSP> create_model (ModelFileData& data)
{
    check_model_version (data.version);

    // Read before building, so that a value of the wrong type throws while the weights are still
    // in the record.
    const auto loudness = metadata_number (data.metadata, "loudness");
    const auto input_level = metadata_number (data.metadata, "input_level_dbu");
    const auto output_level = metadata_number (data.metadata, "output_level_dbu");

    auto config = parse_model_config (data.architecture, data.config, data.expected_sample_rate);
    auto model = config->create (std::move (data.weights), data.expected_sample_rate);
    // Leaves the record's weights empty whatever create did with them, even when it returned null.
    data.weights.clear();
    if (model == nullptr)
        return model;

    if (loudness)
        model->set_loudness (*loudness);
    if (input_level)
        model->set_input_level_dbu (*input_level);
    if (output_level)
        model->set_output_level_dbu (*output_level);
    return model;
}

std::unique_ptr<DSP> create_model_from_json (const json& model)
{
    ModelFileData data;
    read_model_data (model, data);
    return create_model (data);
}

} // namespace tone
