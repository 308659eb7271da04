#pragma once

#include "engine/base/dsp.h"
#include "engine/loader/model_limits.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace fixtures
{

/** What building, resetting and processing a document took, against what its build charged. */
struct ModelBytes
{
    long long peak_bytes = 0;
    tone::ModelCost charged;
};

/** Builds the document (create_model_from_json), resets the model at rate for blocks of block frames and runs
    two blocks of noise, with exercise (when given) called on the model between them; returns the peak of the
    bytes allocated on this thread meanwhile (the allocation counter) and the cost the build charged. Errors of
    the build pass through. Needs the allocation counter linked into the test binary. */
ModelBytes measure_model_bytes (const nlohmann::json& document, double rate, int block, const std::function<void (tone::DSP&)>& exercise = {});

} // namespace fixtures
