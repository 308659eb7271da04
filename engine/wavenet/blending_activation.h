#pragma once

#include "engine/layers/activations.h"

#include <Eigen/Core>

#include <memory>

namespace tone::wavenet
{

/** Blended activation over a signal of 2 x channels rows: with a = secondary(bottom half),
    (1 - a) x top + a x primary(top). */
class BlendingActivation
{
public:
    BlendingActivation (std::shared_ptr<activations::Activation> primary, std::shared_ptr<activations::Activation> secondary, int channels);

    /** Sizes the scratch blocks for up to max_buffer_size frames. */
    void set_max_buffer_size (int max_buffer_size);

    /** output (channels rows) = the blend; output may be the top rows of input, and the bottom rows of input are
        left as they were. */
    void apply (activations::MatrixView input, activations::MatrixView output);

private:
    std::shared_ptr<activations::Activation> primary;
    std::shared_ptr<activations::Activation> secondary;
    int channels;
    Eigen::MatrixXf top_raw;
    Eigen::MatrixXf bottom_activated;
};

} // namespace tone::wavenet
