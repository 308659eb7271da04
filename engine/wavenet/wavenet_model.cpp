/*
 * Builds a WaveNet from its layer array settings and a flat weight list, then runs audio through
 * it in blocks. The constructor checks that neighbouring sizes agree before the weights are read
 * in one fixed order. A block is narrowed to float, gives the condition signal, then passes
 * through the arrays in turn, later ones also taking the head output of the array before. The last
 * head output is scaled and goes straight out or through the post-stack head. Buffers must be
 * sized before a block runs, which process does itself when no size is set.
 */
#include "wavenet_model.h"

#include "engine/layers/dilated_conv1d.h"
#include "engine/layers/weight_cursor.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tone::wavenet
{
namespace
{

// Runs while the base class is being initialised, before the constructor body, so the empty list
// has to be rejected here, ahead of layers.back(). If with_head is set without a head, this falls
// back to the last head_size and the constructor body throws afterwards.
int output_channels (const std::vector<LayerArrayParams>& layers, bool with_head, const std::optional<PostStackHeadParams>& head)
{
    if (layers.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    return with_head && head ? head->out_channels : layers.back().head_size;
}

/** The condition model's prewarm (or one frame) plus every array's receptive field and the head's lookback. */
long long prewarm_frames (const std::vector<LayerArrayParams>& layers, const std::optional<PostStackHeadParams>& head, DSP* condition)
{
    long long frames = condition != nullptr ? condition->prewarm_sample_count() : 1;
    for (const auto& array : layers)
        frames += array.receptive_field();
    // A kernel of k frames looks back k - 1 frames, so kernel sizes 3 and 5 add 2 + 4 = 6.
    if (head)
        for (int k : head->kernel_sizes)
            frames += k - 1LL;
    return frames;
}

// For example, "input_size of layer 1", 8, "channels of preceding layer", 16 gives "input_size of
// layer 1 (8) doesn't match channels of preceding layer (16)".
std::string mismatch (const std::string& what, int value, const std::string& against, int expected)
{
    return what + " (" + std::to_string (value) + ") doesn't match " + against + " (" + std::to_string (expected) + ")";
}

} // namespace

// Throws std::runtime_error when the settings don't fit together. The condition argument is
// already moved from when the body starts, so the body must use condition_dsp. The scale given
// here lasts only until set_weights replaces it.
WaveNet::WaveNet (int in, const std::vector<LayerArrayParams>& layers, float scale, bool with_head, std::optional<PostStackHeadParams> head,
                  std::vector<float> weights, std::unique_ptr<DSP> condition, double expected_sample_rate)
    : DSP (in, output_channels (layers, with_head, head), expected_sample_rate), condition_dsp (std::move (condition)), head_scale (scale)
{
    // The cost comes from the settings and the weight count alone, so it is charged before any
    // array or head is built.
    charge_model_cost (wavenet_cost (in, layers, head, condition_dsp != nullptr, static_cast<long long> (weights.size())), "WaveNet");
    check_prewarm_frames (prewarm_frames (layers, head, condition_dsp.get()), "WaveNet");
    if (condition_dsp && condition_dsp->num_input_channels() != in_channels)
        throw std::runtime_error ("input channels of WaveNet (" + std::to_string (in_channels) + ") don't match input channels of condition DSP ("
                                  + std::to_string (condition_dsp->num_input_channels()) + "!\n");

    // The flag and the settings must agree: both present or both absent, otherwise construction
    // fails.
    if (with_head)
    {
        if (! head)
            throw std::runtime_error ("WaveNet: with_head is true but head configuration is missing");
        if (head->in_channels != layers.back().head_size)
            throw std::runtime_error ("WaveNet head in_channels (" + std::to_string (head->in_channels) + ") must match last layer array head_size ("
                                      + std::to_string (layers.back().head_size) + ")");
        post_stack_head = std::make_unique<PostStackHead> (*head);
    }
    else if (head)
        throw std::runtime_error ("WaveNet: head configuration provided but with_head is false");

    layer_arrays.reserve (layers.size());
    for (size_t i = 0; i < layers.size(); ++i)
    {
        const auto& params = layers[i];
        if (condition_dsp && params.condition_size != condition_dsp->num_output_channels())
            throw std::runtime_error ("condition_size of layer " + std::to_string (i) + " (" + std::to_string (params.condition_size)
                                      + ") doesn't match output channels of condition DSP (" + std::to_string (condition_dsp->num_output_channels())
                                      + "!\n");
        layer_arrays.emplace_back (params);
        // An array's channels must equal the head_size before it: after an array with head_size 8,
        // the next needs channels 8.
        if (i > 0 && params.channels != layers[i - 1].head_size)
            throw std::runtime_error ("channels of layer " + std::to_string (i) + " (" + std::to_string (params.channels)
                                      + ") doesn't match head_size of preceding layer (" + std::to_string (layers[i - 1].head_size) + "!\n");
        check_array_sizes (i, params, layers);
    }

    // Needs every array and the head to exist, since each takes its own share of the list.
    set_weights (weights);

    // Narrows to int the same sum that check_prewarm_frames received in 64 bits above.
    prewarm_samples = static_cast<int> (prewarm_frames (layers, head, condition_dsp.get()));
}

void WaveNet::check_array_sizes (size_t i, const LayerArrayParams& p, const std::vector<LayerArrayParams>& all) const
{
    // The data flow between arrays reads these many rows; a mismatch would read outside the buffers.
    const std::string layer = "layer " + std::to_string (i);
    // Without a condition model the input itself serves as the condition, so the row counts must
    // be equal. The constructor covers the case with a model.
    if (! condition_dsp && p.condition_size != in_channels)
        throw std::runtime_error (mismatch ("condition_size of " + layer, p.condition_size, "input channels of WaveNet without a condition DSP", in_channels));
    // The first array reads the raw input and receives no head output, so the checks against a
    // predecessor don't apply.
    if (i == 0)
    {
        if (p.input_size != in_channels)
            throw std::runtime_error (mismatch ("input_size of " + layer, p.input_size, "input channels of WaveNet", in_channels));
        return;
    }
    const auto& previous = all[i - 1];
    // After an array with channels 16 and head_size 8, this one needs input_size 16 and a head
    // input size of 8, the latter being its bottleneck or, when head1x1 is active, that
    // convolution's out_channels.
    if (p.input_size != previous.channels)
        throw std::runtime_error (mismatch ("input_size of " + layer, p.input_size, "channels of preceding layer", previous.channels));
    if (p.head_input_size() != previous.head_size)
        throw std::runtime_error (mismatch ("head input size of " + layer, p.head_input_size(), "head_size of preceding layer", previous.head_size));
}

// The list order is fixed: the arrays from first to last, the post-stack head if there is one,
// then a single head scale. If the parts use 100 weights, the scale is number 101, and a list of
// 102 throws.
void WaveNet::set_weights (std::vector<float>& weights)
{
    WeightCursor cursor (weights);
    for (auto& array : layer_arrays)
        array.set_weights (cursor);
    if (post_stack_head)
        post_stack_head->set_weights (cursor);
    head_scale = cursor.next();
    if (cursor.remaining() > 0)
        throw std::runtime_error ("Weight mismatch: assigned " + std::to_string (cursor.consumed()) + " weights, but " + std::to_string (weights.size())
                                  + " were provided.");
}

void WaveNet::set_prewarm_on_reset (bool should_prewarm)
{
    DSP::set_prewarm_on_reset (should_prewarm);
    // The nested model keeps its own setting, so the switch is passed on to it.
    if (condition_dsp)
        condition_dsp->set_prewarm_on_reset (should_prewarm);
}

void WaveNet::set_max_buffer_size (int size)
{
    // Unsized until every buffer exists, so a failed allocation cannot leave short buffers in use.
    DSP::set_max_buffer_size (0);
    // Longer blocks run in pieces, so the buffers stay within what the model's cost counted.
    const int n = std::clamp (size, 0, max_block_frames);
    input_matrix.resize (condition_input_channels(), n);
    if (condition_dsp)
    {
        condition_dsp->set_max_buffer_size (n);
        const auto outputs = static_cast<size_t> (condition_dsp->num_output_channels());
        condition_matrix.resize (static_cast<Eigen::Index> (outputs), n);
        condition_input_buffers.resize (static_cast<size_t> (condition_input_channels()));
        condition_output_buffers.resize (outputs);
        // Resizing the rows can move their storage, so the pointer lists are rebuilt from scratch
        // each time. The outer vectors already have their final length here, which keeps the
        // collected pointers valid until the next resize.
        condition_input_pointers.clear();
        condition_output_pointers.clear();
        for (auto& row : condition_input_buffers)
        {
            row.resize (static_cast<size_t> (n), 0.0);
            condition_input_pointers.push_back (row.data());
        }
        for (auto& row : condition_output_buffers)
        {
            row.resize (static_cast<size_t> (n), 0.0);
            condition_output_pointers.push_back (row.data());
        }
    }
    else
        condition_matrix.resize (condition_input_channels(), n);

    for (auto& array : layer_arrays)
        array.set_max_buffer_size (n);
    if (post_stack_head)
    {
        post_stack_head->set_max_buffer_size (n);
        head_input.resize (post_stack_head->get_in_channels(), n);
    }
    // Records the clamped size rather than the requested one, because process cuts its pieces to
    // this value.
    DSP::set_max_buffer_size (n);
}

// Fills only the first n columns; n must not exceed the size the buffers were given.
void WaveNet::set_input (double** input, int n)
{
    for (int c = 0; c < in_channels; ++c)
        for (int t = 0; t < n; ++t)
            input_matrix (c, t) = static_cast<float> (input[c][t]);
}

void WaveNet::compute_condition (int n)
{
    if (! condition_dsp)
    {
        condition_matrix.leftCols (n) = input_matrix.leftCols (n);
        return;
    }
    // The nested model works on double channel buffers while the matrices hold float, so the
    // signal is widened here and narrowed again after the call.
    for (int c = 0; c < condition_input_channels(); ++c)
        for (int t = 0; t < n; ++t)
            condition_input_buffers[static_cast<size_t> (c)][static_cast<size_t> (t)] = static_cast<double> (input_matrix (c, t));
    condition_dsp->process (condition_input_pointers.data(), condition_output_pointers.data(), n);
    for (Eigen::Index c = 0; c < condition_matrix.rows(); ++c)
        for (int t = 0; t < n; ++t)
            condition_matrix (c, t) = static_cast<float> (condition_output_buffers[static_cast<size_t> (c)][static_cast<size_t> (t)]);
}

void WaveNet::process (double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    // The first call on an unsized model allocates its buffers from that call's length; calling
    // set_max_buffer_size beforehand keeps the allocation out of processing.
    if (max_buffer_size == 0)
        set_max_buffer_size (num_frames);
    // With a buffer size of 64, a call of 150 frames needs at least three pieces.
    pieces.run (input, output, num_frames, max_buffer_size, [this] (double** in, double** out, int n) { process_block (in, out, n); });
}

void WaveNet::process_block (double** input, double** output, int n)
{
    set_input (input, n);
    compute_condition (n);

    const LayerArray* previous = nullptr;
    for (auto& array : layer_arrays)
    {
        // The first array has no predecessor, so it starts without a head input; later ones
        // continue from the previous array's two outputs.
        if (previous == nullptr)
            array.process (input_matrix, condition_matrix, n);
        else
            array.process (previous->get_array_output(), condition_matrix, previous->get_head_output(), n);
        previous = &array;
    }

    // The pointer is not null here, because construction fails on an empty list of arrays.
    const auto& h = previous->get_head_output();
    if (! post_stack_head)
    {
        for (int c = 0; c < out_channels; ++c)
            for (int t = 0; t < n; ++t)
                output[c][t] = static_cast<double> (head_scale * h (c, t));
        return;
    }
    // The scale is applied before the head, whose settings include an activation, so moving it
    // behind the head could change the sound. Only the first n columns are written; the rest keep
    // older frames.
    head_input.leftCols (n) = head_scale * h.topRows (head_input.rows()).leftCols (n);
    post_stack_head->process (head_input, n);
    const auto& result = post_stack_head->get_output();
    for (int c = 0; c < out_channels; ++c)
        for (int t = 0; t < n; ++t)
            output[c][t] = static_cast<double> (result (c, t));
}

// Leaves condition_dsp null and the head settings moved from, so a config is good for building one
// model. The layers are passed by const reference and stay intact.
std::unique_ptr<DSP> WaveNetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<WaveNet> (in_channels, layers, head_scale, with_head, std::move (head), std::move (weights), std::move (condition_dsp),
                                      expected_sample_rate);
}

} // namespace tone::wavenet
