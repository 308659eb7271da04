#pragma once

#include <vector>

namespace tone
{

/** A model whose size can be chosen at run time by a value from 0 (smallest) to 1 (full). */
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;

    /** Chooses the model size for the value. */
    virtual void set_slim_value (double value) = 0;

    /** The values, ascending, at which the choice of set_slim_value changes. */
    virtual std::vector<double> slim_boundaries() = 0;
};

} // namespace tone
