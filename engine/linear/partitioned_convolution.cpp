/*
 * Runs a long FIR filter without added latency by splitting its taps into a head, computed per
 * sample, and a tail of FFT partitions. The constructor transforms each partition once and writes
 * the model's reversed head taps, so it must run before process. For each frame, process sums the
 * head's dot product, the bias and the tail value waiting in the channel's ring. When a channel
 * has gathered a full block, process_block adds that block's tail response to the slots of later
 * frames.
 */
#include "partitioned_convolution.h"

#include "linear.h"

#include <algorithm>

namespace tone::linear
{

int PartitionedConvolution::block_size_for (int receptive_field) noexcept
{
    if (receptive_field <= 2048)
        return 256;
    return receptive_field <= 8192 ? 512 : 1024;
}

// Members initialise in declaration order, and the sizes build on earlier ones. With 3000 taps the
// block is 512, the FFT 1024 and the head 512; (2488 + 511) / 512 gives 5 partitions, the last
// holding 440 taps.
PartitionedConvolution::PartitionedConvolution (Linear& model)
    : block_size (block_size_for (model.receptive_field)),
      fft_size (2 * block_size),
      head_length (std::min (block_size, model.receptive_field)),
      partition_count (model.receptive_field > head_length ? (model.receptive_field - head_length + block_size - 1) / block_size : 0),
      ring_size (4 * block_size)
{
    // Real signals: the bins above N/2 mirror the lower ones and the real inverse never reads them,
    // so the transforms keep bins 0 to N/2 only.
    fft.SetFlag (Eigen::FFT<float>::HalfSpectrum);
    const auto bins = static_cast<size_t> (fft_size / 2 + 1);

    const auto& taps = model.taps;
    model.reversed_head_taps.resize (head_length);
    for (int i = 0; i < head_length; ++i)
        model.reversed_head_taps[i] = taps[static_cast<size_t> (head_length - 1 - i)];

    const auto n = static_cast<size_t> (fft_size);
    std::vector<float> scratch (n);
    partition_spectra.resize (static_cast<size_t> (partition_count));
    for (int p = 0; p < partition_count; ++p)
    {
        // At least B zeros follow the taps, so the 2B - 1 values of a block's convolution fit the
        // 2B-point FFT without wrapping round.
        std::fill (scratch.begin(), scratch.end(), 0.0f);
        const int first = head_length + p * block_size;
        const int count = std::min (block_size, model.receptive_field - first);
        std::copy_n (taps.begin() + first, count, scratch.begin());
        fft.fwd (partition_spectra[static_cast<size_t> (p)], scratch);
    }

    const int channels = std::min (model.in_channels, model.out_channels);
    for (int c = 0; c < channels; ++c)
        channel_states.push_back ({ std::vector<float> (n, 0.0f),
                                    std::vector<Spectrum> (static_cast<size_t> (partition_count), Spectrum (bins)),
                                    std::vector<float> (static_cast<size_t> (ring_size), 0.0f), 0, 0 });
    accumulator.assign (bins, {});
    time_block.assign (n, 0.0f);

    if (partition_count > 0)
    {
        // The first transforms of a size build its tables; run both directions now, not on the audio thread.
        Spectrum spectrum (bins);
        std::fill (scratch.begin(), scratch.end(), 0.0f);
        fft.fwd (spectrum, scratch);
        fft.inv (scratch, spectrum);
    }
}

void PartitionedConvolution::process (Linear& model, double** input, double** output, int num_frames)
{
    const float bias = model.bias;
    const auto ring_start = static_cast<int> (sample_counter % ring_size);
    for (size_t c = 0; c < channel_states.size(); ++c)
    {
        auto& state = channel_states[c];
        int slot = ring_start;
        for (int k = 0; k < num_frames; ++k)
        {
            const float tail = state.output_ring[static_cast<size_t> (slot)];
            // Emptied once read, because process_block adds to slots and this one comes round
            // again ring_size frames later.
            state.output_ring[static_cast<size_t> (slot)] = 0.0f;
            if (++slot == ring_size)
                slot = 0;

            const float head = head_length > 0 ? model.history_dot (model.reversed_head_taps, static_cast<int> (c), model.input_buffer_offset + k) : 0.0f;
            output[c][k] = static_cast<double> ((head + bias) + tail);

            if (partition_count > 0)
            {
                state.block_input[static_cast<size_t> (state.block_fill++)] = static_cast<float> (input[c][k]);
                // Must follow the read of this frame's slot. With B = 256, frames 0 to 255
                // complete a block at 255, and its first sample meets tap 256, the first tail tap,
                // at frame 256.
                if (state.block_fill == block_size)
                    process_block (state, slot); // slot now holds frame t + 1
            }
        }
    }
    sample_counter += num_frames;
}

void PartitionedConvolution::process_block (ChannelState& state, int next_slot)
{
    using ComplexArray = Eigen::Map<Eigen::ArrayXcf>;
    using ConstComplexArray = Eigen::Map<const Eigen::ArrayXcf>;

    fft.fwd (state.fdl[static_cast<size_t> (state.fdl_index)], state.block_input);

    const auto bins = static_cast<Eigen::Index> (accumulator.size());
    ComplexArray sum (accumulator.data(), bins);
    sum.setZero();
    for (int p = 0; p < partition_count; ++p)
    {
        // Partition p pairs with the block completed p blocks ago. With 5 partitions and fdl_index
        // 1, p = 3 gives -2, which wraps to 3.
        int q = state.fdl_index - p;
        if (q < 0)
            q += partition_count;
        sum += ConstComplexArray (partition_spectra[static_cast<size_t> (p)].data(), bins)
               * ConstComplexArray (state.fdl[static_cast<size_t> (q)].data(), bins);
    }

    fft.inv (time_block, accumulator);

    // head_length is B here, so the block's 2B - 1 values land on frames t + 1 to t + 2B - 1, where t
    // is the frame that completed it.
    auto index = static_cast<size_t> (next_slot);
    for (int l = 0; l < fft_size - 1; ++l)
    {
        // Added, not stored: successive blocks start B slots apart but span 2B - 1, so their
        // responses overlap.
        state.output_ring[index] += time_block[static_cast<size_t> (l)];
        if (++index == static_cast<size_t> (ring_size))
            index = 0;
    }

    std::fill_n (state.block_input.begin(), block_size, 0.0f);
    if (++state.fdl_index == partition_count)
        state.fdl_index = 0;
    state.block_fill = 0;
}

} // namespace tone::linear
