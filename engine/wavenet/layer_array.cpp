/*
 * Runs one stage of the network: the input is widened, passed through the layers in order, and
 * each layer's head contribution is summed into head_inputs, which the head convolution then
 * reads. The two process overloads differ only in how they start that sum, from zero or from a
 * given head input, and share run. Buffers must be sized and weights set beforehand.
 */
#include "layer_array.h"

#include <algorithm>

namespace tone::wavenet
{

LayerArray::LayerArray (const LayerArrayParams& p)
    : rechannel (p.input_size, p.channels, false, 1),
      head_rechannel (p.head_input_size(), p.head_size, p.head_kernel_size, p.head_bias, 1, 1),
      head_input_size (p.head_input_size()),
      channels (p.channels),
      receptive_field (static_cast<int> (p.receptive_field()))
{
    layers.reserve (p.dilations.size());
    for (size_t i = 0; i < p.dilations.size(); ++i)
    {
        LayerParams layer;
        layer.condition_size = p.condition_size;
        layer.channels = p.channels;
        layer.bottleneck = p.bottleneck;
        layer.kernel_size = p.kernel_sizes[i];
        layer.dilation = p.dilations[i];
        layer.activation = p.activation_configs[i];
        layer.gating_mode = p.gating_modes[i];
        layer.groups_input = p.groups_input;
        layer.groups_input_mixin = p.groups_input_mixin;
        layer.layer1x1 = p.layer1x1;
        layer.head1x1 = p.head1x1;
        layer.secondary_activation = p.secondary_activation_configs[i];
        const auto films = p.films();
        const auto sites = film_sites<LayerParams>();
        // Films are matched by index alone, so both instantiations of film_sites have to list the
        // sites in the same order.
        for (size_t f = 0; f < film_site_count; ++f)
            layer.*sites[f].member = films[f];
        layers.emplace_back (layer);
    }
}

void LayerArray::process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames)
{
    head_inputs.setZero();
    run (input, condition, num_frames);
}

void LayerArray::process (const ConstMatrixView& input, const ConstMatrixView& condition, const ConstMatrixView& head_input, int num_frames)
{
    head_inputs.leftCols (num_frames) = head_input.leftCols (num_frames);
    run (input, condition, num_frames);
}

void LayerArray::run (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    rechannel.process (input, n);
    // x walks along the chain without copying: first the rechannel's output, then each layer's.
    // With no layers, array_output would simply be the rechannelled input.
    const Eigen::MatrixXf* x = &rechannel.get_output();
    for (auto& layer : layers)
    {
        layer.process (*x, condition, n);
        head_inputs.leftCols (n) += layer.get_head_output().leftCols (n);
        x = &layer.get_output();
    }
    array_output.leftCols (n) = x->leftCols (n);
    head_rechannel.process (head_inputs, n);
}

void LayerArray::set_weights (WeightCursor& weights)
{
    rechannel.set_weights (weights);
    for (auto& layer : layers)
        layer.set_weights (weights);
    head_rechannel.set_weights (weights);
}

void LayerArray::set_max_buffer_size (int max_buffer_size)
{
    const int m = std::max (max_buffer_size, 0);
    rechannel.set_max_buffer_size (m);
    head_rechannel.set_max_buffer_size (m);
    for (auto& layer : layers)
        layer.set_max_buffer_size (m);
    array_output.resize (channels, m);
    // resize leaves the values unset; both process overloads fill the columns in use before run
    // adds to them.
    head_inputs.resize (head_input_size, m);
}

} // namespace tone::wavenet
