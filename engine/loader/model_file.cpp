#include "engine/loader/model_file.h"

#include "engine/loader/json_read.h"
#include "engine/loader/model_limits.h"
#include "engine/loader/model_nesting.h"
#include "engine/loader/version.h"

#include <optional>
#include <stdexcept>

namespace tone
{
namespace
{

std::optional<double> metadata_number (const json& metadata, const char* key)
{
    if (! metadata.is_object() || ! metadata.contains (key) || metadata.at (key).is_null())
        return std::nullopt;
    return metadata.at (key).get<double>();
}

const json& null_json()
{
    static const json null;
    return null;
}

/** A document's "config" and "metadata" (null when absent), in place: each caller decides whether to copy them. */
struct DocumentFields
{
    const json& config;
    const json& metadata;
};

/** Checks the document's depth and version, reads its other fields into out, and returns the two it leaves. */
DocumentFields read_fields (const json& model, ModelFileData& out)
{
    // Checked access throughout: a document missing a required key must fail before anything is built.
    check_document_depth (model);
    const auto version = model.at ("version").get<std::string>();
    check_model_version (version);

    const auto& config = model.at ("config");

    if (! model.contains ("weights"))
        throw std::runtime_error ("Corrupted model file is missing weights.");
    auto weights = read_float_array (model.at ("weights"));

    out.version = version;
    out.architecture = model.at ("architecture").get<std::string>();
    out.weights = std::move (weights);
    out.expected_sample_rate = model.contains ("sample_rate") ? model.at ("sample_rate").get<double>() : -1.0;
    return { config, model.contains ("metadata") ? model.at ("metadata") : null_json() };
}

std::unique_ptr<DSP> build_model (ModelFileData& data, const json& config, const json& metadata)
{
    const ModelNestingLevel level;
    check_model_version (data.version);
    check_model_sample_rate (data.expected_sample_rate);

    const auto loudness = metadata_number (metadata, "loudness");
    const auto input_level = metadata_number (metadata, "input_level_dbu");
    const auto output_level = metadata_number (metadata, "output_level_dbu");

    auto model_config = parse_model_config (data.architecture, config, data.expected_sample_rate);
    auto model = model_config->create (std::move (data.weights), data.expected_sample_rate);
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

} // namespace

void read_model_data (const json& model, ModelFileData& out)
{
    ModelFileData fields;
    const auto [config, metadata] = read_fields (model, fields);
    fields.config = config;
    fields.metadata = metadata;
    out = std::move (fields);
}

std::unique_ptr<DSP> create_model (ModelFileData& data)
{
    // The caller filled the record: its JSON values were never depth-checked.
    check_document_depth (data.config);
    check_document_depth (data.metadata);
    return build_model (data, data.config, data.metadata);
}

std::unique_ptr<DSP> create_model_from_json (const json& model)
{
    // As read_model_data then create_model, but without copying the nested "config" into a record.
    ModelFileData data;
    const auto [config, metadata] = read_fields (model, data);
    return build_model (data, config, metadata);
}

} // namespace tone
