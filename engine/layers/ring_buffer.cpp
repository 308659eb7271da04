/*
 * Keeps recent input frames contiguous in memory, so delayed reads never wrap around.
 */
#include "engine/layers/ring_buffer.h"

#include <algorithm>

namespace tone
{

void RingBuffer::resize (int channels, int max_frames)
{
    max_buffer_size = std::max (max_frames, 0);
    // The zeros serve as the past before the first block. With lookback 8 and blocks of 4, the 20
    // columns take writes at 8, 12 and 16 before a rewind.
    storage.setZero (channels, max_buffer_size + 2 * max_lookback);
    write_pos = max_lookback;
}

void RingBuffer::write (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    if (needs_rewind (num_frames))
        rewind();
    // Gap-free columns can go in one copy.
    if (input.outerStride() == input.rows())
        std::copy_n (input.data(), input.rows() * num_frames, storage.col (write_pos).data());
    else
        storage.middleCols (write_pos, num_frames) = input.leftCols (num_frames);
}

void RingBuffer::rewind()
{
    if (max_lookback == 0)
    {
        write_pos = 0;
        return;
    }
    // Forwards: safe even where the two ranges would overlap.
    std::copy_n (storage.col (write_pos - max_lookback).data(), storage.rows() * max_lookback, storage.data());
    write_pos = max_lookback;
}

} // namespace tone
