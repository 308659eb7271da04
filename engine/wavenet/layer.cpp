/*
 * Runs one residual layer on a block of frames. The convolved input and the mixed-in condition are
 * summed into mixed, whose first bottleneck rows are activated in place. That activated block then
 * feeds the head output and, through layer1x1, the residual sum in layer_output. The constructor
 * decides which optional stages exist, and the other methods test for their presence. Weights have
 * to be set and buffers sized before process, and the outputs hold only until the next call.
 */
#include "layer.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace tone::wavenet
{
namespace
{

int gate_factor (GatingMode mode)
{
    return mode == GatingMode::none ? 1 : 2;
}

/** G x B, the rows of the convolution and the input mix-in; refused before the product could overflow. */
int gated_rows (const LayerParams& p)
{
    const long long rows = static_cast<long long> (gate_factor (p.gating_mode)) * p.bottleneck;
    if (rows > INT_MAX)
        throw std::invalid_argument ("Layer: bottleneck (" + std::to_string (p.bottleneck) + ") is too large for a gated layer");
    return static_cast<int> (rows);
}

// Both callers pass the bottleneck and not the gated row count, because each activation of a gated
// or blended layer sees only one half of the rows.
std::shared_ptr<activations::Activation> make_layer_activation (const ActivationConfig& config, int channels)
{
    check_activation_channels (config, channels);
    auto made = make_activation (config);
    if (made == nullptr)
        throw std::invalid_argument ("Layer: unsupported activation");
    return made;
}

/** The first n columns of a matrix into a contiguous one of the same row count. */
void copy_columns (const ConstMatrixView& from, Eigen::MatrixXf& to, int n)
{
    // With a stride equal to the row count the columns lie back to back, so one linear copy does:
    // 4 rows and 16 frames are 64 floats. Otherwise there are gaps between columns and Eigen
    // copies them by column.
    if (from.outerStride() == from.rows())
        std::copy_n (from.data(), from.rows() * n, to.data());
    else
        to.leftCols (n) = from.leftCols (n);
}

} // namespace

Layer::Layer (const LayerParams& p)
    : conv (p.channels, gated_rows (p), p.kernel_size, true, p.dilation, p.groups_input),
      input_mixin (p.condition_size, gated_rows (p), false, p.groups_input_mixin),
      activation (make_layer_activation (p.activation, p.bottleneck)),
      gating_mode (p.gating_mode),
      bottleneck (p.bottleneck),
      head_reads_mixed (! p.head1x1.active && p.gating_mode == GatingMode::none)
{
    const int c = p.channels, b = p.bottleneck, k = p.condition_size;
    const int gb = gated_rows (p);
    const int h = p.head1x1.out_channels;

    if (p.layer1x1.active)
        layer1x1.emplace (b, c, true, p.layer1x1.groups);
    else
    {
        if (b != c)
            throw std::invalid_argument ("When layer1x1.active is false, bottleneck (" + std::to_string (b) + ") must equal channels ("
                                         + std::to_string (c) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument ("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    if (p.head1x1.active)
        head1x1.emplace (b, h, true, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument ("Do not use post-head 1x1 FiLM if there is no head 1x1");

    if (p.gating_mode != GatingMode::none)
    {
        auto second = make_layer_activation (p.secondary_activation, b);
        if (p.gating_mode == GatingMode::gated)
            gating.emplace (activation, std::move (second), b);
        else
            blending.emplace (activation, std::move (second), b);
    }

    // Each width is the row count of the signal at that point. With channels 8, bottleneck 4 and
    // gating, gb is 8: the films before the activation modulate both halves, and
    // activation_post_film sees only the 4 activated rows. An inactive switch leaves a null
    // pointer, which process tests.
    conv_pre_film = make_film (k, c, p.conv_pre_film);
    conv_post_film = make_film (k, gb, p.conv_post_film);
    input_mixin_pre_film = make_film (k, k, p.input_mixin_pre_film);
    input_mixin_post_film = make_film (k, gb, p.input_mixin_post_film);
    activation_pre_film = make_film (k, gb, p.activation_pre_film);
    activation_post_film = make_film (k, b, p.activation_post_film);
    layer1x1_post_film = make_film (k, c, p.layer1x1_post_film);
    head1x1_post_film = make_film (k, h, p.head1x1_post_film);
}

template <typename Function>
void Layer::for_each_film (Function&& function)
{
    // This order is also the order in which set_weights reads the films, so moving an entry would
    // hand weights to the wrong film.
    for (auto* film : { &conv_pre_film, &conv_post_film, &input_mixin_pre_film, &input_mixin_post_film, &activation_pre_film,
                        &activation_post_film, &layer1x1_post_film, &head1x1_post_film })
        if (*film)
            function (**film);
}

void Layer::set_weights (WeightCursor& weights)
{
    conv.set_weights (weights);
    input_mixin.set_weights (weights);
    if (layer1x1)
        layer1x1->set_weights (weights);
    if (head1x1)
        head1x1->set_weights (weights);
    for_each_film ([&] (FiLM& film) { film.set_weights (weights); });
}

void Layer::set_max_buffer_size (int max_buffer_size)
{
    const int m = std::max (max_buffer_size, 0);
    conv.set_max_buffer_size (m);
    input_mixin.set_max_buffer_size (m);
    // Holds both halves of a gated or blended signal: a bottleneck of 4 needs 8 rows, of which the
    // first 4 end up activated.
    mixed.resize (gate_factor (gating_mode) * bottleneck, m);
    layer_output.resize (conv.get_in_channels(), m);
    if (head1x1)
    {
        head_output.setZero (head1x1->get_out_channels(), m);
        head1x1->set_max_buffer_size (m);
    }
    else
        head_output.setZero (bottleneck, m);
    if (layer1x1)
        layer1x1->set_max_buffer_size (m);
    if (gating)
        gating->set_max_buffer_size (m);
    if (blending)
        blending->set_max_buffer_size (m);
    for_each_film ([m] (FiLM& film) { film.set_max_buffer_size (m); });
}

void Layer::process (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    if (conv_pre_film)
    {
        // The film writes to its own output, so input stays unmodulated for the residual sum at
        // the end.
        conv_pre_film->process (input, condition, n);
        conv.process (conv_pre_film->get_output(), n);
    }
    else
        conv.process (input, n);
    if (conv_post_film)
        conv_post_film->process_in_place (conv.get_output(), condition, n);

    if (input_mixin_pre_film)
        input_mixin_pre_film->process (condition, condition, n);
    // The condition is both the signal and the modulator here. The modulated copy goes only to the
    // mix-in, and the later films still read the original condition.
    const ConstMatrixView mixin_input = input_mixin_pre_film ? ConstMatrixView (input_mixin_pre_film->get_output()) : condition;
    if (input_mixin_post_film)
    {
        // A film on the mix-in must not touch the convolution's share, so the mix-in is computed
        // into its own output and modulated before the two are summed.
        input_mixin.process (mixin_input, n);
        input_mixin_post_film->process_in_place (input_mixin.get_output(), condition, n);
        mixed.leftCols (n) = conv.get_output().leftCols (n) + input_mixin.get_output().leftCols (n);
    }
    else
    {
        // Nothing modulates the mix-in alone: add it to the convolution's result in place.
        input_mixin.add_to (mixin_input, conv.get_output(), n);
        copy_columns (conv.get_output(), mixed, n);
    }
    if (activation_pre_film)
        activation_pre_film->process_in_place (mixed, condition, n);

    // A view into mixed, not a copy: the activation overwrites the top rows it reads, and the
    // films and 1x1 convolutions below see the result through the same view. When head_reads_mixed
    // is set, the head reads these rows directly, including what activation_post_film does to
    // them.
    auto activated = activated_block (n);
    if (gating)
        gating->apply (mixed.leftCols (n), activated);
    else if (blending)
        blending->apply (mixed.leftCols (n), activated);
    else
        activation->apply_matrix (activated);

    if (activation_post_film)
        activation_post_film->process_in_place (activated, condition, n);

    if (layer1x1_post_film)
    {
        // The film may scale only the 1x1 result and not the residual, so the result needs a block
        // of its own. Without the film, add_to accumulates straight into layer_output further
        // down.
        layer1x1->process (activated, n);
        layer1x1_post_film->process_in_place (layer1x1->get_output(), condition, n);
    }

    if (head1x1)
    {
        head1x1->process (activated, n);
        if (head1x1_post_film)
            head1x1_post_film->process_in_place (head1x1->get_output(), condition, n);
        head_output.leftCols (n) = head1x1->get_output().leftCols (n);
    }
    else if (! head_reads_mixed)
        head_output.leftCols (n) = activated;

    // Without layer1x1 the layer adds nothing to the residual path.
    if (layer1x1 && layer1x1_post_film)
        layer_output.leftCols (n) = input.leftCols (n) + layer1x1->get_output().leftCols (n);
    else
    {
        copy_columns (input, layer_output, n);
        if (layer1x1)
            layer1x1->add_to (activated, layer_output, n);
    }
}

} // namespace tone::wavenet
