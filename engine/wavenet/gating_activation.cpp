/*
 * Merges the two halves of a block into one half: gating multiplies the activated halves, while
 * blending uses the activated bottom half to mix the raw and the activated top half. Bottom rows
 * are activated in a scratch copy, which keeps the input's own unchanged. The scratch must have
 * been sized for at least the columns of the block.
 */
#include "gating_activation.h"
#include "blending_activation.h"

#include <algorithm>
#include <stdexcept>

namespace tone::wavenet
{

// Both work on whole blocks rather than column by column: the activations are element-wise (PReLU by row),
// so the values are the same and each activation is called once per block.

GatingActivation::GatingActivation (std::shared_ptr<activations::Activation> primary_, std::shared_ptr<activations::Activation> secondary_,
                                    int channels_)
    : primary (std::move (primary_)), secondary (std::move (secondary_)), channels (channels_)
{
    if (channels <= 0)
        throw std::invalid_argument ("GatingActivation: number of input channels must be positive");
}

void GatingActivation::set_max_buffer_size (int max_buffer_size)
{
    bottom_activated.resize (channels, std::max (max_buffer_size, 0));
}

void GatingActivation::apply (activations::MatrixView input, activations::MatrixView output)
{
    const auto n = input.cols();
    auto gate = bottom_activated.leftCols (n);
    gate = input.bottomRows (channels);
    secondary->apply_channels (gate);
    output = input.topRows (channels);
    primary->apply_channels (output);
    output.array() *= gate.array();
}

BlendingActivation::BlendingActivation (std::shared_ptr<activations::Activation> primary_, std::shared_ptr<activations::Activation> secondary_,
                                        int channels_)
    : primary (std::move (primary_)), secondary (std::move (secondary_)), channels (std::max (channels_, 0))
{
}

void BlendingActivation::set_max_buffer_size (int max_buffer_size)
{
    top_raw.resize (channels, std::max (max_buffer_size, 0));
    bottom_activated.resize (channels, std::max (max_buffer_size, 0));
}

void BlendingActivation::apply (activations::MatrixView input, activations::MatrixView output)
{
    const auto n = input.cols();
    auto raw = top_raw.leftCols (n);
    auto a = bottom_activated.leftCols (n);
    // The blend needs the raw top rows after output has been activated, and output may be the same
    // memory, hence this copy; gating does without one.
    raw = input.topRows (channels);
    a = input.bottomRows (channels);
    secondary->apply_channels (a);
    output = raw;
    primary->apply_channels (output);
    // With a = 0.25, a raw value of 2 and an activated value of 1, the result is 0.75 x 2 + 0.25 x
    // 1 = 1.75.
    output.array() = (1.0f - a.array()) * raw.array() + a.array() * output.array();
}

} // namespace tone::wavenet
