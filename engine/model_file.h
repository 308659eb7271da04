#pragma once

#include "dsp.h"
#include "registry.h"

#include <memory>
#include <string>
#include <vector>

namespace tone
{

/** The top level of one parsed model document. */
struct ModelFileData
{
    std::string version;
    std::string architecture;
    json config;
    /** Null when the document has none. */
    json metadata;
    std::vector<float> weights;
    /** -1 when the document states no "sample_rate". */
    double expected_sample_rate = -1.0;
};

/** Fills the record from a model document, checking its version first. */
void read_model_data (const json& model, ModelFileData& out);

/** Builds the model the record describes; the record's weights are moved out. */
std::unique_ptr<DSP> create_model (ModelFileData& data);

/** read_model_data followed by create_model, for documents nested in other documents. */
std::unique_ptr<DSP> create_model_from_json (const json& model);

} // namespace tone
