/*
 * Alternates activation and convolution over a block of frames, pairing activations[i] with
 * convs[i]. The constructor settles the channel widths so that one convolution's output fits the
 * next one's input; process then follows a pointer from buffer to buffer and leaves the result in
 * the last convolution. set_max_buffer_size has to run before process.
 */
#include "post_stack_head.h"

#include <stdexcept>
#include <string>

namespace tone::wavenet
{

PostStackHead::PostStackHead (const PostStackHeadParams& p) : in_channels (p.in_channels), out_channels (p.out_channels)
{
    if (p.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    if (p.out_channels < 1)
        throw std::runtime_error ("WaveNet Head: out_channels (" + std::to_string (p.out_channels) + ") must be at least 1");
    // A single kernel means one convolution straight from in_channels to out_channels, so channels
    // is unused and not checked.
    if (p.kernel_sizes.size() > 1 && p.channels < 1)
        throw std::runtime_error ("WaveNet Head: channels (" + std::to_string (p.channels) + ") must be at least 1");

    convs.reserve (p.kernel_sizes.size());
    int in = p.in_channels;
    for (size_t i = 0; i < p.kernel_sizes.size(); ++i)
    {
        const int k = p.kernel_sizes[i];
        if (k < 1)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");
        check_activation_channels (p.activation, in);
        auto activation = make_activation (p.activation);
        if (activation == nullptr)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
        activations.push_back (std::move (activation));

        // With in_channels 8, channels 4, out_channels 1 and three kernels the widths run 8 to 4,
        // 4 to 4, 4 to 1.
        const int out = i + 1 == p.kernel_sizes.size() ? p.out_channels : p.channels;
        convs.emplace_back (in, out, k, true, 1, 1);
        in = out;
    }
}

void PostStackHead::set_weights (WeightCursor& weights)
{
    for (auto& conv : convs)
        conv.set_weights (weights);
}

void PostStackHead::set_max_buffer_size (int max_buffer_size)
{
    for (auto& conv : convs)
        conv.set_max_buffer_size (max_buffer_size);
}

void PostStackHead::process (Eigen::MatrixXf& input, int n)
{
    Eigen::MatrixXf* x = &input;
    for (size_t i = 0; i < convs.size(); ++i)
    {
        // From the second pass on this changes the previous convolution's output buffer in place;
        // the last convolution's output stays unactivated.
        activations[i]->apply_matrix (x->leftCols (n));
        convs[i].process (*x, n);
        x = &convs[i].get_output();
    }
}

long long PostStackHead::get_lookback() const noexcept
{
    // Kernels 3 and 5 give 2 + 4 = 6.
    long long frames = 0;
    for (const auto& conv : convs)
        frames += conv.get_kernel_size() - 1;
    return frames;
}

} // namespace tone::wavenet
