#pragma once

#include <unsupported/Eigen/FFT>

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace tone
{
class Linear;
}

namespace tone::linear
{

/** The running state of a Linear model's long filter: the first block of taps is computed per sample
    on the model's history, the rest as partitions of one block each, convolved block by block in the
    frequency domain and overlap-added into a ring ahead of the current frame. No latency is added. */
class PartitionedConvolution
{
public:
    /** Bins 0 to N/2 of the transform of N real values. */
    using Spectrum = std::vector<std::complex<float>>;

    /** Sizes every buffer for the model's filter, fills its reversed head taps and plans the transforms. */
    explicit PartitionedConvolution (Linear& model);

    /** The compute step of the model's process, between update_buffers and advance_input_buffer. */
    void process (Linear& model, double** input, double** output, int num_frames);

    int get_block_size() const noexcept { return block_size; }
    int get_fft_size() const noexcept { return fft_size; }
    int get_head_length() const noexcept { return head_length; }
    int get_partition_count() const noexcept { return partition_count; }
    int get_ring_size() const noexcept { return ring_size; }

    /** Block size B for a filter of receptive_field taps: 256 up to 2048 taps, 512 up to 8192, else 1024. */
    static int block_size_for (int receptive_field) noexcept;

private:
    struct ChannelState
    {
        std::vector<float> block_input;
        std::vector<Spectrum> fdl;
        std::vector<float> output_ring;
        int block_fill = 0;
        int fdl_index = 0;
    };

    /** One completed block of a channel; next_slot is the ring slot of the frame after the one that completed it. */
    void process_block (ChannelState& state, int next_slot);

    Eigen::FFT<float> fft;
    int block_size;
    int fft_size;
    int head_length;
    int partition_count;
    int ring_size;
    std::int64_t sample_counter = 0;
    std::vector<Spectrum> partition_spectra;
    std::vector<ChannelState> channel_states;
    Spectrum accumulator;
    std::vector<float> time_block;
};

} // namespace tone::linear
