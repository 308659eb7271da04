#pragma once

#include "engine/base/dsp.h"

#include <memory>
#include <vector>

namespace tone
{

/** The parsed, architecture-specific settings of one model document. */
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;

    /** Builds the model, consuming the weight list. */
    virtual std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) = 0;
};

} // namespace tone
