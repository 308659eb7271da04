#pragma once

#include "engine/base/dsp.h"
#include "engine/loader/model_nesting.h"
#include "engine/loader/registry.h"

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

/** Fills the record from a model document, checking its depth (model_nesting.h) and version first. */
void read_model_data (const json& model, ModelFileData& out);

/** Builds the model the record describes; the record's weights are moved out. Its config and
    metadata are depth-checked first, and the build counts as one level of model nesting. */
std::unique_ptr<DSP> create_model (ModelFileData& data);

/** read_model_data followed by create_model, without copying the document's "config". The road
    for documents nested in other documents (a container's sub-models, a WaveNet's "condition_dsp"):
    each call counts toward max_model_nesting while it builds. */
std::unique_ptr<DSP> create_model_from_json (const json& model);

} // namespace tone
