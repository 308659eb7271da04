#pragma once

#include "engine/layers/activations.h"

#include <Eigen/Core>

#include <memory>

namespace tone::wavenet
{

/** Gated activation over a signal of 2 x channels rows: primary(top half) x secondary(bottom half). */
class GatingActivation
{
public:
    /** Throws std::invalid_argument "GatingActivation: number of input channels must be positive" for channels <= 0. */
    GatingActivation (std::shared_ptr<activations::Activation> primary, std::shared_ptr<activations::Activation> secondary, int channels);

    /** Sizes the scratch block for up to max_buffer_size frames. */
    void set_max_buffer_size (int max_buffer_size);

    /** output (channels rows) = primary(top) x secondary(bottom), column by column; output may be the top rows of
        input, and the bottom rows of input are left as they were. */
    void apply (activations::MatrixView input, activations::MatrixView output);

private:
    std::shared_ptr<activations::Activation> primary;
    std::shared_ptr<activations::Activation> secondary;
    int channels;
    Eigen::MatrixXf bottom_activated;
};

} // namespace tone::wavenet
