#include "a2_parameters.h"

#include "a2_kernels.h"

#include "engine/base/block_pieces.h"
#include "engine/loader/model_limits.h"
#include "engine/simd/kernel_dispatch.h"

#include <Eigen/Core>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace tone::wavenet::a2_fast
{
namespace
{

constexpr float leaky_slope = 0.01f;

int next_power_of_two_at_least (int value)
{
    int size = 1;
    while (size < value)
        size *= 2;
    return size;
}

/** A ring of frames of C floats with a mirror tail of max_block frames, so that any block of up
    to max_block frames starting at any ring frame reads contiguously. */
template <int C>
struct FrameRing
{
    std::vector<float> frames;
    int size = 0;
    int mask = 0;
    int write_index = 0;

    /** Sizes and clears the ring for blocks of up to max_block frames and the given history. */
    void prepare (int max_block, int history)
    {
        // The power of two lets a mask do the wrapping: a block of 64 with a history of 1195 needs
        // 1259 frames, so size is 2048. Writing a block then leaves the history it still reads
        // intact.
        size = next_power_of_two_at_least (max_block + history);
        mask = size - 1;
        frames.assign (static_cast<size_t> (max_block + size) * C, 0.0f);
        write_index = history;
    }

    /** Writes n frames at the write index (wrapping) and keeps the tail mirrored. */
    void write (const float* block, int n, int max_block)
    {
        int done = 0;
        int position = write_index;
        while (done < n)
        {
            // Stops at the end of the ring, so a block that wraps takes two passes: with size 2048
            // and position 2040, 64 frames split into 8 at 2040 and 56 at 0. Those 56 are also
            // copied to 2048 onwards, which lets a read from 2040 run straight through.
            const int count = std::min (n - done, size - position);
            std::copy_n (block + static_cast<size_t> (done) * C, static_cast<size_t> (count) * C, frame (position));
            // Only frames below max_block have a mirror copy in the tail.
            const int mirrored = std::min (position + count, max_block) - position;
            if (mirrored > 0)
                std::copy_n (block + static_cast<size_t> (done) * C, static_cast<size_t> (mirrored) * C, frame (size + position));
            done += count;
            position = 0;
        }
        write_index = (write_index + n) & mask;
    }

    /** The first of n contiguous frames that start back frames before the block just written. */
    const float* block_before_write (int n, int back) const
    {
        // write has already moved write_index past the block, hence the extra n. A negative
        // difference wraps through the mask: with size 2048, write_index 56, n 64 and back 0, -8
        // becomes 2040. back must not exceed the prepared history.
        return frames.data() + static_cast<size_t> ((write_index - back - n) & mask) * C;
    }

private:
    float* frame (int index) { return frames.data() + static_cast<size_t> (index) * C; }
};

/** Portable layer: fixed-size Eigen products over the whole block. */
template <int C>
void portable_layer (const kernels::LayerWeights& w, const float* const* tap_inputs, const float* input,
                     float* activations, float* head_sum, float* stream, int n)
{
    using Matrix = Eigen::Matrix<float, C, C>;
    using Vector = Eigen::Matrix<float, C, 1>;
    using Block = Eigen::Matrix<float, C, Eigen::Dynamic>;

    Eigen::Map<Block> z (activations, C, n);
    const Eigen::Map<const Vector> bias (w.conv_bias);
    const Eigen::Map<const Vector> mixin (w.input_mixin);
    const Eigen::Map<const Eigen::Matrix<float, 1, Eigen::Dynamic>> x (input, 1, n);

    z.noalias() = mixin * x;
    z.colwise() += bias;
    for (int j = 0; j < w.kernel_size; ++j)
        z.noalias() += Eigen::Map<const Matrix> (w.conv_taps + C * C * j) * Eigen::Map<const Block> (tap_inputs[j], C, n);

    // Leaky ReLU without a branch: -2 becomes max(-2, -0.02) = -0.02, while 3 stays max(3, 0.03) =
    // 3. This relies on a slope between 0 and 1.
    z = z.cwiseMax (z * leaky_slope);
    Eigen::Map<Block> (head_sum, C, n) += z;

    // The taps read ring memory, not stream, so stream can be both the layer's input and its
    // output.
    Eigen::Map<Block> residual (stream, C, n);
    residual.noalias() += Eigen::Map<const Matrix> (w.layer1x1) * z;
    residual.colwise() += Eigen::Map<const Vector> (w.layer1x1_bias);
}

template <int C>
kernels::LayerFunction choose_layer_kernel()
{
    if constexpr (C == 8)
        return fastest_kernel<kernels::avx2_layer8> (portable_layer<8>);
    else
        return portable_layer<C>;
}

template <int C>
class A2FastModel final : public DSP
{
public:
    A2FastModel (A2Parameters<C> parameters, double expected_sample_rate)
        : DSP (1, 1, expected_sample_rate), p (std::move (parameters)), layer_kernel (choose_layer_kernel<C>())
    {
        // Each stage looks back over the output of the one before, so the histories add up; the
        // head's 16 taps reach 15 frames back.
        prewarm_count = a2_head_taps - 1;
        for (const auto& layer : p.layers)
            prewarm_count += layer.history_length;
    }

    int prewarm_sample_count() override { return prewarm_count; }

    void set_max_buffer_size (int requested) override
    {
        // Unsized until every buffer exists, so a failed allocation cannot leave short buffers in use.
        max_buffer_size = 0;
        // Longer blocks run in pieces, so the buffers stay within what the model's cost counted.
        const int m = std::clamp (requested, 0, max_block_frames);
        const auto frames = static_cast<size_t> (m);
        layer_stream.assign (frames * C, 0.0f);
        head_sum.assign (frames * C, 0.0f);
        conv_output.assign (frames * C, 0.0f);
        input_copy.assign (frames, 0.0f);
        output_copy.assign (frames, 0.0f);

        for (size_t i = 0; i < p.layers.size(); ++i)
            layer_rings[i].prepare (m, p.layers[i].history_length);
        head_ring.prepare (m, a2_head_taps - 1);
        max_buffer_size = m;
    }

    void process (double** input, double** output, int n) override
    {
        if (n <= 0)
            return;
        if (max_buffer_size <= 0)
            set_max_buffer_size (n);
        // Longer blocks than prepared run in prepared-size pieces, so the history carries on through them.
        pieces.run (input, output, n, max_buffer_size, [this] (double** in, double** out, int frames) { process_piece (in, out, frames); });
    }

private:
    /** One block of at most max_buffer_size frames. */
    void process_piece (double** input, double** output, int n)
    {
        for (int t = 0; t < n; ++t)
        {
            const float x = static_cast<float> (input[0][t]);
            input_copy[static_cast<size_t> (t)] = x;
            for (int c = 0; c < C; ++c)
                layer_stream[static_cast<size_t> (t * C + c)] = x * p.input_rechannel[static_cast<size_t> (c)];
        }
        std::fill_n (head_sum.begin(), static_cast<size_t> (n) * C, 0.0f);

        for (size_t i = 0; i < p.layers.size(); ++i)
            run_layer (p.layers[i], layer_rings[i], n);

        run_head (n);
        for (int t = 0; t < n; ++t)
            output[0][t] = static_cast<double> (output_copy[static_cast<size_t> (t)]);
    }

    void run_layer (const A2LayerParameters& layer, FrameRing<C>& ring, int n)
    {
        // tap_inputs below has room for 15 pointers, so a larger kernel would overrun it.
        if (layer.kernel_size != 6 && layer.kernel_size != 15)
            throw std::runtime_error ("A2FastModel: unexpected kernel_size " + std::to_string (layer.kernel_size));

        // Must come before the kernel, which overwrites layer_stream, and before the tap pointers,
        // which are counted back from the advanced write index.
        ring.write (layer_stream.data(), n, max_buffer_size);

        // Tap j weighs the input (kernel_size - 1 - j) * dilation frames back.
        const float* tap_inputs[15];
        // With kernel size 6 and dilation 3, taps 0 to 5 read 15, 12, 9, 6, 3 and 0 frames back.
        for (int j = 0; j < layer.kernel_size; ++j)
            tap_inputs[j] = ring.block_before_write (n, (layer.kernel_size - 1 - j) * layer.dilation);

        const kernels::LayerWeights weights { layer.kernel_size, layer.conv_taps.data(), layer.conv_bias.data(),
                                              layer.input_mixin.data(), layer.layer1x1_weights.data(), layer.layer1x1_bias.data() };
        layer_kernel (weights, tap_inputs, input_copy.data(), conv_output.data(), head_sum.data(), layer_stream.data(), n);
    }

    void run_head (int n)
    {
        head_ring.write (head_sum.data(), n, max_buffer_size);

        // Tap j weighs the head input 15 - j frames back.
        std::fill_n (output_copy.begin(), n, p.head_bias);
        for (int j = 0; j < a2_head_taps; ++j)
        {
            const float* frames = head_ring.block_before_write (n, a2_head_taps - 1 - j);
            const float* tap = p.head_taps.data() + j * C;
            for (int t = 0; t < n; ++t)
            {
                float sum = 0.0f;
                for (int c = 0; c < C; ++c)
                    sum += tap[c] * frames[t * C + c];
                output_copy[static_cast<size_t> (t)] += sum;
            }
        }
        // The bias was the starting value of each sum, so it is scaled too.
        for (int t = 0; t < n; ++t)
            output_copy[static_cast<size_t> (t)] *= p.head_scale;
    }

    const A2Parameters<C> p;

    std::array<FrameRing<C>, a2_num_layers> layer_rings;
    FrameRing<C> head_ring;
    std::vector<float> layer_stream;
    std::vector<float> head_sum;
    std::vector<float> conv_output;
    // The mono input as float, which every layer mixes in again through its input_mixin.
    std::vector<float> input_copy;
    std::vector<float> output_copy;

    int prewarm_count = 0;
    kernels::LayerFunction layer_kernel;
    BlockPieces pieces { in_channels, out_channels };
};

} // namespace

template <int C>
std::unique_ptr<DSP> make_a2_fast_model (A2Parameters<C> parameters, double expected_sample_rate)
{
    return std::make_unique<A2FastModel<C>> (std::move (parameters), expected_sample_rate);
}

// The template body is visible in this file alone, so each channel count in use needs its
// instantiation here.
template std::unique_ptr<DSP> make_a2_fast_model<3> (A2Parameters<3>, double);
template std::unique_ptr<DSP> make_a2_fast_model<8> (A2Parameters<8>, double);

} // namespace tone::wavenet::a2_fast
